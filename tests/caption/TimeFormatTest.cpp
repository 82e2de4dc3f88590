#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "caption/TimeFormat.h"

namespace Quendle::detail {
namespace {

struct TimeCase {
    double milliseconds;
    const char* printed;
};

std::string Printed(double milliseconds) {
    char line[kTimingLineCapacity];
    const TimeParts parts = BreakDownTime(milliseconds);
    const std::size_t size = FormatTimingLine(parts, parts, line);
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
        TimeCase{std::nan(""), "00:00:00,000"}));

TEST(TimeFormatLine, JoinsStartAndEndWithArrow) {
    char line[kTimingLineCapacity];
    const std::size_t size = FormatTimingLine(BreakDownTime(1000.0), BreakDownTime(3500.0), line);
    EXPECT_EQ(std::string(line, size), "00:00:01,000 --> 00:00:03,500");
}

TEST(TimeFormatLine, HoldsTheLongestTimes) {
    char line[kTimingLineCapacity];
    const TimeParts longest = BreakDownTime(kInfinity);
    const std::size_t size = FormatTimingLine(longest, longest, line);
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
}

}  // namespace
}  // namespace Quendle::detail
