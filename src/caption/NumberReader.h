// SPDX-License-Identifier: MIT
#pragma once

// The number of a marker, read as the C library reads it in the C locale: a quick path for
// the common short number, and a general scanner for every other.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "FastPaths.h"
#include "Slack.h"

namespace Quendle::detail {

/// Reads a decimal number the way the C library's scanner does in the C locale, whatever
/// locale the process has set: leading white space, an optional sign, digits with an
/// optional fraction (at least one digit in all), an optional exponent. The number may come
/// in any number of pieces, and be of any length, in fixed memory. The common short number
/// is read faster by ReadSimpleNumber, below; this reads all the others.
class NumberScanner {
public:
    /// Feeds the next bytes.
    /// @return how many of them belong to the number, white space before it included; fewer
    ///         than `size` once the number has ended.
    std::size_t Feed(const char* data, std::size_t size) noexcept;

    /// @return whether the number has ended: nothing more is read.
    [[nodiscard]] bool Done() const noexcept { return m_state == State::Done; }

    /// @return whether any digit was read: without one, Value() is 0.0 for want of a number.
    [[nodiscard]] bool Found() const noexcept { return m_anyDigit; }

    /// @return the nearest double to what was read; infinity or zero (with the sign) beyond
    ///         the double range; 0.0 when no number could be read.
    [[nodiscard]] double Value() const noexcept;

private:
    enum class State { Space, Sign, Integer, Fraction, ExponentMark, ExponentSign, Exponent, Done };

    // Significant digits kept; more never change how a double rounds, as long as the
    // dropped ones are remembered as "something nonzero followed".
    static constexpr std::size_t kMaxDigits = 800;

    void AddDigit(char digit, bool integerPart) noexcept;

    State m_state = State::Space;
    bool m_negative = false;
    bool m_anyDigit = false;
    bool m_droppedNonZero = false;
    bool m_exponentNegative = false;
    std::size_t m_count = 0;
    long long m_scale = 0;     // the value is m_digits x 10^(m_scale + exponent)
    long long m_exponent = 0;  // as written, clamped
    // Only the first m_count are ever read.
    char m_digits[kMaxDigits];  // NOLINT(cppcoreguidelines-pro-type-member-init)
};

/// Counts the ASCII digits among the eight bytes at `p`, up to the first byte that is not
/// one, and stores their value in `value`.
inline std::size_t ReadLeadingDigits(const char* p, std::uint64_t& value) noexcept {
    if constexpr (!kLittleEndianWords) {
        std::size_t count = 0;
        value = 0;
        for (; count < 8 && static_cast<unsigned char>(p[count] - '0') < 10; ++count) {
            value = value * 10 + static_cast<unsigned>(p[count] - '0');
        }
        return count;
    } else {
        std::uint64_t chunk = 0;
        std::memcpy(&chunk, p, 8);
        // A byte is a digit when its high nibble is 3, and still is after adding 6. A carry
        // out of a byte, or a borrow below, only reaches the bytes after a non-digit, which
        // are not used. The first character is the lowest byte.
        constexpr std::uint64_t kHigh = 0xF0F0F0F0F0F0F0F0ULL;
        const std::uint64_t nonDigits =
            ((chunk & kHigh) | (((chunk + 0x0606060606060606ULL) & kHigh) >> 4)) ^
            0x3333333333333333ULL;
        const std::size_t count =
            nonDigits == 0 ? 8 : static_cast<std::size_t>(std::countr_zero(nonDigits)) / 8;
        if (count == 0) {
            value = 0;
            return 0;
        }
        // The digits move to the top, behind zeros; then pairs of digits become bytes,
        // pairs of those 16-bit values, and the two halves one number.
        chunk = (chunk - 0x3030303030303030ULL) << (8 * (8 - count));
        chunk = chunk * 10 + (chunk >> 8);
        value = (((chunk & 0x000000FF000000FFULL) * (100 + (1000000ULL << 32))) +
                 (((chunk >> 16) & 0x000000FF000000FFULL) * (1 + (10000ULL << 32)))) >>
                32;
        return count;
    }
}

/// Reads the common number at the start of [begin, end) quickly: spaces, then at most 15
/// digits with perhaps a fraction, followed inside [begin, end) by a byte that cannot
/// continue the number. kNumberReadAhead bytes past `end` must be readable.
/// @return false, reading nothing, for any other number: NumberScanner reads those.
inline bool ReadSimpleNumber(const char* begin, const char* end, double& value,
                             const char*& stop) noexcept {
    static constexpr std::uint64_t kPowers[] = {1,      10,      100,      1000,     10000,
                                                100000, 1000000, 10000000, 100000000};
    static constexpr double kPowersOfTen[] = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8};
    constexpr std::size_t kMaxDigits = 15;  // below 2^53: exact in a double
    const char* p = begin;
    while (p != end && *p == ' ') {
        ++p;
    }
    std::uint64_t significand = 0;
    std::size_t digits = ReadLeadingDigits(p, significand);
    if (digits == 0 || digits >= static_cast<std::size_t>(end - p)) {
        return false;
    }
    if (digits == 8) {
        std::uint64_t more = 0;
        const std::size_t extra = ReadLeadingDigits(p + 8, more);
        if (extra == 8 || 8 + extra >= static_cast<std::size_t>(end - p)) {
            return false;
        }
        significand = significand * kPowers[extra] + more;
        digits += extra;
    }
    p += digits;
    std::size_t fractionDigits = 0;
    if (*p == '.') {
        ++p;
        std::uint64_t fraction = 0;
        fractionDigits = ReadLeadingDigits(p, fraction);
        if (fractionDigits == 8 || digits + fractionDigits > kMaxDigits ||
            fractionDigits >= static_cast<std::size_t>(end - p)) {
            return false;
        }
        significand = significand * kPowers[fractionDigits] + fraction;
        p += fractionDigits;
    }
    if (*p == '.' || *p == 'e' || *p == 'E') {
        return false;
    }
    // Below 10^15 the significand is exact as a double, as is a power of ten: one
    // correctly rounded division, where there is a fraction, gives the nearest double.
    const auto exact = static_cast<double>(static_cast<std::int64_t>(significand));
    value = fractionDigits == 0 ? exact : exact / kPowersOfTen[fractionDigits];
    stop = p;
    return true;
}

