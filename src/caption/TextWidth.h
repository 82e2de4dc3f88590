#pragma once

#include <string_view>

namespace Quendle::detail {

/// @return whether the code point is full-width or wide (Unicode East_Asian_Width F or W).
[[nodiscard]] bool IsWideCodePoint(char32_t codePoint) noexcept;

/// The width of caption text as subtitle guidelines count it: every code point counts 1;
/// with `eastAsian`, full-width and wide characters count 1 and all others 0.5.
[[nodiscard]] double TextWidth(std::string_view utf8, bool eastAsian) noexcept;

}  // namespace Quendle::detail
