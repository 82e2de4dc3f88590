// SPDX-License-Identifier: MIT
#pragma once

#include "Host.h"

namespace Quendle::tool {

/// quendle srt [options] SCRIPT OUTPUT: the conversion, written safely.
int RunSrt(const Arguments& args);

/// quendle vtt [options] SCRIPT OUTPUT: the same conversion into WebVTT.
int RunVtt(const Arguments& args);

/// The help of `quendle srt` and of `quendle vtt`.
extern const char kSrtHelp[];
extern const char kVttHelp[];

}  // namespace Quendle::tool
