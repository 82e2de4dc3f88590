// SPDX-License-Identifier: MIT
#pragma once

#include "Host.h"

namespace Quendle::tool {

/// quendle srt [options] SCRIPT OUTPUT: the conversion, written safely.
int RunSrt(const Arguments& args);

/// The help of `quendle srt`.
extern const char kSrtHelp[];

}  // namespace Quendle::tool
