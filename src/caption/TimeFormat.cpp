#include "TimeFormat.h"

#include <cmath>
#include <cstdint>
#include <cstring>

namespace Quendle::detail {

namespace {

constexpr double kTwoTo31 = 2147483648.0;
constexpr double kTwoTo63 = 9223372036854775808.0;

// Inside [0, 2^31) every component comes from its own floating-point division of the
// time, truncated toward zero to a 32-bit integer: the arithmetic that the SRT files
// written so far were made with.
TimeParts BreakDownInt32Range(double t) noexcept {
    TimeParts parts;
    parts.milliseconds = static_cast<std::uint16_t>(static_cast<std::int32_t>(t) % 1000);
    parts.seconds = static_cast<std::uint16_t>(static_cast<std::int32_t>(t / 1000.0) % 60);
    parts.minutes = static_cast<std::uint16_t>(static_cast<std::int32_t>(t / 60000.0) % 60);
    parts.hours = static_cast<std::uint32_t>(t / 3600000.0) & 0xFFFFU;
    return parts;
}

// From 2^31 ms up, the 32-bit intermediates above would overflow; the true value is
// computed in 64 bits instead, saturating where a 64-bit count of milliseconds ends.
TimeParts BreakDownInt64Range(double t) noexcept {
    const std::uint64_t total = t >= kTwoTo63 ? static_cast<std::uint64_t>(INT64_MAX)
                                              : static_cast<std::uint64_t>(t);
    TimeParts parts;
    parts.milliseconds = static_cast<std::uint16_t>(total % 1000);
    parts.seconds = static_cast<std::uint16_t>(total / 1000 % 60);
    parts.minutes = static_cast<std::uint16_t>(total / 60000 % 60);
    parts.hours = total / 3600000;
    return parts;
}

char* WriteTwoDigitsAtLeast(std::uint64_t value, char* out) noexcept {
    if (value < 10) {
        *out++ = '0';
    }
    return out + FormatDecimal(value, out);
}

char* WriteFixed(unsigned value, int digits, char* out) noexcept {
    for (int i = digits - 1; i >= 0; --i) {
        out[i] = static_cast<char>('0' + value % 10);
        value /= 10;
    }
    return out + digits;
}

char* WriteTime(const TimeParts& parts, char* out) noexcept {
    out = WriteTwoDigitsAtLeast(parts.hours, out);
    *out++ = ':';
    out = WriteFixed(parts.minutes, 2, out);
    *out++ = ':';
    out = WriteFixed(parts.seconds, 2, out);
    *out++ = ',';
    return WriteFixed(parts.milliseconds, 3, out);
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
    char digits[20];
    std::size_t count = 0;
    do {
        digits[count++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    for (std::size_t i = 0; i < count; ++i) {
        out[i] = digits[count - 1 - i];
    }
    return count;
}

std::size_t FormatTimingLine(const TimeParts& start, const TimeParts& end, char* out) noexcept {
    char* p = WriteTime(start, out);
    std::memcpy(p, " --> ", 5);
    p = WriteTime(end, p + 5);
    return static_cast<std::size_t>(p - out);
}

}  // namespace Quendle::detail
