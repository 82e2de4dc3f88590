// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "caption/Cue.h"
#include "caption/LineReader.h"
#include "caption/ReferenceConverter.h"
#include "caption/ScriptConverter.h"

namespace Quendle::detail {
namespace {

using test::kMark;
using test::MemorySource;
using test::StringSink;
using namespace std::string_literals;

// One cue as the tests expect it. The number is not stored, since SrtOf and EchoOf derive it from
// the cue's position, so the vector's order is the numbering. Both strings are compared byte for
// byte, and the two characters "\N" in the text stand for a line break.
struct ExpectedCue {
    std::string timing;
    std::string text;
};

// The mark is written even when there are no cues, which is why an empty script still expects a
// non-empty SRT. The line ends are mixed on purpose: a bare LF after the number and after the
// timing, then CR LF twice after the text.
std::string SrtOf(const std::vector<ExpectedCue>& cues) {
    std::string srt(kMark);
    for (std::size_t i = 0; i < cues.size(); ++i) {
        srt += std::to_string(i + 1) + "\n" + cues[i].timing + "\n" + cues[i].text + "\r\n\r\n";
    }
    return srt;
}

// Unlike the SRT, the echo has no mark and no blank line between cues, and all its line ends are
// CR LF. That makes three lines per cue, which the EachCueReachesTheEchoInOnePiece test counts on.
std::string EchoOf(const std::vector<ExpectedCue>& cues) {
    std::string echo;
    for (std::size_t i = 0; i < cues.size(); ++i) {
        echo += std::to_string(i + 1) + "\r\n" + cues[i].timing + "\r\n" + cues[i].text + "\r\n";
    }
    return echo;
}

struct Converted {
    bool ok = false;
    std::string srt;
    std::string echo;
};

// Small buffers and one-byte reads reach every path that long lines and block ends take.
struct Setting {
    // This becomes the last part of the parameterized test's name, so it must be unique among the
    // settings and hold only letters, digits or underscores.
    const char* name;
    ConverterBuffers buffers;
    std::size_t chunk;
};
// GoogleTest finds this overload by argument-dependent lookup, so it must stay in the namespace of
// Setting. Without it a failing parameter would be printed as raw bytes.
void PrintTo(const Setting& setting, std::ostream* out) {
    *out << setting.name;
}
// npos sets no practical limit on a read, so this is the plain case that the other two settings
// are measured against.
const Setting kDefault{"default", {}, std::string::npos};
const Setting kTiny{"tiny", {LineReader::kMinimumCapacity, 1, 1}, 1};
// Sizes that share no round factor with each other, so that read ends and buffer ends keep meeting
// at different places in the script.
const Setting kOdd{"odd", {LineReader::kMinimumCapacity + 3, 5000, 3000}, 997};

// Both outputs are returned even when the conversion fails, so a test has to look at ok as well as
// at the text.
Converted Convert(std::string_view script, const Setting& setting = kDefault) {
    MemorySource source(script, setting.chunk);
    StringSink srt;
    StringSink echo;
    Converted result;
    result.ok = ConvertScript(source, srt, echo, setting.buffers);
    result.srt = srt.Text();
    result.echo = echo.Text();
    return result;
}

struct ScriptCase {
    const char* name;
    std::string script;
    std::vector<ExpectedCue> cues;
};

// A std::string, so that M + "..." concatenates. Rows with a NUL need the s suffix on their
// literal too: a plain literal would be appended only up to its first NUL.
const std::string M(kMark);

// In the worked example [TIME 1000] opens a cue and [WAIT 2.5sec] ends it at 1000 + 2500 = 3500,
// so the later [TIME 4000] does not move that end. The second cue has no wait and ends at the next
// time, 3723004.9, cut to 3723004 ms, or 01:02:03,004. The last time line only closes "tail": a
// cue that no time line follows is not written. Out of range, -1 and nan print as zero, and 1e300
// as the largest signed 64-bit count of milliseconds.
std::vector<ScriptCase> ScriptCases() {
    return {
        {"worked example",
         M + "[TIME 1000]First cue\r\nsecond line\r\n[WAIT 2.5sec]\r\n[TIME 4000]\\NThird\r\n"
             "[TIME 3723004.9]tail\r\n[TIME 3723999]\r\n",
         {{"00:00:01,000 --> 00:00:03,500", "First cue\\Nsecond line"},
          {"00:00:04,000 --> 01:02:03,004", "Third"},
          {"01:02:03,004 --> 01:02:03,999", "tail"}}},
        {"only the mark", M, {}},
        {"empty script", "", {}},
        {"script without the mark keeps its first bytes",
         "[TIME 500]x\n[TIME 900]\n",
         {{"00:00:00,500 --> 00:00:00,900", "x"}}},
        {"an incomplete mark is text",
         "\xEF\xBB[TIME 500]x\n[TIME 600]a\n[TIME 700]",
         {{"00:00:00,600 --> 00:00:00,700", "a"}}},
        {"bytes before the first time line are dropped", "ABC[TIME 500]x\n", {}},
        {"separate lines and waits add up",
         M + "[TIME 100]\nline a\nline b\n[WAIT 1sec]\n[WAIT 0.5sec]\n[TIME 9000]\n",
         {{"00:00:00,100 --> 00:00:01,600", "\\Nline a\\Nline b"}}},
        {"a leading \\N on the time line is skipped, others stay",
         M + "[TIME 1]\\NThird\n[TIME 2]A\\NB\n[TIME 3]\\N\\Nx\n[TIME 4]\n",
         {{"00:00:00,001 --> 00:00:00,002", "Third"},
          {"00:00:00,002 --> 00:00:00,003", "A\\NB"},
          {"00:00:00,003 --> 00:00:00,004", "\\Nx"}}},
        {"a time line without a bracket has no text",
         M + "[TIME 200 no bracket\nnext\n[TIME 300]\n",
         {{"00:00:00,200 --> 00:00:00,300", "\\Nnext"}}},
        {"the text starts after the first bracket",
         M + "[TIME 200]]a]\n[TIME 300]\n",
         {{"00:00:00,200 --> 00:00:00,300", "]a]"}}},
        {"empty and CR-only lines are ignored",
         M + "[TIME 100]a\r\n\r\n\n\r\r\n\rhidden\r\nb\r\n[TIME 200]\r\n",
         {{"00:00:00,100 --> 00:00:00,200", "a\\Nb"}}},
        {"only one CR goes with the line end",
         M + "[TIME 100]a\r\r\nb\r\r\n[TIME 200]\n",
         {{"00:00:00,100 --> 00:00:00,200", "a\r\\Nb\r"}}},
        {"a wait without a number ends the cue at its start",
         M + "[TIME 300]a\n[WAIT xsec]\n[TIME 800]\n",
         {{"00:00:00,300 --> 00:00:00,300", "a"}}},
        {"an end of exactly zero counts as unset",
         M + "[TIME 0]\n[WAIT 0sec]\n[TIME 5000]\n",
         {{"00:00:00,000 --> 00:00:05,000", ""}}},
        {"what comes before the first time line is dropped",
         M + "intro\n[WAIT 9sec]\n[TIME 1000]x\n[TIME 2000]\n",
         {{"00:00:01,000 --> 00:00:02,000", "x"}}},
        {"bracketless and case-changed markers are caption lines",
         M + "[TIME 1]\n[TIME]\n[WAIT2sec]\n[time 5]\n[Wait 1sec]\n[TIME 2]\n",
         {{"00:00:00,001 --> 00:00:00,002", "\\N[TIME]\\N[WAIT2sec]\\N[time 5]\\N[Wait 1sec]"}}},
        {"the last line may lack its line end",
         M + "[TIME 1]a\n[TIME 2]",
         {{"00:00:00,001 --> 00:00:00,002", "a"}}},
        {"a line's content ends at its first NUL",
         M + "[TIME 1]ab\0cd\nxy\0z\n\0zz\nq\r\0r\n[TI\0ME 9]\n[TIME 2]"s,
         {{"00:00:00,001 --> 00:00:00,002", "ab\\Nxy\\Nq\\N[TI"}}},
        {"a NUL before the bracket leaves the text empty",
         M + "[TIME 1\0]x\n[TIME 2]"s,
         {{"00:00:00,001 --> 00:00:00,002", ""}}},
        {"times are written as they come",
         M + "[TIME 5000]a\n[TIME 1000]b\n[TIME 2000]\n",
         {{"00:00:05,000 --> 00:00:01,000", "a"}, {"00:00:01,000 --> 00:00:02,000", "b"}}},
        {"white space, signs and exponents",
         M + "[TIME \t 1500]a\n[WAIT  +2e0sec]\n[TIME 1e4]b\n[WAIT -1sec]\n[TIME 2e4]\n",
         {{"00:00:01,500 --> 00:00:03,500", "a"}, {"00:00:10,000 --> 00:00:09,000", "b"}}},
        {"times out of range print as decided",
         M + "[TIME -1]a\n[TIME 1e300]b\n[TIME nan]c\n[TIME 0x10]\n",
         {{"00:00:00,000 --> 2562047788015:12:55,807", "a"},
          {"2562047788015:12:55,807 --> 00:00:00,000", "b"},
          {"00:00:00,000 --> 00:00:00,000", "c"}}},
        {"CR-only line ends make one line", M + "[TIME 1]a\r[TIME 2]b\r[TIME 3]\r", {}},
        {"UTF-8 text passes untouched",
         M + "[TIME 1000]\xE3\x81\x93\xE3\x82\x93\xE3\x81\xAB\xE3\x81\xA1\xE3\x81\xAF\n"
             "caf\xC3\xA9 \xF0\x9F\x8E\xAC\n[TIME 2000]\n",
         {{"00:00:01,000 --> 00:00:02,000",
           "\xE3\x81\x93\xE3\x82\x93\xE3\x81\xAB\xE3\x81\xA1\xE3\x81\xAF\\Ncaf\xC3\xA9 "
           "\xF0\x9F\x8E\xAC"}}},
        {"invalid UTF-8 passes untouched",
         M + "[TIME 1]\xFF\xC3(\x80\n[TIME 2]\n",
         {{"00:00:00,001 --> 00:00:00,002", "\xFF\xC3(\x80"}}},
    };
}

// It adds nothing to the fixture; it exists so that the TEST_P bodies run once for each setting
// and read it through GetParam().
class Converter : public testing::TestWithParam<Setting> {};

// All checks are EXPECT, so one wrong script does not hide the others, and the case name tells
// them apart. Scripts that yield no cues, even the empty one, must still succeed.
TEST_P(Converter, WritesEveryScriptExactly) {
    for (const ScriptCase& c : ScriptCases()) {
        const Converted result = Convert(c.script, GetParam());
        EXPECT_TRUE(result.ok) << c.name;
        EXPECT_EQ(result.srt, SrtOf(c.cues)) << c.name;
        EXPECT_EQ(result.echo, EchoOf(c.cues)) << c.name;
    }
}

// Over-long lines: one line each, however many reads it takes, classified by its first bytes.
TEST_P(Converter, TreatsAnOverlongLineAsOneLine) {
    // Longer than the 1023 bytes of text that a cue keeps, so a line holding it must be cut.
    const std::string filler(3000, 'a');
    // The 1023-byte limit covers the joining "\N" as well: in the first case two bytes go to it
    // and 1021 are left for the letters. In the second case the time line alone fills the text, so
    // "more" adds nothing. Numbers may be split too: 6000 zeros followed by 2.5e+0 still make 2.5
    // seconds, and 1500 + 2500 gives the end at 4000.
    const struct {
        const char* name;
        std::string script;
        std::vector<ExpectedCue> cues;
    } cases[] = {
        {"no marker inside a long text line",
         M + "[TIME 1]\n" + std::string(1023, 'a') + "[TIME 7]z\n[TIME 2]\n",
         {{"00:00:00,001 --> 00:00:00,002", "\\N" + std::string(1021, 'a')}}},
        {"a long time line keeps a prefix of its text",
         M + "[TIME 1]" + filler + "\nmore\n[TIME 2]\n",
         {{"00:00:00,001 --> 00:00:00,002", std::string(1023, 'a')}}},
        {"the bracket may come late in a long time line",
         M + "[TIME 1" + std::string(9000, ' ') + "]\\Nlate text\r\n[TIME 2]\n",
         {{"00:00:00,001 --> 00:00:00,002", "late text"}}},
        {"a NUL before a late bracket",
         M + "[TIME 1" + std::string(5000, ' ') + std::string(1, '\0') + "]x\n[TIME 2]\n",
         {{"00:00:00,001 --> 00:00:00,002", ""}}},
        {"a number past the first piece",
         M + "[TIME" + std::string(9000, ' ') + "1500]late\n[WAIT " + std::string(6000, '0') +
             "2.5e+0sec]\n[TIME 0." + std::string(7000, '0') + "2e7003]\n",
         {{"00:00:01,500 --> 00:00:04,000", "late"}}},
        {"a long wait line",
         M + "[TIME 1000]a\n[WAIT 2sec]" + filler + filler + "\n[TIME 9000]\n",
         {{"00:00:01,000 --> 00:00:03,000", "a"}}},
    };
    for (const auto& c : cases) {
        const Converted result = Convert(c.script, GetParam());
        EXPECT_TRUE(result.ok) << c.name;
        EXPECT_EQ(result.srt, SrtOf(c.cues)) << c.name;
    }
}

// Wherever a piece of a long time line ends, the text after its bracket is the same: the
// bracket, a leading "\N", the text and its CR may each fall on a boundary.
TEST(ConverterPieces, TextAfterABracketOnEveryBoundary) {
    const std::size_t capacity = LineReader::kMinimumCapacity;
    // The bracket sits at offset capacity - 1 - shift of its line. With shift 0 it is the last
    // byte that fits in a capacity's worth, with shift 1 the backslash is, with shift 2 the N, and
    // from shift 3 on it is a byte of the text.
    for (std::size_t shift = 0; shift < 6; ++shift) {
        for (const bool longText : {false, true}) {
            const std::string text = longText ? std::string(1500, 'b') : std::string("short");
            // "[TIME 1" is seven bytes, so capacity - 8 - shift spaces put exactly capacity - 1 -
            // shift bytes before the bracket. The spaces follow the number and must not change it.
            const std::string line =
                "[TIME 1" + std::string(capacity - 8 - shift, ' ') + "]\\N" + text + "\r";
            const Converted result = Convert(M + line + "\n[TIME 2]\n", kTiny);
            // The skipped "\N" does not use up any of the 1023 bytes, and the CR belongs to the
            // line end, so neither shows up here.
            const std::string kept = longText ? std::string(1023, 'b') : text;
            EXPECT_EQ(result.srt, SrtOf({{"00:00:00,001 --> 00:00:00,002", kept}}))
                << "shift " << shift << (longText ? ", long text" : ", short text");
        }
    }
}

// The generator puts the setting's name in the test name, as in
// Buffers/Converter.WritesEveryScriptExactly/tiny, where GoogleTest would otherwise use an index.
INSTANTIATE_TEST_SUITE_P(Buffers, Converter, testing::Values(kDefault, kTiny, kOdd),
                         [](const testing::TestParamInfo<Setting>& row) {
                             return std::string(row.param.name);
                         });

// Where the converter and the reference first differ, for a failure message.
std::string FirstDifference(const std::string& actual, const std::string& expected) {
    // The overload with both ends is needed because the lengths may differ: if one string is a
    // prefix of the other, the search stops at the shorter end and that side of the message is
    // empty. For "abc" against "abd" the result is: at byte 2: "c" instead of "d".
    const auto diff = std::mismatch(actual.begin(), actual.end(), expected.begin(), expected.end());
    return "at byte " + std::to_string(diff.first - actual.begin()) + ": \"" +
           std::string(diff.first, actual.end()).substr(0, 120) + "\" instead of \"" +
           std::string(diff.second, expected.end()).substr(0, 120) + "\"";
}

// The reference runs once per script, and its output is held against the converter under each
// setting. A setting that alone disagrees therefore points at buffer handling rather than at the
// parsing rules.
void ExpectSameAsReference(const std::string& script, const std::string& label) {
    const test::ReferenceOutput expected = test::ReferenceConvert(script);
    for (const Setting& setting : {kDefault, kTiny, kOdd}) {
        const Converted actual = Convert(script, setting);
        EXPECT_TRUE(actual.ok) << label;
        // A plain comparison inside EXPECT_TRUE keeps GoogleTest from printing both outputs in
        // full, which can be very long here. The streamed message, and with it FirstDifference, is
        // evaluated only on failure.
        EXPECT_TRUE(actual.srt == expected.srt) << label << ", " << setting.name << ": SRT "
                                                << FirstDifference(actual.srt, expected.srt);
        EXPECT_TRUE(actual.echo == expected.echo) << label << ", " << setting.name << ": echo "
                                                  << FirstDifference(actual.echo, expected.echo);
    }
}

// Every script the suite has, from the golden files to the fuzzing seeds.
TEST(ConverterReference, AgreesOnEveryFixture) {
    // The other folders are found relative to this path: two levels up for the examples and one
    // for the fuzzing corpus. It must not end in a slash, because parent_path() would then remove
    // just the slash.
    const std::filesystem::path data(QUENDLE_TEST_DATA);
    std::vector<std::filesystem::path> scripts = {data.parent_path().parent_path() / "examples" /
                                                  "sample.txt"};
    for (const auto& folder : {data, data.parent_path() / "fuzz" / "corpus" / "script"}) {
        for (const auto& entry : std::filesystem::directory_iterator(folder)) {
            // The data folder also filters by extension, while in the corpus folder any regular
            // file counts as a script. Subfolders are not entered.
            if (entry.is_regular_file() && (folder != data || entry.path().extension() == ".txt")) {
                scripts.push_back(entry.path());
            }
        }
    }
    // Guards against a test that passes because it found next to nothing. The sample is added
    // without a look at the disk, so at least four scripts must come from the two folders.
    ASSERT_GE(scripts.size(), 5U);
    for (const auto& script : scripts) {
        ExpectSameAsReference(test::ReadWholeFile(script), script.filename().string());
    }
}

// Scripts of random pieces, with the shapes that reach the converter's edges: lines far
// longer than the buffer, lines that end just before, at and after a buffer's end, marker
// lines that start there, NUL bytes, lines of a lone CR, texts past the capacity.
TEST(ConverterReference, AgreesOnRandomScriptsForEveryBufferSetting) {
    // The NUL piece needs the s suffix, or it would be an empty string. The last piece is the
    // start of a UTF-8 sequence without its end, so invalid text occurs as well.
    const std::string pieces[] = {"[TIME ", "[WAIT ", "12", ".5",   "sec]",   "]",
                                  "\\N",    "\r",     "\n", "\r\n", "x",      "\xE3\x81\x82",
                                  "\0"s,    " ",      "e3", "-",    "\n\r\n", "\xF0\x9F"};
    // The fixed seed gives the same scripts on every run, so the round number in a failure label
    // is enough to find the script again.
    std::mt19937 random(20261222);
    for (int round = 0; round < 60; ++round) {
        std::string script = round % 2 == 0 ? M : "";
        const int count = 200 + static_cast<int>(random() % 2000);
        for (int i = 0; i < count; ++i) {
            const std::string& piece = pieces[random() % std::size(pieces)];
            switch (random() % 60) {
                case 0:  // a long run of one byte
                    // Only the first byte of the piece is repeated, so this can be a run of CRs,
                    // of NULs or of UTF-8 lead bytes that never form a character.
                    script.append(1000 + random() % 6000, piece[0]);
                    break;
                case 1: {  // a line that ends near where the tiny buffer does
                    // From three bytes below the minimum capacity to three above it, so the line
                    // end falls before, on and after the buffer's end.
                    const std::size_t end = LineReader::kMinimumCapacity - 3 + random() % 7;
                    // Ends whatever line was open, so that the run starts at the beginning of a
                    // line and its length alone decides where it ends.
                    script += '\n';
                    script.append(end, 'y');
                    script += "\n[TIME ";
                    script += std::to_string(random() % 100000);
                    script += "]z";
                    break;
                }
                default:
                    script += piece;
            }
        }
        ExpectSameAsReference(script, "round " + std::to_string(round));
        // One failing round is enough to work on; further rounds would mostly repeat the same
        // difference.
        if (HasFailure()) {
            return;
        }
    }
}

// Cues of CR LF lines, which the converter writes from the script's buffer without copying
// them first: texts of up to 20 lines (past the line ends such a text may stand for), empty
// lines, lone CRs, "\N" after the bracket, a line with a NUL, texts near and past the
// capacity, and buffers small enough that the script moves under a cue's text.
TEST(ConverterReference, AgreesOnScriptsOfCrLfCues) {
    const std::string words[] = {
        "Hello",           "", "\r", "a\rb", "\xE3\x81\x82\xE3\x81\x84", "\\N", " ", "[laughs]",
        "\xF0\x9F\x98\x80"};
    std::mt19937 random(20261224);
    for (int round = 0; round < 40; ++round) {
        std::string script = round % 3 == 0 ? M : "";
        // The steps are 0 to 4999, so times never go back but may repeat. The conversion to long
        // long below keeps std::to_string from adding decimals.
        double time = 0;
        const int cues = 50 + static_cast<int>(random() % 400);
        for (int cue = 0; cue < cues; ++cue) {
            time += static_cast<double>(random() % 5000);
            script += "[TIME " + std::to_string(static_cast<long long>(time)) + "]";
            if (random() % 4 == 0) {
                script += "\\N";
            }
            const int lines = static_cast<int>(random() % 21);
            // About one cue in ten gets 40 to 79 words on a line instead of at most five, which
            // brings texts near and past the capacity.
            const bool long_lines = random() % 10 == 0;
            for (int line = 0; line <= lines; ++line) {
                // About a third of the time lines get no words after the bracket, so their text
                // starts with the next line.
                if (line != 0 || random() % 3 != 0) {
                    const int parts = long_lines ? 40 + static_cast<int>(random() % 40)
                                                 : static_cast<int>(random() % 6);
                    for (int part = 0; part < parts; ++part) {
                        script += words[random() % std::size(words)];
                    }
                }
                if (random() % 100 == 0) {
                    script += "x\0y"s;  // the line's content ends at the NUL
                }
                // A rare bare LF breaks the run of CR LF lines within a cue, so texts with mixed
                // line ends are covered too.
                script += random() % 50 == 0 ? "\n" : "\r\n";
            }
            if (random() % 2 == 0) {
                // Waits run from 0.0 to 9.9 seconds while the next time is less than 5 seconds
                // away, so cues may end after the next one starts. The other half of the cues take
                // their end from the next time line.
                script += "[WAIT " + std::to_string(random() % 10) + "." +
                          std::to_string(random() % 10) + "sec]\r\n";
            }
        }
        ExpectSameAsReference(script, "round " + std::to_string(round));
        if (HasFailure()) {
            return;
        }
    }
}

TEST(ConverterFailures, StopsAtTheFirstFailedWriteAndKeepsWhatWasWritten) {
    std::string script = M;
    for (int i = 0; i < 5000; ++i) {
        script += "[TIME " + std::to_string(i * 1000) + "]caption " + std::to_string(i) + "\n";
    }
    // The complete output serves as the yardstick: whatever a failing run leaves behind must be a
    // prefix of it.
    const Converted full = Convert(script);
    ASSERT_TRUE(full.ok);
    // The limits make the SRT sink fail on the first byte, close to the start, and well inside an
    // output of roughly 250,000 bytes, after many writes have succeeded.
    for (const std::size_t limit : {std::size_t{0}, std::size_t{3}, std::size_t{70000}}) {
        MemorySource source(script);
        StringSink srt(limit);
        StringSink echo;
        EXPECT_FALSE(ConvertScript(source, srt, echo, {LineReader::kMinimumCapacity, 4096, 4096}))
            << "limit " << limit;
        EXPECT_EQ(srt.Text(), full.srt.substr(0, srt.Text().size()));
        EXPECT_LE(srt.Text().size(), limit);
        // The echo must fall short as well, which shows that the conversion stopped and did not
        // run on to the end of the script with only the SRT missing.
        EXPECT_LT(echo.Text().size(), full.echo.size());
    }
}

TEST(ConverterFailures, AFailingEchoChangesNothing) {
    const std::string script = M + "[TIME 1]a\n[TIME 2]b\n[TIME 3]\n";
    MemorySource source(script);
    StringSink srt;
    // This sink accepts no bytes at all. The echo is secondary: its failure must neither change
    // the return value nor cut the SRT.
    StringSink echo(0);
    EXPECT_TRUE(ConvertScript(source, srt, echo));
    EXPECT_EQ(srt.Text(), Convert(script).srt);
}

// Delivers its data correctly and then fails instead of ending. The failure is raised in the same
// call that hands out the last bytes, so a reader has to use those bytes and still notice the
// error.
class FailingSource final : public ByteSource {
public:
    // Keeps a view and no copy, so the string passed in must outlive the source.
    explicit FailingSource(std::string_view data) : m_data(data) {}
    std::size_t Read(char* buffer, std::size_t size) override {
        // Zero bytes look just like a normal end of input; only Failed() tells the two apart.
        if (m_failed) {
            return 0;
        }
        const std::size_t count = std::min(size, m_data.size());
        std::memcpy(buffer, m_data.data(), count);
        m_data.remove_prefix(count);
        // Set as soon as nothing is left, not on the next call. With empty data the first read
        // already returns 0 and reports the failure.
        m_failed = m_data.empty();
        return count;
    }
    [[nodiscard]] bool Failed() const noexcept override { return m_failed; }

private:
    std::string_view m_data;
    bool m_failed = false;
};

TEST(ConverterFailures, AReadErrorIsNotSuccess) {
    const std::string script = M + "[TIME 1]a\n[TIME 2]b\n";
    FailingSource source(script);
    StringSink srt;
    StringSink echo;
    EXPECT_FALSE(ConvertScript(source, srt, echo));
    // The cue that was complete before the error is still written. "b" is missing for the usual
    // reason, that no time line follows it, and not because of the error.
    EXPECT_EQ(srt.Text(), SrtOf({{"00:00:00,001 --> 00:00:00,002", "a"}}));
}

TEST(ConverterEcho, EachCueReachesTheEchoInOnePiece) {
    std::string script = M;
    for (int i = 0; i < 20000; ++i) {
        // Text lengths cycle from 0 to 899 bytes, so cue ends drift against any fixed buffer size.
        script += "[TIME " + std::to_string(i) + "]" +
                  std::string(static_cast<std::size_t>(i % 900), 'e') + "\n";
    }
    MemorySource source(script);
    StringSink srt;
    StringSink echo;
    ASSERT_TRUE(ConvertScript(source, srt, echo, {LineReader::kMinimumCapacity, 1, 1}));
    // Checks the content first, so that the positions examined below belong to a correct echo.
    ASSERT_EQ(echo.Text(), Convert(script).echo);
    // With a single write at the very end, the check of the write ends would pass without showing
    // anything.
    ASSERT_GT(echo.WriteEnds().size(), 10U);
    // A cue's echo is three lines; every write must end after the third line of a cue.
    std::vector<std::size_t> cueEnds;
    std::size_t lines = 0;
    // The texts consist only of the letter e, so each CR LF found is a real line end. The first
    // cue has an empty text: 3 bytes for the number line, 31 for the timing and 2 for the text put
    // its end at 36.
    for (std::size_t at = echo.Text().find("\r\n"); at != std::string::npos;
         at = echo.Text().find("\r\n", at + 2)) {
        if (++lines % 3 == 0) {
            cueEnds.push_back(at + 2);
        }
    }
    for (const std::size_t end : echo.WriteEnds()) {
        // The ends were collected in ascending order, which the binary search requires.
        EXPECT_TRUE(std::binary_search(cueEnds.begin(), cueEnds.end(), end))
            << "write ends at " << end;
    }
}

}  // namespace
}  // namespace Quendle::detail
