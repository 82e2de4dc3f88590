// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <quendle/CQuendle.h>

#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "caption/ByteStream.h"
#include "caption/LineReader.h"
#include "caption/ScriptConverter.h"

namespace Quendle {
namespace {

using detail::ConverterBuffers;
using detail::LineReader;
using test::kMark;
using test::StringSink;

const std::string M(kMark);

// A script and the file each form makes of it, written out by hand from the formats: SRT
// blocks of number LF, timing LF, text CR LF, CR LF; WebVTT cues of number LF, timing LF,
// text lines LF, LF, after "WEBVTT" and an empty line.
struct FormCase {
    const char* name;
    std::string script;
    std::string srtLines;  // LineBreaks::Srt
    std::string webVtt;
};

std::vector<FormCase> FormCases() {
    return {
        {"caption lines, CR LF",
         M + "[TIME 1000]First cue\r\nsecond line\r\n[WAIT 2.5sec]\r\n[TIME 4000]\\NThird\r\n"
             "[TIME 3723004.9]tail\r\n[TIME 3723999]\r\n",
         M + "1\n00:00:01,000 --> 00:00:03,500\nFirst cue\r\nsecond line\r\n\r\n"
             "2\n00:00:04,000 --> 01:02:03,004\nThird\r\n\r\n"
             "3\n01:02:03,004 --> 01:02:03,999\ntail\r\n\r\n",
         "WEBVTT\n\n"
         "1\n00:00:01.000 --> 00:00:03.500\nFirst cue\nsecond line\n\n"
         "2\n00:00:04.000 --> 01:02:03.004\nThird\n\n"
         "3\n01:02:03.004 --> 01:02:03.999\ntail\n\n"},
        // A "[TIME " line without text: its caption's first line is the next line.
        {"caption lines after a bare time, LF",
         M + "[TIME 100]\nline a\nline b\n[WAIT 1sec]\n[WAIT 0.5sec]\n[TIME 9000]\n",
         M + "1\n00:00:00,100 --> 00:00:01,600\nline a\r\nline b\r\n\r\n",
         "WEBVTT\n\n1\n00:00:00.100 --> 00:00:01.600\nline a\nline b\n\n"},
        {"a \\N typed into a line breaks it; empty lines are left out",
         M + "[TIME 1]A\\NB\n[TIME 2]\\N\\Nx\\N\n[TIME 3]\n",
         M + "1\n00:00:00,001 --> 00:00:00,002\nA\r\nB\r\n\r\n"
             "2\n00:00:00,002 --> 00:00:00,003\nx\r\n\r\n",
         "WEBVTT\n\n1\n00:00:00.001 --> 00:00:00.002\nA\nB\n\n"
         "2\n00:00:00.002 --> 00:00:00.003\nx\n\n"},
        {"markup characters",
         M + "[TIME 0]Tom & Jerry <i>\n-->   a > b\n[TIME 1000]&amp;\n[TIME 2000]\n",
         M + "1\n00:00:00,000 --> 00:00:01,000\nTom & Jerry <i>\r\n-->   a > b\r\n\r\n"
             "2\n00:00:01,000 --> 00:00:02,000\n&amp;\r\n\r\n",
         "WEBVTT\n\n1\n00:00:00.000 --> 00:00:01.000\nTom &amp; Jerry &lt;i&gt;\n--&gt;   a &gt; "
         "b\n\n"
         "2\n00:00:01.000 --> 00:00:02.000\n&amp;amp;\n\n"},
        {"hours as many as they need, and an empty text",
         M + "[TIME 359999999]x\n[TIME 360000000]\n[TIME 360000001.5]\n",
         M + "1\n99:59:59,999 --> 100:00:00,000\nx\r\n\r\n"
             "2\n100:00:00,000 --> 100:00:00,001\n\r\n\r\n",
         "WEBVTT\n\n1\n99:59:59.999 --> 100:00:00.000\nx\n\n"
         "2\n100:00:00.000 --> 100:00:00.001\n\n"},
        {"no cue", M + "[TIME 0]", M, "WEBVTT\n\n"},
    };
}

struct Written {
    bool ok = false;
    std::string file;
    std::string echo;
};

Written Convert(const std::string& script, const ConversionOptions& form,
                const ConverterBuffers& buffers, std::size_t chunk) {
    detail::MemorySource source(script, chunk);
    StringSink file;
    StringSink echo;
    Written written;
    written.ok = detail::ConvertScript(source, file, echo, buffers, nullptr, form);
    written.file = file.Text();
    written.echo = echo.Text();
    return written;
}

TEST(CueForm, WritesEachFormAsTheFormatAsks) {
    const ConverterBuffers tiny{LineReader::kMinimumCapacity, 1, 1};
    for (const FormCase& c : FormCases()) {
        for (const auto& [buffers, chunk] :
             {std::pair{ConverterBuffers{}, std::string::npos}, std::pair{tiny, std::size_t{1}}}) {
            ConversionOptions lines;
            lines.lineBreaks = LineBreaks::Srt;
            const Written srt = Convert(c.script, lines, buffers, chunk);
            EXPECT_TRUE(srt.ok) << c.name;
            EXPECT_EQ(srt.file, c.srtLines) << c.name;
            ConversionOptions vtt;
            vtt.format = CueFormat::WebVtt;
            // Line breaks are the format's own whatever the option says.
            vtt.lineBreaks = chunk == 1 ? LineBreaks::Separator : LineBreaks::Srt;
            const Written web = Convert(c.script, vtt, buffers, chunk);
            EXPECT_TRUE(web.ok) << c.name;
            EXPECT_EQ(web.file, c.webVtt) << c.name;
        }
    }
}

// The markup characters are found eight bytes at a time: each one at every offset of a
// line, with others near it, is escaped as a plain replacement does it.
TEST(CueForm, EscapesMarkupAtEveryOffset) {
    ConversionOptions vtt;
    vtt.format = CueFormat::WebVtt;
    const auto escaped = [](const std::string& line) {
        std::string out;
        for (const char c : line) {
            out += c == '&' ? "&amp;" : c == '<' ? "&lt;" : c == '>' ? "&gt;" : std::string(1, c);
        }
        return out;
    };
    for (const char markup : {'&', '<', '>'}) {
        for (std::size_t at = 0; at < 40; ++at) {
            for (const std::string& after :
                 {std::string(), std::string("x>y"), std::string(30, 'z')}) {
                std::string line(at, 'a');
                line += markup;
                line += after;
                std::string script = M;
                script += "[TIME 0]";
                script += line;
                script += "\n[TIME 1]\n";
                const Written web = Convert(script, vtt, {}, std::string::npos);
                EXPECT_EQ(web.file,
                          "WEBVTT\n\n1\n00:00:00.000 --> 00:00:00.001\n" + escaped(line) + "\n\n")
                    << markup << " at " << at;
            }
        }
    }
}

// The echo shows each cue as the file holds it, every line ending in CR LF, with no empty
// line between cues.
TEST(CueForm, EchoesEachCueAsTheFileHoldsIt) {
    const std::string script =
        M + "[TIME 100]\nTom & Jerry\nline b\n[TIME 3723004.9]x\n[TIME 3723999]\n";
    ConversionOptions lines;
    lines.lineBreaks = LineBreaks::Srt;
    EXPECT_EQ(Convert(script, lines, {}, std::string::npos).echo,
              "1\r\n00:00:00,100 --> 01:02:03,004\r\nTom & Jerry\r\nline b\r\n"
              "2\r\n01:02:03,004 --> 01:02:03,999\r\nx\r\n");
    ConversionOptions vtt;
    vtt.format = CueFormat::WebVtt;
    EXPECT_EQ(Convert(script, vtt, {}, std::string::npos).echo,
              "1\r\n00:00:00.100 --> 01:02:03.004\r\nTom &amp; Jerry\r\nline b\r\n"
              "2\r\n01:02:03.004 --> 01:02:03.999\r\nx\r\n");
    // The default form is the one Conv has always written.
    EXPECT_EQ(Convert(script, {}, {}, std::string::npos).echo,
              "1\r\n00:00:00,100 --> 01:02:03,004\r\n\\NTom & Jerry\\Nline b\r\n"
              "2\r\n01:02:03,004 --> 01:02:03,999\r\nx\r\n");
}

// The options reach the file through every form of Conv that takes them; the echo is left
// out when asked, and the forms without options write SRT and echo as always.
TEST(CueForm, ConvWritesTheFormTheOptionsAsk) {
    test::ScratchFolder folder;
    const std::string script = M + "[TIME 0]a\nb\n[TIME 1500]\n";
    test::WriteWholeFile(folder / "s.txt", script);
    const std::string vtt = "WEBVTT\n\n1\n00:00:00.000 --> 00:00:01.500\na\nb\n\n";
    ConversionOptions options;
    options.format = CueFormat::WebVtt;
    options.echo = false;
    CQuendle::Failure failure = CQuendle::Failure::Script;

    testing::internal::CaptureStdout();
    EXPECT_TRUE(CQuendle().Conv(folder / "s.txt", folder / "a.vtt", options, failure));
    EXPECT_TRUE(
        CQuendle().Conv((folder / "s.txt").u16string(), (folder / "b.vtt").u16string(), options));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(failure, CQuendle::Failure::None);
    EXPECT_EQ(test::ReadWholeFile(folder / "a.vtt"), vtt);
    EXPECT_EQ(test::ReadWholeFile(folder / "b.vtt"), vtt);

    options.echo = true;
    options.format = CueFormat::Srt;
    options.lineBreaks = LineBreaks::Srt;
    testing::internal::CaptureStdout();
    EXPECT_TRUE(CQuendle().Conv(folder / "s.txt", folder / "lines.srt", options, failure));
    EXPECT_TRUE(CQuendle().Conv(folder / "s.txt", folder / "plain.srt"));
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "1\r\n00:00:00,000 --> 00:00:01,500\r\na\r\nb\r\n"
              "1\r\n00:00:00,000 --> 00:00:01,500\r\na\\Nb\r\n");
    EXPECT_EQ(test::ReadWholeFile(folder / "lines.srt"),
              M + "1\n00:00:00,000 --> 00:00:01,500\na\r\nb\r\n\r\n");
    EXPECT_EQ(test::ReadWholeFile(folder / "plain.srt"),
              M + "1\n00:00:00,000 --> 00:00:01,500\na\\Nb\r\n\r\n");
    EXPECT_THROW((void)CQuendle().Conv(u"", u"x.vtt", options), std::out_of_range);

    // Through streams: echo false leaves the echo stream untouched.
    std::FILE* in = std::fopen((folder / "s.txt").string().c_str(), "rb");
    std::FILE* out = std::fopen((folder / "c.vtt").string().c_str(), "wb");
    std::FILE* echo = std::fopen((folder / "echo.txt").string().c_str(), "wb");
    ASSERT_TRUE(in && out && echo);
    ConversionReport report;
    options.format = CueFormat::WebVtt;
    options.echo = false;
    EXPECT_TRUE(CQuendle().Conv(in, out, echo, options, report, failure));
    EXPECT_EQ(report.cues, 1U);
    std::fclose(in);
    std::fclose(out);
    std::fclose(echo);
    EXPECT_EQ(test::ReadWholeFile(folder / "c.vtt"), vtt);
    EXPECT_EQ(test::ReadWholeFile(folder / "echo.txt"), "");
}

}  // namespace
}  // namespace Quendle
