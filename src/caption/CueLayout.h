// SPDX-License-Identifier: MIT
#pragma once

// What a subtitle format fixes about its cues, apart from the cues themselves: a layout is
// a struct of constants, one file a format (SrtLayout.h, WebVttLayout.h), which CueWriter
// writes. Every cue is written the same way, as
//     [number kHeadLineEnd]  timing line kHeadLineEnd  text kTextEnd  kBlockEnd
// after the file's kHeader; the timing line is "start --> end", each time as
// H...H:MM:SS followed by kDecimalMark and three digits of milliseconds. The text is
// written as the cue holds it, its lines joined by the two characters "\N", when
// kSeparatorsAsWritten; otherwise each non-empty caption line is written on a line of its
// own, the lines kLineBreak apart, with &, < and > escaped when kEscapeMarkup, and a text
// without lines gets its kTextEnd only when kEmptyTextLine. The echo of
// a cue has the same number, timing and text, every line of it ending in CR LF, and no
// block end.
//
// A layout is
//     struct NameLayout {
//         static constexpr std::string_view kHeader;       // the file's first bytes
//         static constexpr bool kNumbered;                 // whether a cue's number comes first
//         static constexpr char kDecimalMark;              // before the milliseconds
//         static constexpr std::string_view kHeadLineEnd;  // 1 or 2 bytes
//         static constexpr bool kSeparatorsAsWritten;
//         static constexpr std::string_view kLineBreak;    // 1 or 2 bytes
//         static constexpr bool kEscapeMarkup;
//         static constexpr bool kEmptyTextLine;
//         static constexpr std::string_view kTextEnd;      // 1 or 2 bytes
//         static constexpr std::string_view kBlockEnd;     // 1 or 2 bytes
//     };

#include <cstddef>
#include <string_view>

#include "CueRoom.h"

namespace Quendle::detail {

/// The most bytes one byte of a cue's text becomes in the file: "&amp;" for "&".
template <class Layout>
inline constexpr std::size_t kTextGrowth = Layout::kEscapeMarkup ? 5 : 1;

/// The least capacity of the buffers a cue of `Layout` is written into: its head, and the
/// longest its text can grow to.
template <class Layout>
inline constexpr std::size_t kLayoutBlockCapacity =
    kCueHeadRoom + kTextGrowth<Layout>* kTextCapacity;

}  // namespace Quendle::detail
