// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>
#include <cstring>

#include "CopyWithSlack.h"
#include "Cue.h"

namespace Quendle::detail {

/// The cue being collected: its record, the length of its text, and whether the text has
/// reached its capacity. Once anything has been dropped, nothing more is added, so the text
/// kept is always a prefix of the text the script holds for the cue.
struct PendingCue {
    _SRT record;
    std::size_t textLength = 0;
    bool full = false;

    /// Clears the cue, as a fresh record is cleared: no times, no text.
    void Clear() noexcept {
        record.startTime = 0.0;
        record.endTime = 0.0;
        record.text[0] = '\0';
        textLength = 0;
        full = false;
    }

    /// Appends `size` bytes of `data`, after the line separator "\N" when `separated`.
    /// What does not fit is dropped: never a part of a UTF-8 character, and never a
    /// separator without at least one character of its line. The kCopySlack bytes after
    /// `data + size` must be readable.
    void AppendText(const char* data, std::size_t size, bool separated) noexcept {
        const std::size_t separatorSize = separated ? kSeparatorSize : 0;
        // Far from the end of the record, the line is copied as it is, in whole chunks.
        if (!full && textLength + separatorSize + size + kCopySlack <= kTextBufferSize) {
            char* const out = record.text + textLength;
            std::memcpy(out, "\\N", kSeparatorSize);
            CopyWithSlack(out + separatorSize, data, size);
            textLength += separatorSize + size;
            record.text[textLength] = '\0';
            return;
        }
        AppendNearCapacity(data, size, separatorSize);
    }

private:
    static constexpr std::size_t kSeparatorSize = 2;

    void AppendNearCapacity(const char* data, std::size_t size, std::size_t separatorSize) noexcept;
};

/// How many of the first `limit` bytes of `data` (which holds `size` > `limit` bytes) can be
/// kept without cutting a UTF-8 character in two: the cut moves back over the continuation
/// bytes that the first dropped byte belongs to, but no more than a character has.
[[nodiscard]] std::size_t Utf8SafeCut(const char* data, std::size_t size,
                                      std::size_t limit) noexcept;

}  // namespace Quendle::detail
