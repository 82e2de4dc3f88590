// SPDX-License-Identifier: MIT
#include "TimeFormat.h"

#include <cstdint>
#include <cstring>

namespace Quendle::detail {

namespace {

constexpr double kTwoTo31 = 2147483648.0;
constexpr double kTwoTo63 = 9223372036854775808.0;

// Inside [0, 2^31) every component comes from its own floating-point division of the
// time, truncated toward zero to a 32-bit integer: the arithmetic that the SRT files
// written so far were made with. For a whole number of milliseconds n the divisions give
// exactly n / 1000, n / 60000 and n / 3600000 in integers: a quotient's fraction is then at
// least 1/3600000 away from the next integer, far more than the division's rounding error,
// so the common case takes integer arithmetic.
TimeParts BreakDownInt32Range(double t) noexcept {
    const auto whole = static_cast<std::int32_t>(t);
    if (static_cast<double>(whole) == t) {
        return BreakDownCount(static_cast<std::uint32_t>(whole));
    }
    TimeParts parts;
    parts.milliseconds = static_cast<std::uint16_t>(whole % 1000);
    parts.seconds = static_cast<std::uint16_t>(static_cast<std::int32_t>(t / 1000.0) % 60);
    parts.minutes = static_cast<std::uint16_t>(static_cast<std::int32_t>(t / 60000.0) % 60);
    parts.hours = static_cast<std::uint32_t>(t / 3600000.0) & 0xFFFFU;
    return parts;
}

// From 2^31 ms up, the 32-bit intermediates above would overflow; the true value is
// computed in 64 bits instead, saturating where a 64-bit count of milliseconds ends.
TimeParts BreakDownInt64Range(double t) noexcept {
    return BreakDownCount(t >= kTwoTo63 ? static_cast<std::uint64_t>(INT64_MAX)
                                        : static_cast<std::uint64_t>(t));
}

char* WriteTwoDigits(unsigned value, char* out) noexcept {
    std::memcpy(out, kDigitPairs + std::size_t{2} * value, 2);
    return out + 2;
}

char* WriteTime(const TimeParts& parts, char* out) noexcept {
    // Hours take two digits, or as many as they need.
    out = parts.hours < 100 ? WriteTwoDigits(static_cast<unsigned>(parts.hours), out)
                            : out + FormatDecimal(parts.hours, out);
    out[0] = ':';
    WriteTwoDigits(parts.minutes, out + 1);
    out[3] = ':';
    WriteTwoDigits(parts.seconds, out + 4);
    out[6] = ',';
    out[7] = static_cast<char>('0' + parts.milliseconds / 100);
    return WriteTwoDigits(parts.milliseconds % 100U, out + 8);
}

}  // namespace

TimeParts BreakDownTime(double milliseconds) noexcept {
    // Negative times and NaN have no meaningful digits; they print as zero.
    if (!(milliseconds >= 0.0)) {
        return TimeParts{};
    }
    return milliseconds < kTwoTo31 ? BreakDownInt32Range(milliseconds)
                                   : BreakDownInt64Range(milliseconds);
}

std::size_t FormatDecimal(std::uint64_t value, char* out) noexcept {
    // Below 10^16, two halves of eight digits built in registers: the first without its
    // leading zeros, then all eight of the second.
    if constexpr (kLittleEndianWords) {
        constexpr std::uint64_t kHalf = 100000000;
        if (value < kHalf * kHalf) {
            ShortDecimal high{};
            ShortDecimal low{};
            if (value < kHalf) {
                (void)FormatShortDecimal(value, high);
                std::memcpy(out, &high.word, 8);
                return high.digits;
            }
            (void)FormatShortDecimal(value / kHalf, high);
            (void)FormatShortDecimal(value % kHalf, low);
            // The low half's digits move to the top; '0' fills the bytes below them (and
            // leaves digits as they are).
            const std::uint64_t eight =
                (low.word << (8 * (8 - low.digits))) | 0x3030303030303030ULL;
            std::memcpy(out, &high.word, 8);
            std::memcpy(out + high.digits, &eight, 8);
            return high.digits + 8;
        }
    }
    const std::size_t digits = DecimalDigits(value);
    char* p = out + digits;
    while (value >= 100) {
        p -= 2;
        WriteTwoDigits(static_cast<unsigned>(value % 100), p);
        value /= 100;
    }
    if (value >= 10) {
        WriteTwoDigits(static_cast<unsigned>(value), p - 2);
    } else {
        p[-1] = static_cast<char>('0' + value);
    }
    return digits;
}

std::size_t FormatTimingLine(double start, double end, char* out) noexcept {
    char* p = WriteTime(BreakDownTime(start), out);
    std::memcpy(p, " --> ", 5);
    p = WriteTime(BreakDownTime(end), p + 5);
    return static_cast<std::size_t>(p - out);
}

}  // namespace Quendle::detail
