// SPDX-License-Identifier: MIT
#pragma once

#include "Host.h"

namespace Quendle::tool {

/// quendle check [options] SCRIPT...: the script check, in GNU, JSON or SARIF form.
int RunCheck(const Arguments& args);

}  // namespace Quendle::tool
