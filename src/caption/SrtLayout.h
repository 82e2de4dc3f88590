// SPDX-License-Identifier: MIT
#pragma once

// SubRip, as CQuendle::Conv has always written it: the byte-order mark, then blocks of
//     number LF, timing line LF, text CR LF, CR LF
// with times as 00:00:01,000 and the lines of a caption joined by "\N", which the format's
// hosts show as a line break. The second layout writes each caption line on a line of its
// own instead, the lines CR LF apart as the text line ends, for the readers that show "\N"
// as it stands.

#include <string_view>

namespace Quendle::detail {

struct SrtLayout {
    static constexpr std::string_view kHeader{"\xEF\xBB\xBF", 3};
    static constexpr bool kNumbered = true;
    static constexpr char kDecimalMark = ',';
    static constexpr std::string_view kHeadLineEnd = "\n";
    static constexpr bool kSeparatorsAsWritten = true;
    static constexpr std::string_view kLineBreak = "\\N";
    static constexpr bool kEscapeMarkup = false;
    // A cue without text still has its (empty) text line: the block keeps its shape.
    static constexpr bool kEmptyTextLine = true;
    static constexpr std::string_view kTextEnd = "\r\n";
    static constexpr std::string_view kBlockEnd = "\r\n";
};

struct SrtLinesLayout : SrtLayout {
    static constexpr bool kSeparatorsAsWritten = false;
    static constexpr std::string_view kLineBreak = "\r\n";
};

}  // namespace Quendle::detail
