// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>

namespace Quendle::detail {

/// The UTF-8 byte-order mark that opens every SRT file, and that a script may start with.
inline constexpr char kByteOrderMark[] = "\xEF\xBB\xBF";
inline constexpr std::size_t kByteOrderMarkSize = 3;

}  // namespace Quendle::detail
