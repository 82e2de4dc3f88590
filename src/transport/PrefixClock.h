// SPDX-License-Identifier: MIT
#pragma once

// When the 4-byte prefixes of 192-byte packets are an arrival clock. Their format gives them
// as a 27 MHz arrival_time_stamp, but a writer may fill them with a counter of its own (a
// variable-bitrate M2TS, whose stamps follow neither the PCRs nor any time): they are taken
// as arrival only when they advance with the PCRs.

#include <cmath>

namespace Quendle::detail {

/// How far the prefixes may run from the PCRs and still be their arrival clock: 1 % of
/// 27 MHz, far beyond any real clock's offset and far below a writer's own counter's.
inline constexpr double kPrefixClockToleranceHz = 0.01 * 27'000'000.0;

/// Why figures against the prefixes are not judged, in reports.
inline constexpr const char* kPrefixesNotAClock =
    "the 4-byte prefixes are not an arrival clock (they do not advance with the PCRs within 1 %)";

/// @param frequencyOffsetHz (PCR time / prefix time - 1) x 27 MHz, over PCRs of one PID
/// @return whether the prefixes are an arrival clock
[[nodiscard]] inline bool PrefixesAreAClock(double frequencyOffsetHz) noexcept {
    return std::fabs(frequencyOffsetHz) <= kPrefixClockToleranceHz;
}

}  // namespace Quendle::detail
