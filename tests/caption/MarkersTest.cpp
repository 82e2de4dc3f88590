// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <ostream>
#include <random>
#include <string>
#include <string_view>

#include "caption/Markers.h"

#include "TestSupport.h"

namespace Quendle::detail {
namespace {

// Checks the reading of numbers in script markers and the sorting of lines by their first bytes.
// NumberScanner is the reference: it takes text in pieces through Feed and gives the result
// through Value, and ScanNumber reads a whole range. The quicker ReadSimpleNumber and
// ReadWaitNumber may refuse a text, but where they accept one they must give the same double and
// stop at the same byte. The reference itself is held against a table of cases and the C library's
// strtod.
double Scan(std::string_view text) {
    return ScanNumber(text.data(), text.data() + text.size());
}

struct NumberCase {
    const char* text;
    double value;
};

void PrintTo(const NumberCase& c, std::ostream* out) {
    *out << '"' << c.text << "\" -> " << c.value;
}

class NumberScan : public testing::TestWithParam<NumberCase> {};

TEST_P(NumberScan, ReadsTheLongestDecimalPrefix) {
    const double value = Scan(GetParam().text);
    EXPECT_EQ(value, GetParam().value) << "for \"" << GetParam().text << "\"";
    // -0.0 and 0.0 compare equal, so the sign needs a check of its own.
    EXPECT_EQ(std::signbit(value), std::signbit(GetParam().value)) << GetParam().text;
}

constexpr double kInfinity = std::numeric_limits<double>::infinity();

// 9007199254740993 is 2^53 + 1, halfway between two doubles. The tie goes to the even one, ending
// in 992, while a tiny fraction behind it tips the result to 994. Range is judged on digits and
// exponent together: 100000000000e300 is 1e311 and overflows, though neither part does so alone.
INSTANTIATE_TEST_SUITE_P(
    Table, NumberScan,
    testing::Values(
        NumberCase{"1000]", 1000.0}, NumberCase{" 2.5sec]", 2.5}, NumberCase{"\t\v\f\r 7", 7.0},
        NumberCase{"+3", 3.0}, NumberCase{"-1", -1.0}, NumberCase{"-0", -0.0},
        NumberCase{".5", 0.5}, NumberCase{"5.", 5.0}, NumberCase{"0001.2500", 1.25},
        NumberCase{"1e3", 1000.0}, NumberCase{"1E-2", 0.01}, NumberCase{"2.5e+1sec", 25.0},
        // An exponent without digits is not part of the number.
        NumberCase{"1e", 1.0}, NumberCase{"1e+", 1.0}, NumberCase{"1e-x", 1.0},
        // A comma is never a decimal point, whatever the locale.
        NumberCase{"2,5", 2.0},
        // Correct rounding, also past the digits a double holds.
        NumberCase{"0.1", 0.1}, NumberCase{"3723004.9", 3723004.9},
        NumberCase{"9007199254740993", 9007199254740992.0},
        NumberCase{"9007199254740993.000000000000000000001", 9007199254740994.0},
        // Past the double range: infinity, or zero, with the sign.
        NumberCase{"1e400", kInfinity}, NumberCase{"-1e400", -kInfinity}, NumberCase{"1e-400", 0.0},
        NumberCase{"-1e-400", -0.0}, NumberCase{"0.0000000001e-320", 0.0},
        NumberCase{"100000000000e300", kInfinity}, NumberCase{"1e99999999999999999999", kInfinity},
        // No decimal number at all reads as 0.0: hexadecimal, infinity and NaN included.
        NumberCase{"", 0.0}, NumberCase{"]", 0.0}, NumberCase{"sec]", 0.0}, NumberCase{".", 0.0},
        NumberCase{"-", 0.0}, NumberCase{"+.e5", 0.0}, NumberCase{"nan", 0.0},
        NumberCase{"inf", 0.0}, NumberCase{"0x10", 0.0}, NumberCase{"- 5", 0.0}),
    [](const testing::TestParamInfo<NumberCase>& row) {
        return test::RowName(row.index, row.param.text);
    });

TEST_P(NumberScan, ReadsTheSameInOneBytePieces) {
    const std::string_view text = GetParam().text;
    NumberScanner scanner;
    // Each byte is a separate call, so signs, the point and an unfinished exponent must be
    // remembered between calls. Feeding stops once the scanner reports that the number has ended.
    for (std::size_t i = 0; i < text.size() && !scanner.Done(); ++i) {
        scanner.Feed(text.data() + i, 1);
    }
    EXPECT_EQ(scanner.Value(), Scan(text)) << "for \"" << text << "\"";
}

TEST(NumberScanFeed, CountsTheBytesOfTheNumber) {
    // Leading blanks count as used: "  12]x" gives 4. So does the 'e' of "1e]", which gives 2
    // although the value stays 1.0. At "x" no number starts and nothing is used.
    const struct {
        const char* text;
        std::size_t used;
    } cases[] = {{"  12]x", 4}, {"1e5sec]", 3}, {"1e]", 2}, {"-.5]", 3}, {"x", 0}, {"  ", 2}};
    for (const auto& c : cases) {
        NumberScanner scanner;
        EXPECT_EQ(scanner.Feed(c.text, std::strlen(c.text)), c.used) << c.text;
    }
}

// Numbers of any length round as the C library rounds them (strtod, in the C locale here).
TEST(NumberScanRounding, AgreesWithTheCLibraryOnLongNumbers) {
    std::mt19937_64 random(7);
    for (int round = 0; round < 3000; ++round) {
        std::string text = round % 3 == 0 ? "-" : "";
        // Every tenth round allows up to 1999 digits, far more than a double holds, so digits
        // beyond its precision must still be able to decide the rounding. Zero digits is possible
        // too, giving texts such as ".5".
        const auto integerDigits =
            static_cast<std::size_t>(random() % (round % 10 == 0 ? 2000 : 25));
        for (std::size_t i = 0; i < integerDigits; ++i) {
            text += static_cast<char>('0' + random() % 10);
        }
        text += '.';
        // The + 1 guarantees a digit after the point, so the text is a number even when the
        // integer part is empty.
        const auto fractionDigits =
            static_cast<std::size_t>(random() % (round % 7 == 0 ? 3000 : 25) + 1);
        for (std::size_t i = 0; i < fractionDigits; ++i) {
            // Every fifth round starts the fraction with up to 500 zeros, putting the first digit
            // that counts far behind the point.
            text += static_cast<char>(round % 5 == 0 && i < 500 ? '0' : '0' + random() % 10);
        }
        if (round % 2 == 0) {
            text += 'e';
            // The exponent runs from -350 to 349, past the range of a double at both ends.
            text += std::to_string(static_cast<long>(random() % 700) - 350);
        }
        const double expected = std::strtod(text.c_str(), nullptr);
        EXPECT_EQ(Scan(text), expected) << text;
    }
}

// The quick reader must read what the full scanner reads, wherever it accepts a number,
// and accept the short numbers that scripts hold.
TEST(NumberScanQuick, AgreesWithTheScanner) {
    // '/' and ':' are the direct neighbours of '0' and '9' in ASCII, so a digit test that is off
    // by one would accept them. The four digits must stay in front: every fourth round draws from
    // those alone.
    const char alphabet[] = {'0', '1', '5', '9', '.', ' ', 'e', ']', 's', '-', '/', ':', '\xFA'};
    std::mt19937_64 random(13);
    std::size_t accepted = 0;
    for (int round = 0; round < 200000; ++round) {
        std::string text(static_cast<std::size_t>(1 + random() % 24), ' ');
        for (char& c : text) {
            c = alphabet[random() % (round % 4 == 0 ? 4 : sizeof alphabet)];
        }
        // The end is set anywhere from 0 to the full length, so the bytes behind it are often
        // digits; reading on into them would change the value or the stop.
        const auto size = static_cast<std::size_t>(random() % (text.size() + 1));
        text += std::string(kNumberReadAhead, '7');  // readable, and never part of the number
        double value = 0.0;
        const char* stop = nullptr;
        // A refusal is allowed and not compared. An accepted number must match the scanner in
        // value and in bytes used.
        if (ReadSimpleNumber(text.data(), text.data() + size, value, stop)) {
            ++accepted;
            NumberScanner scanner;
            const std::size_t used = scanner.Feed(text.data(), size);
            ASSERT_EQ(value, scanner.Value()) << text.substr(0, size);
            ASSERT_EQ(static_cast<std::size_t>(stop - text.data()), used) << text.substr(0, size);
        }
    }
    // Without a lower bound, a reader that refused nearly everything would pass the loop above.
    EXPECT_GT(accepted, 10000U);
    const struct {
        const char* text;
        double value;
    } common[] = {{" 1000]", 1000.0},
                  {" 2.5sec]", 2.5},
                  {" 123456789012]", 123456789012.0},
                  {" 12345678.9sec]", 12345678.9},
                  {" 0.125sec]", 0.125}};
    for (const auto& c : common) {
        const std::string text = std::string(c.text) + std::string(kNumberReadAhead, '\0');
        double value = 0.0;
        const char* stop = nullptr;
        // The end leaves out the NUL filler, which is there only so that reading ahead stays
        // inside the string.
        EXPECT_TRUE(ReadSimpleNumber(text.data(), text.data() + std::strlen(c.text), value, stop))
            << c.text;
        EXPECT_EQ(value, c.value) << c.text;
    }
}

// The table of "[WAIT " numbers against the general reading, for every text of a space and
// up to four characters from the alphabet those numbers are made of, cut at every length:
// where the table answers, the general reading gives the same double and ends at the same
// byte; where it does not, it reads nothing.
TEST(WaitNumbers, AreTheDoublesTheGeneralReadingGives) {
    const char alphabet[] = {'0', '1', '5', '9', '.', 's', ']', 'e', ' ', '\r'};
    std::size_t answered = 0;
    for (std::size_t length = 1; length <= 6; ++length) {
        std::size_t combinations = 1;
        // The first character is a fixed space, so a text of length 6 has five free places and
        // 10^5 combinations.
        for (std::size_t i = 1; i < length; ++i) {
            combinations *= std::size(alphabet);
        }
        for (std::size_t n = 0; n < combinations; ++n) {
            std::string text = " ";
            // n is read as a base-10 numeral over the alphabet, lowest digit first: at length 3, n
            // = 23 picks entries 3 and 2 and gives " 95".
            for (std::size_t k = n, i = 1; i < length; ++i, k /= std::size(alphabet)) {
                text += alphabet[k % std::size(alphabet)];
            }
            const std::size_t size = text.size();
            text += std::string(kNumberReadAhead, '\0');
            double fast = 0.0;
            const char* fastStop = nullptr;
            if (!ReadWaitNumber(text.data(), text.data() + size, fast, fastStop)) {
                // A refusal must leave the stop pointer as it was.
                EXPECT_EQ(fastStop, nullptr) << text.substr(0, size);
                continue;
            }
            ++answered;
            NumberScanner scanner;
            const std::size_t used = scanner.Feed(text.data(), size);
            ASSERT_EQ(fast, scanner.Value()) << text.substr(0, size);
            ASSERT_EQ(static_cast<std::size_t>(fastStop - text.data()), used)
                << text.substr(0, size);
        }
    }
    // Keeps the comparison from passing with a table that hardly ever answers.
    EXPECT_GT(answered, 500U);
    // Every d.d and dd.d, with the text that follows on a "[WAIT " line.
    for (unsigned n = 0; n < 1000; ++n) {
        for (const bool two : {false, true}) {
            // From 100 on, n / 10 has two digits by itself, so the one-digit form exists only
            // below that. n = 57 gives "5.7" and "05.7".
            if (!two && n >= 100) {
                continue;
            }
            char digits[8];
            std::snprintf(digits, sizeof digits, two ? "%02u.%u" : "%u.%u", n / 10, n % 10);
            const std::string text =
                std::string(" ") + digits + "sec]" + std::string(kNumberReadAhead, '\0');
            double fast = 0.0;
            double general = 0.0;
            const char* stop = nullptr;
            // The end passed in falls right after "sec]"; the read-ahead bytes are readable but
            // not part of the range.
            ASSERT_TRUE(ReadWaitNumber(text.data(), text.data() + text.size() - kNumberReadAhead,
                                       fast, stop))
                << digits;
            ASSERT_TRUE(ReadSimpleNumber(text.data(), text.data() + text.size() - kNumberReadAhead,
                                         general, stop));
            ASSERT_EQ(fast, general) << digits;
        }
    }
}

TEST(NumberScanBounds, NeverReadsPastTheEnd) {
    const std::string text = "12345";
    // The byte at the end is the digit '4', so a single step too far would give 1234. An empty
    // range reads as 0.0.
    EXPECT_EQ(ScanNumber(text.data(), text.data() + 3), 123.0);
    EXPECT_EQ(ScanNumber(text.data(), text.data()), 0.0);
}

TEST(NumberScanLocale, IgnoresTheProcessLocale) {
    // Copied into a string because later setlocale calls may overwrite the text behind the
    // returned pointer.
    const std::string saved = std::setlocale(LC_ALL, nullptr);
    const char* const commaLocales[] = {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8",
                                        "de_DE",       "de-DE",      "German_Germany.1252"};
    const char* chosen = nullptr;
    for (const char* name : commaLocales) {
        // Locale names differ between systems. A name that is not installed gives null and changes
        // nothing, so the first one that works is kept.
        if (std::setlocale(LC_ALL, name) != nullptr) {
            chosen = name;
            break;
        }
    }
    if (chosen == nullptr) {
        GTEST_SKIP() << "no locale with a decimal comma is installed";
    }
    // Makes sure that the locale really uses a comma; otherwise the test would prove nothing.
    ASSERT_STREQ(std::localeconv()->decimal_point, ",") << chosen;
    const double value = Scan("2.5sec]");
    // The earlier locale is put back before the result is checked, so that a mismatch does not
    // leave the comma locale to later tests.
    std::setlocale(LC_ALL, saved.c_str());
    EXPECT_EQ(value, 2.5) << "in " << chosen;
}

struct KindCase {
    const char* line;
    LineKind kind;
};

// The space belongs to the marker: "[TIME " alone is a Time line, while "[TIME]" and the five
// bytes "[TIME" are text. A CR in first place makes the line ignored whatever follows; at the end
// it has no effect on the kind.
TEST(LineKinds, AreDecidedByTheFirstBytes) {
    const KindCase cases[] = {
        {"[TIME 100]x", LineKind::Time}, {"[TIME ", LineKind::Time},
        {"[WAIT 2sec]", LineKind::Wait}, {"[WAIT ", LineKind::Wait},
        {"[TIME]", LineKind::Text},      {"[TIME", LineKind::Text},
        {"[WAIT2sec]", LineKind::Text},  {"[time 100]", LineKind::Text},
        {" [TIME 100]", LineKind::Text}, {"x[WAIT 1sec]", LineKind::Text},
        {"", LineKind::Ignored},         {"\r", LineKind::Ignored},
        {"\rtext", LineKind::Ignored},   {"text\r", LineKind::Text},
    };
    for (const KindCase& c : cases) {
        EXPECT_EQ(ClassifyLine(c.line, std::string_view(c.line).size()), c.kind)
            << "for \"" << c.line << "\"";
    }
}

}  // namespace
}  // namespace Quendle::detail