/// The numbers most "[WAIT " lines hold, one space and then d.d or dd.d ("[WAIT 2.5sec]"),
/// from a table that ReadSimpleNumber filled, so each is the very double it reads.
/// @return false, reading nothing, for any other start of [begin, end); kNumberReadAhead
///         bytes past `end` must be readable.
inline bool ReadWaitNumber(const char* begin, const char* end, double& value,
                           const char*& stop) noexcept {
    struct Table {
        double tenths[100];   // d.d, by the ten digits 10 d + d
        double longer[1000];  // dd.d, by 100 d + 10 d + d
        Table() noexcept {
            char text[16] = {};
            const char* ignored = nullptr;
            for (unsigned n = 0; n < 100; ++n) {
                text[0] = static_cast<char>('0' + n / 10);
                text[1] = '.';
                text[2] = static_cast<char>('0' + n % 10);
                text[3] = 's';
                (void)ReadSimpleNumber(text, text + 4, tenths[n], ignored);
            }
            for (unsigned n = 0; n < 1000; ++n) {
                text[0] = static_cast<char>('0' + n / 100);
                text[1] = static_cast<char>('0' + n / 10 % 10);
                text[2] = '.';
                text[3] = static_cast<char>('0' + n % 10);
                text[4] = 's';
                (void)ReadSimpleNumber(text, text + 5, longer[n], ignored);
            }
        }
    };
    static const Table table;
    const auto digit = [](char c) {
        return static_cast<unsigned>(static_cast<unsigned char>(c) - '0');
    };
    const std::size_t size = static_cast<std::size_t>(end - begin);
    if (size < 5 || begin[0] != ' ' || digit(begin[1]) > 9) {
        return false;
    }
    const auto ends = [](char c) {
        return static_cast<unsigned>(static_cast<unsigned char>(c)) - '0' > 9U && c != '.' &&
               c != 'e' && c != 'E';
    };
    if (begin[2] == '.' && digit(begin[3]) <= 9 && ends(begin[4])) {
        value = table.tenths[digit(begin[1]) * 10 + digit(begin[3])];
        stop = begin + 4;
        return true;
    }
    if (size >= 6 && digit(begin[2]) <= 9 && begin[3] == '.' && digit(begin[4]) <= 9 &&
        ends(begin[5])) {
        value = table.longer[digit(begin[1]) * 100 + digit(begin[2]) * 10 + digit(begin[4])];
        stop = begin + 5;
        return true;
    }
    return false;
}

/// Reads a number from the start of [begin, end).
[[nodiscard]] double ScanNumber(const char* begin, const char* end) noexcept;

}  // namespace Quendle::detail
