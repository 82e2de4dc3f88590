// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "caption/CueWriter.h"

namespace Quendle::detail {
namespace {

using test::StringSink;

// Sends one fixed sequence of cues through a single SrtWriter and compares both of its outputs,
// byte for byte, with text put together by ExpectedBlock. The cases share the writer because
// whatever it keeps from one cue can only show in the cue after it, so their order is part of the
// test. The expected texts grow in the same loop as the output, and the comparison comes once both
// buffers are flushed.
struct CueCase {
    std::uint64_t number;
    double start;
    double end;
    const char* text;
};

// The bytes of one cue, from the general formatters alone.
std::string ExpectedBlock(const CueCase& c, bool echo) {
    // Twenty characters hold the largest 64-bit number, 18446744073709551615. The formatters
    // return a length, which bounds each string here, so neither array needs a terminator.
    char number[20];
    char timing[kTimingLineCapacity];
    const std::string lineEnd = echo ? "\r\n" : "\n";
    return std::string(number, FormatDecimal(c.number, number)) + lineEnd +
           std::string(timing, FormatTimingLine(c.start, c.end, timing)) + lineEnd + c.text +
           (echo ? "\r\n" : "\r\n\r\n");
}

// The writer reuses the last number and end time it formatted; whatever the order of
// numbers and times, what it writes must be what the general formatters give.
TEST(SrtWriter, WritesWhatTheGeneralFormattersGive) {
    // Most cases start where the one before ended, and a few break that chain: 101 starts at 1.0
    // after an end of 2147483649.0. Numbers jump as well, from 10 to 99 and from 101 to 9999999.
    constexpr double kNan = std::numeric_limits<double>::quiet_NaN();
    std::vector<CueCase> cases = {
        {1, 0.0, 1000.0, "first"},
        {2, 1000.0, 2500.0, "starts where the last ended"},
        {3, 2500.0, 2500.5, "a fraction of a millisecond"},
        {4, 2500.5, 3.6e14, "past the short form"},
        {5, 3.6e14, 3.6e14 + 1.0, ""},
        {6, 3.6e14 + 1.0, 7000.0, "back to short times"},
        {7, -1.0, kNan, "no digits of their own"},
        {8, kNan, -0.0, "NaN never equals the last end"},
        {9, 0.0, 359999999.0, "the last two-digit hour"},
        {10, 359999999.0, 360000000.0, "the first three-digit hour"},
        {99, 2147483648.0, 2147483648.5, "past 2^31 ms"},
        {100, 2147483648.5, 2147483649.0, ""},
        {101, 1.0, 2.0, ""},
        {9999999, 2.0, 3.0, ""},
        {10000000, 3.0, 4.0, "eight digits"},
        {99999999, 4.0, 5.0, ""},
        {100000000, 5.0, 6.0, "nine digits: the long form"},
        {100000001, 6.0, 7.0, ""},
        {std::numeric_limits<std::uint64_t>::max(), 7.0, 8.0, "the last number"},
        {1, 8.0, 9.0, "numbering starts again"},
        {2, 9.0, 10.0, ""},
    };
    // Runs of consecutive numbers across every carry of the last digits.
    for (std::uint64_t n = 85; n <= 1015; ++n) {
        // Each cue ends 1 ms before the next starts, 85999 and then 86000, so here no start equals
        // the previous end.
        cases.push_back(
            {n, static_cast<double>(n * 1000), static_cast<double>(n * 1000 + 999), "x"});
    }
    StringSink srtSink;
    StringSink echoSink;
    BufferedWriter srt(srtSink, kLayoutBlockCapacity<SrtLayout>);
    BufferedWriter echo(echoSink, kLayoutBlockCapacity<SrtLayout>);
    SrtWriter writer(srt, echo);
    std::string expectedSrt;
    std::string expectedEcho;
    for (const CueCase& c : cases) {
        _SRT cue;
        cue.startTime = c.start;
        cue.endTime = c.end;
        std::strcpy(cue.text, c.text);  // NOLINT(clang-analyzer-security.insecureAPI.strcpy)
        ASSERT_TRUE(writer.Write(c.number, cue, std::strlen(c.text)));
        expectedSrt += ExpectedBlock(c, false);
        expectedEcho += ExpectedBlock(c, true);
    }
    // The sinks are complete only after both flushes; the comparisons below must stay behind them.
    ASSERT_TRUE(srt.Flush());
    ASSERT_TRUE(echo.Flush());
    EXPECT_EQ(srtSink.Text(), expectedSrt);
    EXPECT_EQ(echoSink.Text(), expectedEcho);
}

}  // namespace
}  // namespace Quendle::detail
