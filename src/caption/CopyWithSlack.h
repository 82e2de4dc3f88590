// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>
#include <cstring>

#include "Slack.h"

namespace Quendle::detail {

/// Copies `size` bytes from `in` to `out` in whole 32-byte chunks, so up to kCopySlack - 1
/// bytes more: both sides must have that room. A copy of a fixed size is a pair of vector
/// moves; one of the short, varying lengths that captions have costs a branch per size
/// class.
inline void CopyWithSlack(char* out, const char* in, std::size_t size) noexcept {
    for (std::size_t done = 0; done < size; done += kCopySlack) {
        std::memcpy(out + done, in + done, kCopySlack);
    }
}

/// Copies a cue's text of `size` bytes from `in` to `out`: kTextFirstCopy bytes at once,
/// then whole chunks, so up to kTextFirstCopy bytes more than `size` (or kCopySlack - 1
/// beyond a longer text): both sides must have that room.
inline void CopyText(char* out, const char* in, std::size_t size) noexcept {
    std::memcpy(out, in, kTextFirstCopy);
    for (std::size_t done = kTextFirstCopy; done < size; done += kCopySlack) {
        std::memcpy(out + done, in + done, kCopySlack);
    }
}

}  // namespace Quendle::detail
