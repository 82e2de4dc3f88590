// SPDX-License-Identifier: MIT
#pragma once

// The mistakes people make when they type a marker by hand, as the script check recognises
// them. The reading itself knows only the two exact prefixes "[TIME " and "[WAIT ": a line
// that misses them by a letter's case or a space is caption text, a time written as a
// timecode is read up to its first colon, and a wait is read as seconds whatever unit
// follows it. These functions look only where such a line has already been told apart
// (a caption line that begins with "[", the bytes after a marker's number), so the common
// line costs nothing.

#include <cstddef>
#include <optional>
#include <string_view>

namespace Quendle::detail {

/// A caption line that is a marker in another case or spacing: "[time 3000]",
/// "[TIME3000]", "[ Wait 2sec]". `written` is the marker as the line has it, up to its
/// "]"; `keyword` the keyword as it is meant, in capitals, and `rest` what follows the
/// keyword's spacing.
struct MistypedMarker {
    std::string_view written;
    std::string_view keyword;  // "TIME" or "WAIT"
    std::string_view rest;     // the number and what closes it, "]" included
};

/// Recognises a mistyped marker at the start of the caption line [data, data + size), which
/// begins with "[": then optional spaces or tabs, "TIME" or "WAIT" in any case, optional
/// spaces or tabs, a number (digits, with ".", ",", ":" among them, perhaps signed), an
/// optional unit of letters, and "]". Words after the keyword ("[Time flies]") are text.
[[nodiscard]] std::optional<MistypedMarker> FindMistypedMarker(const char* data,
                                                               std::size_t size) noexcept;

/// How long a timecode means: the bytes after the hours of "[TIME hh:mm:ss,mmm]" (or
/// "[TIME mm:ss.mmm]"), starting at the first colon, `leading` being the number the reading
/// took (the hours, or the minutes of the short form).
/// @return the milliseconds the timecode stands for; nothing when [data, data + size) is not
///         the rest of a timecode closed by "]".
[[nodiscard]] std::optional<double> TimecodeMilliseconds(double leading, const char* data,
                                                         std::size_t size) noexcept;

/// What a "[WAIT " number is followed by, when it is a unit other than "sec".
struct WaitUnit {
    std::string_view unit;  // the letters, as written; empty when there are none
    /// What one of the unit is in milliseconds: 1 for "ms", 1000 for "s" or "secs", 60000
    /// for "min"; 0 for letters that are no unit known.
    double milliseconds = 1000;
};

/// Recognises the unit after a "[WAIT " number: [data, data + size) are the bytes after the
/// number, up to the line's end or beyond "]". "2ms]", "2s]", "2]", "2 min]", "2SEC]",
/// "2xyz]" are units the reading ignores; "2sec]" is the unit it expects, and "2 sec]" or
/// "2 xyz]" characters it skips (what marker-trailing reports).
/// @return nothing for "sec" and for anything that is not letters closed by "]".
[[nodiscard]] std::optional<WaitUnit> FindWaitUnit(const char* data, std::size_t size) noexcept;

}  // namespace Quendle::detail
