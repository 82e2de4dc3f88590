// SPDX-License-Identifier: MIT
#pragma once

// The room writing one cue takes in an output, derived from the fields it is formatted into
// and what the fast copies write past them (see Slack.h).

#include <cstddef>

#include "Cue.h"
#include "Slack.h"
#include "TimeFormat.h"

namespace Quendle::detail {

/// A cue's head is formatted into fixed fields, copied whole: one for the number (its 20
/// digits at most, rounded up to whole words) and one for the timing line (rounded up to
/// whole 16-byte moves).
inline constexpr std::size_t kNumberField = 24;
inline constexpr std::size_t kTimingField = 80;
static_assert(kNumberField >= 20 && kNumberField % 8 == 0);
static_assert(kTimingField >= kTimingLineCapacity && kTimingField % 16 == 0);

/// The room one cue takes in an output besides its text: the number's digits, the timing
/// line, the line ends (three of two bytes in the echo; LF, LF and two CR LF in the file),
/// and what the whole-field copies and the text's copy write past the bytes they mean.
inline constexpr std::size_t kCueHeadRoom =
    20 + kTimingLineCapacity + 6 + kNumberField + kTimingField + kTextFirstCopy;

}  // namespace Quendle::detail
