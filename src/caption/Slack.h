// SPDX-License-Identifier: MIT
#pragma once

// How far the converter's fast paths read and write past the bytes they mean, each
// allowance derived from what uses it. Readers that load whole words, and copies of whole
// chunks, are what make the hot path short; these bytes are what they cost. What writing a
// cue reserves is in CueRoom.h.

#include <algorithm>
#include <cstddef>

#include "Cue.h"

namespace Quendle::detail {

/// The quick number reader loads its digits eight at a time: one 64-bit word, which may
/// start at the last byte of its input.
inline constexpr std::size_t kNumberReadAhead = 8;

/// Texts are copied in whole chunks of this size, so a copy reads and writes up to one
/// chunk less a byte past its end. The text record is a whole number of chunks, so a copy
/// out of it never runs past it.
inline constexpr std::size_t kCopySlack = 32;
static_assert(kTextBufferSize % kCopySlack == 0);

/// A cue's text is written out with one copy of this many bytes first, whatever its
/// length, and whole chunks after that: most captions are shorter, and a copy of a fixed
/// size has no loop whose end the processor must guess. It reads and writes up to this
/// many bytes past a short text's end; the text record holds at least as many.
inline constexpr std::size_t kTextFirstCopy = 128;
static_assert(kTextBufferSize >= kTextFirstCopy && kTextFirstCopy % kCopySlack == 0);

/// After every piece of a line the line reader keeps this many readable bytes (zeros past
/// the data read): a number, or a text, may end at the piece's last byte.
inline constexpr std::size_t kLineReadAhead =
    std::max({kNumberReadAhead, kCopySlack, kTextFirstCopy});

}  // namespace Quendle::detail
