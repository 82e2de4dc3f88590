#pragma once

#include <cstddef>

#include "Cue.h"

namespace Quendle::detail {

/// Splits a time in milliseconds into hours, minutes, seconds and milliseconds. Every
/// component is truncated, never rounded, and hours are not reduced modulo 24.
[[nodiscard]] TimeParts BreakDownTime(double milliseconds) noexcept;

/// Longest timing line: two times of up to 20 hour digits, plus the fixed characters.
inline constexpr std::size_t kTimingLineCapacity = 2 * (20 + 10) + 5;

/// Writes "HH:MM:SS,mmm --> HH:MM:SS,mmm" (no line end) to `out`, which holds at least
/// kTimingLineCapacity bytes. Hours have two digits or as many as they need.
/// @return the number of bytes written.
std::size_t FormatTimingLine(const TimeParts& start, const TimeParts& end, char* out) noexcept;

/// Writes `value` in decimal to `out`, which holds at least 20 bytes.
/// @return the number of bytes written.
std::size_t FormatDecimal(std::uint64_t value, char* out) noexcept;

}  // namespace Quendle::detail
