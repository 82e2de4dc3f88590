// SPDX-License-Identifier: MIT
#include "TextWidth.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>

#include "Utf8.h"

namespace Quendle::detail {

namespace {

// Measures UTF-8 text as a subtitle width or as a display column. Wherever wide characters matter,
// a code point is decoded and looked up by binary search in one shared table, whose inclusive
// ranges must be ascending and must not overlap. No state is kept between calls, so a caller
// continues a line by passing the last column back in.
struct Range {
    char32_t first;
    char32_t last;
};

constexpr Range kWide[] = {
#include "EastAsianWidth.inc"
};

}  // namespace

bool IsWideCodePoint(char32_t codePoint) noexcept {
    const auto* range = std::upper_bound(
        std::begin(kWide), std::end(kWide), codePoint,
        [](char32_t value, const Range& candidate) { return value < candidate.first; });
    // The range before the first one that starts past the code point is the sole candidate; at the
    // table's beginning there is none to step back to.
    return range != std::begin(kWide) && codePoint <= std::prev(range)->last;
}

// Counted in integers: a floating-point sum would carry its latency from one code point to
// the next.
double TextWidth(std::string_view utf8, bool eastAsian) noexcept {
    if (!eastAsian) {
        return static_cast<double>(CountCodePoints(utf8.data(), utf8.size()));
    }
    std::uint64_t wide = 0;
    std::uint64_t other = 0;
    for (std::size_t at = 0; at < utf8.size();) {
        // Decoding advances `at`, so the loop has no increment.
        if (IsWideCodePoint(DecodeCodePoint(utf8, at))) {
            ++wide;
        } else {
            ++other;
        }
    }
    return static_cast<double>(wide) + 0.5 * static_cast<double>(other);
}

std::uint64_t DisplayColumnAfter(const char* data, std::size_t size,
                                 std::uint64_t column) noexcept {
    constexpr std::uint64_t kTabStop = 8;
    const std::string_view text(data, size);
    for (std::size_t at = 0; at < size;) {
        const auto byte = static_cast<unsigned char>(data[at]);
        if (byte == '\t') {
            // A tab moves at least one column: 5 goes to 8, and 8 to 16.
            column = (column / kTabStop + 1) * kTabStop;
            ++at;
        } else if (byte < 0x80) {
            ++column;
            ++at;
        } else if (IsContinuationByte(byte)) {
            ++at;  // as CountCodePoints does: only a character's first byte counts
        } else {
            std::size_t next = at;
            // Decoding moves a copy; `at` passes just the lead byte, and the branch above skips
            // the continuation bytes.
            column += IsWideCodePoint(DecodeCodePoint(text, next)) ? 2 : 1;
            ++at;
        }
    }
    return column;
}

}  // namespace Quendle::detail
