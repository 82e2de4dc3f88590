// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "CopyWithSlack.h"
#include "Cue.h"
#include "FastPaths.h"

namespace Quendle::detail {

/// The cue being collected: its record, the length of its text, and whether the text has
/// reached its capacity. Once anything has been dropped, nothing more is added, so the text
/// kept is always a prefix of the text the script holds for the cue.
struct PendingCue {
    _SRT record;
    std::size_t textLength = 0;
    bool full = false;

    /// The most line ends a text kept in the script may stand in for.
    static constexpr std::size_t kMostSeparators = 15;

    /// While `inScript`, the text is not in the record but in the script's buffer: its
    /// `textLength` bytes at `scriptText`, lines that end in CR LF one after the other, with
    /// the CR LF at each of the `separators` offsets standing for the separator "\N" (two
    /// bytes either way). The record's text is then stale; Materialize() copies the text
    /// into it.
    bool inScript = false;
    const char* scriptText = nullptr;
    std::uint16_t separators[kMostSeparators] = {};
    std::size_t separatorCount = 0;

    /// Clears the cue, as a fresh record is cleared: no times, no text.
    void Clear() noexcept {
        record.startTime = 0.0;
        record.endTime = 0.0;
        record.text[0] = '\0';
        textLength = 0;
        full = false;
        inScript = false;
        separatorCount = 0;
    }

    /// As AppendText, for `data` that lies in the script's buffer, `bufferStart` being the
    /// buffer's first byte: while each line follows the one before directly, after its
    /// CR LF, nothing is copied; the text is only told where it lies. Otherwise, or near
    /// the record's capacity, the text goes into the record as AppendText puts it.
    QUENDLE_ALWAYS_INLINE void AppendFromScript(const char* data, std::size_t size, bool separated,
                                                const char* bufferStart) noexcept {
        const std::size_t separatorSize = separated ? kSeparatorSize : 0;
        if (!separated && size == 0) {
            return;  // nothing to add
        }
        const bool roomy =
            !full && textLength + separatorSize + size + kCopySlack <= kTextBufferSize;
        const bool afterLineEnd =
            !separated || (data - bufferStart >= 2 && data[-2] == '\r' && data[-1] == '\n');
        if (roomy && afterLineEnd && (!separated || separatorCount < kMostSeparators)) {
            if (textLength == 0 && !inScript) {
                inScript = true;
                scriptText = data - separatorSize;
            }
            if (inScript && scriptText + textLength + separatorSize == data) {
                if (separated) {
                    separators[separatorCount++] = static_cast<std::uint16_t>(textLength);
                }
                textLength += separatorSize + size;
                return;
            }
        }
        Materialize();
        AppendText(data, size, separated);
    }

    /// Copies a text that lies in the script into the record.
    void Materialize() noexcept {
        if (!inScript) {
            return;
        }
        std::memcpy(record.text, scriptText, textLength);
        for (std::size_t i = 0; i < separatorCount; ++i) {
            std::memcpy(record.text + separators[i], "\\N", kSeparatorSize);
        }
        record.text[textLength] = '\0';
        inScript = false;
        separatorCount = 0;
    }

    /// Appends `size` bytes of `data`, after the line separator "\N" when `separated`.
    /// What does not fit is dropped: never a part of a UTF-8 character, and never a
    /// separator without at least one character of its line. The kCopySlack bytes after
    /// `data + size` must be readable.
    QUENDLE_ALWAYS_INLINE void AppendText(const char* data, std::size_t size,
                                          bool separated) noexcept {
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
