// SPDX-License-Identifier: MIT
#include "MarkerTypos.h"

#include <cmath>
#include <cstdint>

namespace Quendle::detail {

namespace {

// Recognises script markers that were typed slightly wrong and works out which keyword, time or
// unit they hold. The three entry points don't call each other: each walks a Scan cursor forward
// over the caller's bytes, returns nothing once they stop fitting the pattern, and succeeds only
// after seeing the closing "]". Letters and digits are tested as plain ASCII, so the process's
// locale plays no part. No state outlives a call, and the views into the input that come back are
// valid only as long as those bytes.
bool IsDigit(char c) noexcept {
    return c >= '0' && c <= '9';
}
bool IsLetter(char c) noexcept {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool IsBlank(char c) noexcept {
    return c == ' ' || c == '\t';
}
char Upper(char c) noexcept {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

// Folds only `text`, so `capitals` must already be in capitals. Lengths must agree, so a prefix
// never matches.
bool SameLetters(std::string_view text, std::string_view capitals) noexcept {
    if (text.size() != capitals.size()) {
        return false;
    }
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (Upper(text[i]) != capitals[i]) {
            return false;
        }
    }
    return true;
}

// A cursor over one line's bytes.
struct Scan {
    const char* data;
    std::size_t size;
    std::size_t at = 0;

    [[nodiscard]] bool More() const noexcept { return at < size; }
    // Past the end this gives NUL, which equals none of the bytes looked for below, so callers
    // compare without a bounds check of their own.
    [[nodiscard]] char Peek() const noexcept { return at < size ? data[at] : '\0'; }
    template <class Test>
    std::size_t Skip(Test test) noexcept {
        const std::size_t from = at;
        while (at < size && test(data[at])) {
            ++at;
        }
        return at - from;
    }
    // Up to `most` digits as a number; nothing when there are none or more.
    std::optional<std::uint32_t> Digits(std::size_t least, std::size_t most) noexcept {
        std::uint32_t value = 0;
        std::size_t count = 0;
        // `count <= most` lets one digit too many in, so that "123" with `most` 2 ends at count 3
        // and is refused, not read as 12.
        while (at < size && IsDigit(data[at]) && count <= most) {
            value = value * 10 + static_cast<std::uint32_t>(data[at] - '0');
            ++at;
            ++count;
        }
        if (count < least || count > most) {
            return std::nullopt;
        }
        return value;
    }
};

}  // namespace

// An exactly spelled marker matches too, so the caller has to rule that out beforehand.
std::optional<MistypedMarker> FindMistypedMarker(const char* data, std::size_t size) noexcept {
    Scan scan{data, size};
    if (scan.Peek() != '[') {
        return std::nullopt;
    }
    ++scan.at;
    scan.Skip(IsBlank);
    constexpr std::size_t kKeywordSize = 4;
    // `at` never passes `size`, so this subtraction cannot wrap.
    if (size - scan.at < kKeywordSize) {
        return std::nullopt;
    }
    const std::string_view word(data + scan.at, kKeywordSize);
    const std::string_view keyword = SameLetters(word, "TIME")   ? "TIME"
                                     : SameLetters(word, "WAIT") ? "WAIT"
                                                                 : std::string_view();
    if (keyword.empty()) {
        return std::nullopt;
    }
    scan.at += kKeywordSize;
    scan.Skip(IsBlank);
    // Taken before the sign, so "[ Wait -2sec]" gives "-2sec]" as the rest.
    const std::size_t rest = scan.at;
    // The number: an optional sign, then digits and the marks of fractions and timecodes,
    // beginning with a digit or a point before one.
    if (scan.Peek() == '+' || scan.Peek() == '-') {
        ++scan.at;
    }
    if (scan.Peek() == '.') {
        ++scan.at;
    }
    if (!IsDigit(scan.Peek())) {
        return std::nullopt;
    }
    scan.Skip([](char c) { return IsDigit(c) || c == '.' || c == ',' || c == ':'; });
    scan.Skip(IsBlank);
    scan.Skip(IsLetter);
    scan.Skip(IsBlank);
    if (scan.Peek() != ']') {
        return std::nullopt;
    }
    ++scan.at;
    return MistypedMarker{std::string_view(data, scan.at), keyword,
                          std::string_view(data + rest, scan.at - rest)};
}

std::optional<double> TimecodeMilliseconds(double leading, const char* data,
                                           std::size_t size) noexcept {
    // The reading took the first field; it must be a whole number to be one.
    if (!(leading >= 0.0 && leading < 1e6) || std::floor(leading) != leading) {
        // NaN ends here too, since it fails both comparisons.
        return std::nullopt;
    }
    Scan scan{data, size};
    std::uint32_t fields[2] = {};
    std::size_t count = 0;
    while (count < 2 && scan.Peek() == ':') {
        ++scan.at;
        const std::optional<std::uint32_t> field = scan.Digits(2, 2);
        // Only the fields after a colon are held to 59; "75:30]" with 75 leading is accepted as 75
        // minutes.
        if (!field || *field > 59) {
            return std::nullopt;
        }
        fields[count++] = *field;
    }
    if (count == 0) {
        return std::nullopt;
    }
    // hh:mm:ss or mm:ss; the fraction after a comma or a point is in milliseconds.
    const double hours = count == 2 ? leading : 0.0;
    const double minutes = count == 2 ? fields[0] : leading;
    const double seconds = count == 2 ? fields[1] : fields[0];
    double fraction = 0.0;
    if (scan.Peek() == ',' || scan.Peek() == '.') {
        ++scan.at;
        const std::size_t from = scan.at;
        const std::optional<std::uint32_t> digits = scan.Digits(1, 3);
        if (!digits) {
            return std::nullopt;
        }
        static constexpr double kScale[] = {0, 100, 10, 1};
        // The number of digits picks the scale: ",5" is 5 * 100 = 500 ms, ",05" is 5 * 10 = 50 ms.
        // Digits has refused a count of 0, so the first entry is never used.
        fraction = *digits * kScale[scan.at - from];
    }
    scan.Skip(IsBlank);
    if (scan.Peek() != ']') {
        return std::nullopt;
    }
    // With 1 leading, ":02:03,5]" gives ((1 * 60 + 2) * 60 + 3) * 1000 + 500 = 3723500.
    return ((hours * 60 + minutes) * 60 + seconds) * 1000 + fraction;
}

std::optional<WaitUnit> FindWaitUnit(const char* data, std::size_t size) noexcept {
    Scan scan{data, size};
    const std::size_t blanks = scan.Skip(IsBlank);
    const std::size_t from = scan.at;
    const std::string_view unit(data + from, scan.Skip(IsLetter));
    scan.Skip(IsBlank);
    // Only lower-case "sec" is turned away here; "SEC" goes on to the table and comes back as
    // 1000.
    if (scan.Peek() != ']' || unit == "sec" || (blanks != 0 && unit.empty())) {
        return std::nullopt;
    }
    // The units a wait is written in, with how many milliseconds one of them is.
    struct Known {
        std::string_view capitals;
        double milliseconds;
    };
    static constexpr Known kKnown[] = {
        {"MS", 1},           {"MSEC", 1},        {"MSECS", 1},       {"MILLISECOND", 1},
        {"MILLISECONDS", 1}, {"S", 1000},        {"SEC", 1000},      {"SECS", 1000},
        {"SECOND", 1000},    {"SECONDS", 1000},  {"M", 60000},       {"MIN", 60000},
        {"MINS", 60000},     {"MINUTE", 60000},  {"MINUTES", 60000}, {"H", 3600000},
        {"HOUR", 3600000},   {"HOURS", 3600000},
    };
    // Whole words are compared, so the table's order doesn't matter: "m" cannot be taken for "ms".
    for (const Known& known : kKnown) {
        if (SameLetters(unit, known.capitals)) {
            return WaitUnit{unit, known.milliseconds};
        }
    }
    // Letters of no known unit are a unit only when they follow the number directly.
    if (blanks != 0) {
        return std::nullopt;
    }
    // "2]" has no letters and counts as seconds, 1000; "2xyz]" gives 0, marking an unknown unit.
    return WaitUnit{unit, unit.empty() ? 1000.0 : 0.0};
}

}  // namespace Quendle::detail
