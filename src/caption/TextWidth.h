// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace Quendle::detail {

/// @return whether the code point is full-width or wide (Unicode East_Asian_Width F or W).
[[nodiscard]] bool IsWideCodePoint(char32_t codePoint) noexcept;

/// The width of caption text as subtitle guidelines count it: every code point counts 1;
/// with `eastAsian`, full-width and wide characters count 1 and all others 0.5.
[[nodiscard]] double TextWidth(std::string_view utf8, bool eastAsian) noexcept;

/// Columns as editors and compilers count them: a tab advances to the next multiple of 8,
/// a full-width or wide character takes 2 columns, every other code point 1.
/// @param column the 0-based display column where the bytes start.
/// @return the 0-based display column after `size` bytes of `data`.
[[nodiscard]] std::uint64_t DisplayColumnAfter(const char* data, std::size_t size,
                                               std::uint64_t column) noexcept;

}  // namespace Quendle::detail
