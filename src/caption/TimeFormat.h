// SPDX-License-Identifier: MIT
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "FastPaths.h"

namespace Quendle::detail {

/// The printed components of one time.
struct TimeParts {
    std::uint64_t hours = 0;
    std::uint16_t minutes = 0;
    std::uint16_t seconds = 0;
    std::uint16_t milliseconds = 0;
};

/// Splits a time in milliseconds into hours, minutes, seconds and milliseconds. Every
/// component is truncated, never rounded, and hours are not reduced modulo 24.
[[nodiscard]] TimeParts BreakDownTime(double milliseconds) noexcept;

/// Splits a whole count of milliseconds, in integers of the count's own width (32 bits
/// suffice, and are cheaper, below 2^31 ms). Each quotient is its own division by a
/// constant, not the last one's quotient divided again, so that the three do not wait on
/// each other.
template <class Count>
TimeParts BreakDownCount(Count total) noexcept {
    const Count seconds = total / 1000;
    const Count minutes = total / 60000;
    const Count hours = total / 3600000;
    TimeParts parts;
    parts.milliseconds = static_cast<std::uint16_t>(total - seconds * 1000);
    parts.seconds = static_cast<std::uint16_t>(seconds - minutes * 60);
    parts.minutes = static_cast<std::uint16_t>(minutes - hours * 60);
    parts.hours = hours;
    return parts;
}

/// How many decimal digits `value` has (zero has one).
inline std::size_t DecimalDigits(std::uint64_t value) noexcept {
    static constexpr std::uint64_t kPowersOfTen[] = {1ULL,
                                                     10ULL,
                                                     100ULL,
                                                     1000ULL,
                                                     10000ULL,
                                                     100000ULL,
                                                     1000000ULL,
                                                     10000000ULL,
                                                     100000000ULL,
                                                     1000000000ULL,
                                                     10000000000ULL,
                                                     100000000000ULL,
                                                     1000000000000ULL,
                                                     10000000000000ULL,
                                                     100000000000000ULL,
                                                     1000000000000000ULL,
                                                     10000000000000000ULL,
                                                     100000000000000000ULL,
                                                     1000000000000000000ULL,
                                                     10000000000000000000ULL};
    // log10 from log2: 1233 / 4096 is just above log10(2); the table settles the rest.
    // Zero has a digit too, which `| 1` gives it without changing any other count.
    const std::uint64_t counted = value | 1;
    const auto approximate = static_cast<std::size_t>(std::bit_width(counted) * 1233) >> 12;
    return approximate + (counted >= kPowersOfTen[approximate] ? 1 : 0);
}

/// Longest timing line: two times of up to 20 hour digits, plus the fixed characters.
inline constexpr std::size_t kTimingLineCapacity = 2 * (20 + 10) + 5;

/// Writes the times `start` and `end`, in milliseconds, as "HH:MM:SS,mmm --> HH:MM:SS,mmm"
/// (no line end) to `out`, which holds at least kTimingLineCapacity bytes. Each time is
/// broken down as BreakDownTime does; hours have two digits or as many as they need.
/// @return the number of bytes written.
std::size_t FormatTimingLine(double start, double end, char* out) noexcept;

/// The two-digit numbers 00 to 99, one after the other.
inline constexpr char kDigitPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

/// The two characters of `value` (below 100) as a little-endian 16-bit word.
inline std::uint64_t DigitPairWord(std::uint32_t value) noexcept {
    std::uint16_t pair = 0;
    std::memcpy(&pair, kDigitPairs + std::size_t{2} * value, 2);
    return pair;
}

/// A number below 10^8 in decimal, as the little-endian bytes of `word`, and its length.
struct ShortDecimal {
    std::uint64_t word;
    std::size_t digits;
};

/// Formats a number below 10^8 on a little-endian processor.
/// @return false for any other number, which FormatDecimal writes.
inline bool FormatShortDecimal(std::uint64_t value, ShortDecimal& decimal) noexcept {
    if constexpr (!kLittleEndianWords) {
        return false;
    } else {
        if (value >= 100000000) {
            return false;
        }
        const auto v = static_cast<std::uint32_t>(value);
        const std::uint32_t high = v / 10000;
        const std::uint32_t low = v - high * 10000;
        // Eight digits, leading zeros included; the zeros are then shifted out.
        const std::uint64_t eight = DigitPairWord(high / 100) | (DigitPairWord(high % 100) << 16) |
                                    (DigitPairWord(low / 100) << 32) |
                                    (DigitPairWord(low % 100) << 48);
        const std::size_t digits = DecimalDigits(v);
        decimal.digits = digits;
        decimal.word = eight >> (8 * (8 - digits));
        return true;
    }
}

/// A time as the characters "H...H:MM:SS,mmm" in words whose bytes, stored little-endian,
/// are the characters in order: the hours, then ":MM:SS,m", then the last two digits.
/// Built in registers, it is stored straight into each output.
struct ShortTime {
    ShortDecimal hours;
    std::uint64_t clock;
    std::uint16_t tail;
};

/// The characters a ShortTime stands for, after its hours.
inline constexpr std::size_t kShortTimeClockSize = 10;

/// Formats the common time on a little-endian processor: below 10^8 hours, and a whole
/// number of milliseconds where it is below 2^31 ms. It breaks down as BreakDownTime does.
/// @return false for any other time, which FormatTimingLine writes.
QUENDLE_ALWAYS_INLINE bool FormatShortTime(double milliseconds, ShortTime& time) noexcept {
    if constexpr (!kLittleEndianWords) {
        return false;
    } else {
        if (!(milliseconds >= 0.0 && milliseconds < 3.6e14)) {
            return false;
        }
        // Below 2^31 ms a fraction of a millisecond takes the floating-point breakdown;
        // above, every time is truncated to whole milliseconds first.
        const auto whole = static_cast<std::uint64_t>(milliseconds);
        if (milliseconds < 2147483648.0 && static_cast<double>(whole) != milliseconds) {
            return false;
        }
        const TimeParts parts = BreakDownCount(whole);
        // Two hour digits for the first 100 hours; three or four for long scripts (and for
        // the counts past 2^31 ms that scripts reach), from two digit pairs.
        if (parts.hours < 100) {
            time.hours = {DigitPairWord(static_cast<std::uint32_t>(parts.hours)), 2};
        } else if (parts.hours < 10000) {
            const auto hours = static_cast<std::uint32_t>(parts.hours);
            const std::uint64_t four =
                DigitPairWord(hours / 100) | (DigitPairWord(hours % 100) << 16);
            time.hours = hours < 1000 ? ShortDecimal{four >> 8, 3} : ShortDecimal{four, 4};
        } else {
            FormatShortDecimal(parts.hours, time.hours);
        }
        time.clock = ':' | (DigitPairWord(parts.minutes) << 8) | (std::uint64_t{':'} << 24) |
                     (DigitPairWord(parts.seconds) << 32) | (std::uint64_t{','} << 48) |
                     ((std::uint64_t{'0'} + parts.milliseconds / 100) << 56);
        time.tail = static_cast<std::uint16_t>(DigitPairWord(parts.milliseconds % 100U));
        return true;
    }
}

/// Writes `value` in decimal to `out`, which holds at least 20 bytes.
/// @return the number of bytes written.
std::size_t FormatDecimal(std::uint64_t value, char* out) noexcept;

}  // namespace Quendle::detail
