// SPDX-License-Identifier: MIT
#pragma once

// How far the converter's fast paths read and write past the bytes they mean, each
// allowance derived from what uses it. Readers that load whole words, and copies of whole
// chunks, are what make the hot path short; these bytes are what they cost.

#include <algorithm>
#include <cstddef>

#include "Cue.h"
#include "TimeFormat.h"

namespace Quendle::detail {

/// The quick number reader loads its digits eight at a time: one 64-bit word, which may
/// start at the last byte of its input.
inline constexpr std::size_t kNumberReadAhead = 8;

/// Texts are copied in whole chunks of this size, so a copy reads and writes up to one
/// chunk less a byte past its end. The text record is a whole number of chunks, so a copy
/// out of it never runs past it.
inline constexpr std::size_t kCopySlack = 32;
static_assert(kTextBufferSize % kCopySlack == 0);

/// After every piece of a line the line reader keeps this many readable bytes (zeros past
/// the data read): a number, or a text, may end at the piece's last byte.
inline constexpr std::size_t kLineReadAhead = std::max(kNumberReadAhead, kCopySlack);

/// A cue's head is formatted into fixed fields, copied whole: one for the number (its 20
/// digits at most, rounded up to whole words) and one for the timing line (rounded up to
/// whole 16-byte moves).
inline constexpr std::size_t kNumberField = 24;
inline constexpr std::size_t kTimingField = 80;
static_assert(kNumberField >= 20 && kNumberField % 8 == 0);
static_assert(kTimingField >= kTimingLineCapacity && kTimingField % 16 == 0);

/// The room one cue takes in an output besides its text: the number's digits, the timing
/// line, the line ends (three of two bytes in the echo; LF, LF and two CR LF in the file),
/// and what the whole-field and whole-chunk copies write past the bytes they mean.
inline constexpr std::size_t kCueHeadRoom =
    20 + kTimingLineCapacity + 6 + kNumberField + kTimingField + kCopySlack;

/// The most room that writing one cue reserves in the file or in the echo, and so the least
/// capacity of their buffers.
inline constexpr std::size_t kCueBlockCapacity = kCueHeadRoom + kTextCapacity;

}  // namespace Quendle::detail
