// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "caption/TimeFormat.h"

#include "TestSupport.h"

namespace Quendle::detail {
namespace {

// Checks the time and number formatters in three ways: against a table of printed times, against
// std::to_chars, and the short forms against the general ones. The general forms are pinned down
// first, because the TimeFormatShort tests then use them as the reference. A short form may refuse
// a value, so those tests compare text only where it accepts, and separately check which values it
// must accept or refuse.
struct TimeCase {
    double milliseconds;
    const char* printed;
};

// GoogleTest finds this overload by argument lookup and uses it to print a parameter; without it a
// failure would show the raw bytes of the struct.
void PrintTo(const TimeCase& c, std::ostream* out) {
    *out << c.milliseconds << " ms -> " << c.printed;
}

// Formats the same time as start and end and keeps what stands before the first space, which is
// the start time alone: "00:00:00,001 --> 00:00:00,001" gives "00:00:00,001".
std::string Printed(double milliseconds) {
    char line[kTimingLineCapacity];
    const std::size_t size = FormatTimingLine(milliseconds, milliseconds, line);
    const std::string both(line, size);
    return both.substr(0, both.find(' '));
}

class TimeFormat : public testing::TestWithParam<TimeCase> {};

TEST_P(TimeFormat, PrintsTruncatedComponents) {
    EXPECT_EQ(Printed(GetParam().milliseconds), GetParam().printed)
        << "for " << GetParam().milliseconds << " ms";
}

constexpr double kInfinity = std::numeric_limits<double>::infinity();

INSTANTIATE_TEST_SUITE_P(
    Table, TimeFormat,
    testing::Values(
        TimeCase{0.0, "00:00:00,000"}, TimeCase{59999.999, "00:00:59,999"},
        TimeCase{3723004.9, "01:02:03,004"}, TimeCase{360000000, "100:00:00,000"},
        TimeCase{0.999, "00:00:00,000"}, TimeCase{1.0, "00:00:00,001"},
        TimeCase{999.9999999, "00:00:00,999"}, TimeCase{35999999.0, "09:59:59,999"},
        TimeCase{36000000.0, "10:00:00,000"}, TimeCase{86400000.0, "24:00:00,000"},
        // The last value of the 32-bit range, and the first past it, computed in 64 bits.
        TimeCase{2147483647.0, "596:31:23,647"}, TimeCase{2147483647.9, "596:31:23,647"},
        TimeCase{2147483648.0, "596:31:23,648"}, TimeCase{1e15, "277777777:46:40,000"},
        TimeCase{9223372036854774784.0, "2562047788015:12:54,784"},
        // Beyond a 64-bit count of milliseconds, the count saturates.
        TimeCase{9223372036854775808.0, "2562047788015:12:55,807"},
        TimeCase{1e300, "2562047788015:12:55,807"}, TimeCase{kInfinity, "2562047788015:12:55,807"},
        // Negative times and NaN have no digits of their own.
        TimeCase{-0.5, "00:00:00,000"}, TimeCase{-1.0, "00:00:00,000"},
        TimeCase{-1e300, "00:00:00,000"}, TimeCase{-kInfinity, "00:00:00,000"},
        TimeCase{std::nan(""), "00:00:00,000"}),
    [](const testing::TestParamInfo<TimeCase>& row) {
        return test::RowName(row.index, row.param.printed);
    });

TEST(TimeFormatLine, JoinsStartAndEndWithArrow) {
    char line[kTimingLineCapacity];
    const std::size_t size = FormatTimingLine(1000.0, 3500.0, line);
    EXPECT_EQ(std::string(line, size), "00:00:01,000 --> 00:00:03,500");
}

// Infinity saturates to the largest count of milliseconds, whose hours take 13 digits. Each time
// is then 23 characters and the arrow with its spaces 5, so the line is 51 characters, which
// kTimingLineCapacity has to cover.
TEST(TimeFormatLine, HoldsTheLongestTimes) {
    char line[kTimingLineCapacity];
    const std::size_t size = FormatTimingLine(kInfinity, kInfinity, line);
    EXPECT_LE(size, kTimingLineCapacity);
    EXPECT_EQ(std::string(line, size), "2562047788015:12:55,807 --> 2562047788015:12:55,807");
}

TEST(TimeFormatDecimal, WritesEveryWidth) {
    const struct {
        std::uint64_t value;
        const char* text;
    } cases[] = {{0, "0"},
                 {7, "7"},
                 {10, "10"},
                 {4294967295U, "4294967295"},
                 {18446744073709551615U, "18446744073709551615"}};
    for (const auto& c : cases) {
        char out[20];
        EXPECT_EQ(std::string(out, FormatDecimal(c.value, out)), c.text);
    }
    // Every width, on both sides of each power of ten and between them, as the standard
    // library writes it: the short form below 10^8, the two halves below 10^16, the rest.
    std::mt19937_64 random(20);
    // The smallest number with the current count of digits: 1 for width 1, 10 for width 2, up to
    // 10^19 for width 20.
    std::uint64_t power = 1;
    for (int width = 1; width <= 20; ++width) {
        // At width 20, power * 2 - 1 passes 2^64 and wraps, which is well defined for unsigned
        // values; both formatters still get the same number.
        std::vector<std::uint64_t> values = {power, power + 1, power + 9, power * 2 - 1};
        // At width 1 this would add 0, which the table above already covers.
        if (width > 1) {
            values.push_back(power - 1);
        }
        for (int i = 0; i < 200; ++i) {
            // The count of numbers with this many digits, 90 for width 2 (10 to 99). At width 20
            // the 64-bit range ends first, so the span is 2^64 - power, written as ~power + 1;
            // power * 9 would overflow there.
            const std::uint64_t span = width == 20 ? ~power + 1 : power * 9;
            values.push_back(power + random() % span);
        }
        for (const std::uint64_t value : values) {
            char expected[20];
            const auto end = std::to_chars(expected, expected + sizeof expected, value).ptr;
            char out[20];
            EXPECT_EQ(std::string(out, FormatDecimal(value, out)), std::string(expected, end))
                << value;
        }
        // 10^19 is the last power of ten that fits in 64 bits, so it is not multiplied again.
        if (width < 20) {
            power *= 10;
        }
    }
}

// The register-built forms must give the bytes of the general ones wherever they accept a
// value; FormatTimingLine is checked against the table above.
std::string ShortTimeText(const ShortTime& time) {
    // Joins the pieces of a short time. The hours are copied as a full 8-byte word though only
    // hours.digits of them count, so the clock must be copied afterwards, over the unused bytes.
    // For 01:02:03,004 the word gives "01", the clock ":02:03,0" and the tail "04". With at most 8
    // digits of hours, the copies end at byte 18 of the 24.
    char out[8 + 16];
    std::memcpy(out, &time.hours.word, 8);
    std::memcpy(out + time.hours.digits, &time.clock, 8);
    std::memcpy(out + time.hours.digits + 8, &time.tail, 2);
    return {out, time.hours.digits + kShortTimeClockSize};
}

std::string GeneralTimeText(double milliseconds) {
    char line[kTimingLineCapacity];
    const std::string both(line, FormatTimingLine(milliseconds, milliseconds, line));
    return both.substr(0, both.find(' '));
}

TEST(TimeFormatShort, AgreesWithTheGeneralFormWhereverItApplies) {
    // 3.6e14 ms is 10^8 hours, the first value past the short form. The values around 2^31 stand
    // on both sides of the 32-bit range, with and without a fraction.
    std::vector<double> times = {0.0,          1.0,          999.0,        59999.0,
                                 3599999.0,    359999999.0,  360000000.0,  2147483647.0,
                                 2147483648.0, 2147483648.5, 3.6e14 - 1.0, 3.6e14 - 0.5,
                                 1234.5,       2147483647.5, 3.6e14,       4e14,
                                 -1.0,         -0.0,         kInfinity,    std::nan("")};
    // Each width of the hours, on both sides.
    for (const double hours : {100.0, 1000.0, 10000.0, 100000.0}) {
        // For 100 hours these are 359999999, printed as 99:59:59,999, and 360000000, printed as
        // 100:00:00,000.
        times.push_back(hours * 3600000.0 - 1.0);
        times.push_back(hours * 3600000.0);
    }
    std::mt19937_64 random(11);
    for (int i = 0; i < 20000; ++i) {
        const int digits = 1 + static_cast<int>(random() % 15);
        // The shift leaves 53 random bits, which a double holds exactly, and ldexp scales them to
        // a fraction from 0 up to but not including 1. Multiplying by a power of ten and flooring
        // gives whole milliseconds, and choosing the digit count first keeps small times as
        // frequent as large ones.
        times.push_back(std::floor(std::ldexp(static_cast<double>(random() >> 11), -53) *
                                   std::pow(10.0, digits)));
    }
    std::size_t accepted = 0;
    for (const double t : times) {
        ShortTime time{};
        if (FormatShortTime(t, time)) {
            ++accepted;
            EXPECT_EQ(ShortTimeText(time), GeneralTimeText(t)) << "for " << t << " ms";
        }
    }
    // Whole milliseconds below 10^8 hours take the short form; the rest is checked above.
    if constexpr (kLittleEndianWords) {
        // Without this, a short form that refused everything would pass the loop. Only the
        // 15-digit draws can reach 3.6e14; about 64% of that fifteenth of the values do, some 4%
        // of all, so nine tenths leaves room.
        EXPECT_GT(accepted, times.size() * 9 / 10);
        ShortTime time{};
        EXPECT_FALSE(FormatShortTime(1234.5, time));
        // A fraction alone does not decide: 1234.5 is refused, while 2147483648.5, past the 32-bit
        // range, is accepted and must print as its whole milliseconds.
        EXPECT_TRUE(FormatShortTime(2147483648.5, time));
        EXPECT_FALSE(FormatShortTime(3.6e14, time));
        EXPECT_FALSE(FormatShortTime(-1.0, time));
        EXPECT_FALSE(FormatShortTime(std::nan(""), time));
    }
}

TEST(TimeFormatShort, WritesNumbersAsTheGeneralFormDoes) {
    std::vector<std::uint64_t> values = {0, 9, 10, 99, 100, 9999, 10000, 99999999, 100000000};
    std::mt19937_64 random(5);
    for (int i = 0; i < 20000; ++i) {
        // The division by 1 to 2^26 spreads the values over all lengths; without it about nine in
        // ten would have eight digits.
        values.push_back(random() % 100000000 / (std::uint64_t{1} << (random() % 27)));
    }
    for (const std::uint64_t value : values) {
        ShortDecimal decimal{};
        if (FormatShortDecimal(value, decimal)) {
            char general[20];
            char out[8];
            std::memcpy(out, &decimal.word, 8);
            EXPECT_EQ(std::string(out, decimal.digits),
                      std::string(general, FormatDecimal(value, general)));
        } else if constexpr (kLittleEndianWords) {
            // A refusal is allowed only from 10^8 on, and 100000000 is the one such value in the
            // list. Where kLittleEndianWords is false, any value may be refused.
            EXPECT_GE(value, 100000000U);
        }
    }
}

}  // namespace
}  // namespace Quendle::detail
