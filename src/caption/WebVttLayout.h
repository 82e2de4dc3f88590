// SPDX-License-Identifier: MIT
#pragma once

// WebVTT: the line "WEBVTT" and an empty line, then cues of
//     identifier LF, timing line LF, text lines each ending in LF, LF
// with times as 00:00:01.000 (hours as many digits as they need). The cue's number is its
// identifier. A cue's text is plain text in which "&" and "<" would start markup, and a
// line holding "-->" would start a cue of its own: "&", "<" and ">" are written as
// character references, and an empty line, which would end the cue, is never written.

#include <string_view>

namespace Quendle::detail {

struct WebVttLayout {
    static constexpr std::string_view kHeader = "WEBVTT\n\n";
    static constexpr bool kNumbered = true;
    static constexpr char kDecimalMark = '.';
    static constexpr std::string_view kHeadLineEnd = "\n";
    static constexpr bool kSeparatorsAsWritten = false;
    static constexpr std::string_view kLineBreak = "\n";
    static constexpr bool kEscapeMarkup = true;
    // A cue without text is its timing line and the empty line that ends it.
    static constexpr bool kEmptyTextLine = false;
    static constexpr std::string_view kTextEnd = "\n";
    static constexpr std::string_view kBlockEnd = "\n";
};

}  // namespace Quendle::detail
