// SPDX-License-Identifier: MIT
#pragma once

// The cue record and the size of its text.

#include <cstddef>

namespace Quendle::detail {

/// Room for a cue's text, with its terminating NUL.
inline constexpr std::size_t kTextBufferSize = 1024;

/// The most bytes of text a cue keeps.
inline constexpr std::size_t kTextCapacity = kTextBufferSize - 1;

/// One subtitle cue while the script is read. Times are milliseconds; an end of exactly
/// 0.0 means "not set yet", which is why a cue that really ends at 0 ms is indistinguishable
/// from one without an end. The text is UTF-8 exactly as read, NUL-terminated, with the
/// lines of a caption joined by the two characters backslash and capital N.
// The record's name is the format's own.
struct _SRT {  // NOLINT(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp)
    double startTime = 0.0;
    double endTime = 0.0;
    char text[kTextBufferSize] = {};
};

}  // namespace Quendle::detail
