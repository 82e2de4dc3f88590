#include "TextWidth.h"

#include <algorithm>
#include <cstddef>
#include <iterator>

#include "Utf8.h"

namespace Quendle::detail {

namespace {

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
    return range != std::begin(kWide) && codePoint <= std::prev(range)->last;
}

double TextWidth(std::string_view utf8, bool eastAsian) noexcept {
    double width = 0.0;
    for (std::size_t at = 0; at < utf8.size();) {
        const char32_t codePoint = DecodeCodePoint(utf8, at);
        width += !eastAsian || IsWideCodePoint(codePoint) ? 1.0 : 0.5;
    }
    return width;
}

}  // namespace Quendle::detail
