// SPDX-License-Identifier: MIT
#pragma once

#include "Host.h"

namespace Quendle::tool {

/// quendle ts [options] FILE...: the programs view, or with --check the whole stream check.
int RunTs(const Arguments& args);

/// The help of `quendle ts`, with the indicators' table from their catalogue.
[[nodiscard]] std::string TsHelp();

}  // namespace Quendle::tool
