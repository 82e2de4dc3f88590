// SPDX-License-Identifier: MIT
#pragma once

// The caption lines of a cue's text: the parts between its "\N" separators, with their
// widths, as the quality rules of the script check count them.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "Cue.h"
#include "FastPaths.h"
#include "TextWidth.h"
#include "Utf8.h"

namespace Quendle::detail {

/// Calls `onLine(width)` for each caption line of a text, in order: the parts of `text`
/// between "\N" separators (an empty text is one empty line), each with its TextWidth.
template <class OnLine>
void ForEachCaptionLineGenerally(std::string_view text, bool eastAsian, OnLine&& onLine) {
    for (std::size_t from = 0;;) {
        const std::size_t separator = text.find("\\N", from);
        const std::string_view part =
            text.substr(from, separator == std::string_view::npos ? text.npos : separator - from);
        onLine(TextWidth(part, eastAsian));
        if (separator == std::string_view::npos) {
            return;
        }
        from = separator + 2;
    }
}

/// As ForEachCaptionLineGenerally for the first `size` bytes of a cue record's text. The
/// record is read in whole 16-byte blocks, the bytes past the text ignored: one pass finds
/// the separators and counts the code points, where a search and a count a line would
/// each start afresh.
template <class OnLine>
void ForEachCaptionLine(const _SRT& cue, std::size_t size, bool eastAsian, OnLine&& onLine) {
    const char* const text = cue.text;
#if defined(QUENDLE_HAVE_SSE2)
    static_assert(sizeof cue.text % 16 == 0, "the text is read in whole blocks");
    if (!eastAsian) {
        // A width is the line's bytes less its continuation bytes (every other byte starts
        // a code point); `before` counts the continuation bytes before a place in the text.
        // "\N" holds none, so the count at a separator's end is its count at the start.
        const __m128i backslash = _mm_set1_epi8('\\');
        __m128i before = _mm_setzero_si128();  // in the blocks before the current one
        std::size_t lineStart = 0;
        std::uint64_t beforeLine = 0;
        // Each block's separators end the lines in it; `inText` of its lanes are the text's.
        const auto block = [&](std::size_t i, __m128i bytes, __m128i marks, unsigned inText) {
            unsigned backslashes =
                static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, backslash))) &
                ((1U << inText) - 1U);
            while (backslashes != 0) {
                const auto lane = static_cast<std::size_t>(std::countr_zero(backslashes));
                backslashes &= backslashes - 1;
                const std::size_t at = i + lane;
                if (at + 1 < size && text[at + 1] == 'N') {
                    const std::uint64_t counted = SumOfHalves(_mm_add_epi64(
                        before, SumOfMarks(_mm_andnot_si128(LanesFrom(lane), marks))));
                    onLine(static_cast<double>(at - lineStart - (counted - beforeLine)));
                    lineStart = at + 2;
                    beforeLine = counted;
                }
            }
            before = _mm_add_epi64(before, SumOfMarks(marks));
        };
        const auto load = [&](std::size_t i) noexcept {
            return _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + i));  // NOLINT
        };
        std::size_t i = 0;
        for (; size - i >= 16; i += 16) {
            const __m128i bytes = load(i);
            block(i, bytes, ContinuationMarks(bytes), 16);
        }
        if (i != size) {
            const __m128i bytes = load(i);
            const auto inText = static_cast<unsigned>(size - i);
            block(i, bytes, _mm_andnot_si128(LanesFrom(inText), ContinuationMarks(bytes)), inText);
        }
        onLine(static_cast<double>(size - lineStart - (SumOfHalves(before) - beforeLine)));
        return;
    }
#endif
    ForEachCaptionLineGenerally(std::string_view(text, size), eastAsian, onLine);
}

}  // namespace Quendle::detail
