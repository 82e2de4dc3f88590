// SPDX-License-Identifier: MIT
#pragma once

// The two markers of a script: what kind of line a line is, and where a marker's number
// starts. The number itself is read by NumberReader.h.

#include <cstddef>

#include "NumberReader.h"

namespace Quendle::detail {

/// What a script line is, by how it begins.
enum class LineKind {
    Time,    // "[TIME " start-in-milliseconds "]" first caption line
    Wait,    // "[WAIT " seconds "sec]"
    Text,    // one more caption line
    Ignored  // empty, or beginning with CR
};

/// Classifies a line from the first bytes of its content (the LF removed; the reader has
/// cut the content at its first NUL).
[[nodiscard]] LineKind ClassifyLine(const char* content, std::size_t size) noexcept;

/// Length of the "[TIME" and "[WAIT" keywords, after which the marker's number is read.
inline constexpr std::size_t kMarkerKeywordSize = 5;

}  // namespace Quendle::detail
