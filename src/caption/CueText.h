#pragma once

#include <cstddef>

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
    /// separator without at least one character of its line.
    void AppendText(const char* data, std::size_t size, bool separated) noexcept;
};

/// How many of the first `limit` bytes of `data` (which holds `size` > `limit` bytes) can be
/// kept without cutting a UTF-8 character in two: the cut moves back over the continuation
/// bytes that the first dropped byte belongs to, but no more than a character has.
[[nodiscard]] std::size_t Utf8SafeCut(const char* data, std::size_t size,
                                      std::size_t limit) noexcept;

}  // namespace Quendle::detail
