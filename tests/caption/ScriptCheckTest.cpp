// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <quendle/CScriptCheck.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <filesystem>
#include <iterator>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "ScriptGenerator.h"
#include "TestSupport.h"
#include "caption/CaptionLines.h"
#include "caption/ReferenceConverter.h"
#include "caption/ScriptCheck.h"
#include "caption/ScriptConverter.h"
#include "caption/TextWidth.h"
#include "caption/Utf8.h"

namespace Quendle {
namespace {

using namespace std::string_literals;

// Runs small caption scripts through the script check and compares the findings, by rule, line and
// column, with tables written by hand. Rows of RuleCase go to ExpectCase, which gathers the
// findings through Findings and asks for one rule at one place and for others to stay silent. The
// later tests set the check's cues, figures, UTF-8 scanning and line splitting against slower
// plain loops or the standard library. Random input comes from generators with fixed seeds, so a
// failing round comes back on the next run. M is the UTF-8 byte order mark that opens the scripts;
// expected columns do not count it.
const std::string M = "\xEF\xBB\xBF";

// A finding with its rule and message copied into strings, so that nothing in the collected vector
// depends on what the callback's argument refers to once the callback has returned.
struct Found {
    std::string rule;
    CheckLevel level;
    std::uint64_t line;
    std::uint64_t column;
    std::uint64_t cue;
    std::string message;
};

// Checks a script held in memory and returns the findings in the order they were reported. Without
// rules it uses the defaults of CheckRules, so quality rules can fire too; tests that want the
// structural rules alone must pass the profile "none".
std::vector<Found> Findings(const std::string& script, const CheckRules& rules = {},
                            CheckSummary* summary = nullptr) {
    std::vector<Found> found;
    CScriptCheck().CheckBytes(
        script, rules,
        [&](const CheckFinding& f) {
            found.push_back(
                {std::string(f.rule), f.level, f.line, f.column, f.cue, std::string(f.message)});
        },
        summary);
    return found;
}

// One rule at a known place, and the rules that must not fire beside it.
struct RuleCase {
    const char* name;
    std::string script;
    const char* rule;  // null: none of `absent` fires, nothing else is asked
    // Line and column count from 1, and the column counts code points, not bytes. In the NUL case
    // below, the 8 characters of "[TIME 0]" and two characters of three bytes each come first, so
    // the NUL is at column 11, although it is the 15th byte.
    std::uint64_t line;
    std::uint64_t column;
    std::vector<const char*> absent;
    // Text the message must contain. The empty default is found in any message, so a row without
    // it asks nothing about the wording.
    const char* messagePart = "";
};

// Scripts for the rules that need no limit. A cue is closed by the next TIME line and the last
// TIME line only ends the cue before it, so most scripts close with a bare "[TIME n]". Columns
// point at the offending character: "[TIME " takes 6 columns, so a bad number is at 7, and in
// "[TIME 200 ms]" the rest after the number begins at 10.
std::vector<RuleCase> StructuralCases() {
    const std::string longA(1000, 'a');
    const std::string longB(100, 'b');
    return {
        {"lines before the first TIME",
         M + "note\n\n[WAIT 1sec]\n[TIME 0]a\n[TIME 1000]\n",
         "before-first-time",
         1,
         1,
         {},
         "2 lines"},
        {"a script that starts with TIME",
         M + "[TIME 0]a\n[TIME 1000]\n",
         nullptr,
         0,
         0,
         {"before-first-time", "last-cue-dropped", "empty-text"}},
        {"text on the last TIME line",
         M + "[TIME 0]a\n[TIME 1000]tail\n",
         "last-cue-dropped",
         2,
         1,
         {},
         "bare \"[TIME n]\""},
        {"a WAIT after the last TIME",
         M + "[TIME 0]a\n[TIME 1000]\n[WAIT 1sec]\n",
         "last-cue-dropped",
         2,
         1,
         {}},
        {"a bare terminator",
         M + "[TIME 0]a\n[TIME 1000]\n\n",
         nullptr,
         0,
         0,
         {"last-cue-dropped"}},
        {"a cue without text", M + "[TIME 0]\n[TIME 1000]\n", "empty-text", 1, 1, {}},
        {"an end before the start",
         M + "[TIME 1000]a\n[WAIT -0.5sec]\n[TIME 2000]\n",
         "end-before-start",
         1,
         1,
         {}},
        {"an end equal to the start",
         M + "[TIME 500]a\n[TIME 500]\n",
         "end-before-start",
         1,
         1,
         {}},
        {"a start before the previous",
         M + "[TIME 5000]a\n[TIME 1000]b\n[TIME 6000]\n",
         "start-before-previous",
         2,
         1,
         {}},
        {"an overlap",
         M + "[TIME 0]a\n[WAIT 3sec]\n[TIME 2000]b\n[TIME 4000]\n",
         "overlap",
         1,
         1,
         {}},
        {"a touching end",
         M + "[TIME 0]a\n[WAIT 2sec]\n[TIME 2000]b\n[TIME 4000]\n",
         nullptr,
         0,
         0,
         {"overlap", "gap-too-small", "end-before-start"}},
        {"no number after TIME", M + "[TIME abc]x\n[TIME 1000]\n", "time-not-number", 1, 7, {}},
        {"no number after WAIT",
         M + "[TIME 0]a\n[WAIT x]\n[TIME 1000]\n",
         "wait-not-number",
         2,
         7,
         {}},
        {"no bracket", M + "[TIME 200\nline\n[TIME 3000]\n", "missing-bracket", 1, 10, {}},
        {"characters before the bracket",
         M + "[TIME 200 ms]a\n[TIME 3000]\n",
         "marker-trailing",
         1,
         10,
         {}},
        {"characters before sec]",
         M + "[TIME 0]a\n[WAIT 2 sec]\n[TIME 3000]\n",
         "marker-trailing",
         2,
         8,
         {"wait-unit"}},
        {"well-formed markers",
         M + "[TIME 200]a\n[WAIT 2.5sec]\n[TIME 3000]\n",
         nullptr,
         0,
         0,
         {"marker-trailing", "missing-bracket"}},
        {"a negative time", M + "[TIME -5]a\n[TIME 1000]\n", "time-out-of-range", 1, 1, {}},
        {"a time from 2^31 ms",
         M + "[TIME 2147483648]a\n[TIME 2147483649]\n",
         "time-out-of-range",
         1,
         1,
         {}},
        {"the last time below 2^31 ms",
         M + "[TIME 2147483646]a\n[TIME 2147483647.5]\n",
         nullptr,
         0,
         0,
         {"time-out-of-range"}},
        // 1000 bytes and "\N" leave 21 of the 100 b's: 79 bytes are dropped from column 22.
        {"text past its capacity",
         M + "[TIME 0]" + longA + "\n" + longB + "\n[TIME 1000]\n",
         "text-truncated",
         2,
         22,
         {},
         "79 bytes"},
        {"a NUL byte",
         M + "[TIME 0]\xE6\x97\xA5\xE6\x9C\xAC\0cd\n[TIME 1000]\n"s,
         "nul-byte",
         1,
         11,
         {}},
        {"a line that begins with CR",
         M + "[TIME 0]a\n\rtext\n[TIME 1000]\n",
         "cr-line-dropped",
         2,
         1,
         {}},
        {"CR LF line ends",
         M + "[TIME 0]a\r\n\r\nb\r\n[TIME 1000]\r\n",
         nullptr,
         0,
         0,
         {"cr-line-dropped", "invalid-utf8"}},
        {"bytes that are not UTF-8",
         M + "[TIME 0]a\nb\xC3(\n[TIME 1000]\n",
         "invalid-utf8",
         2,
         2,
         {}},
        {"a cut character at the line end",
         M + "[TIME 0]a\nb\xE6\x97\n[TIME 1000]\n",
         "invalid-utf8",
         2,
         2,
         {}},
        // Markers typed by hand: each line below is read as caption text of cue 1.
        {"a marker in small letters",
         M + "[TIME 0]a\n[time 3000]\n[TIME 5000]\n",
         "marker-case",
         2,
         1,
         {},
         "\"[TIME 3000]\""},
        {"a marker with a capital",
         M + "[TIME 0]a\n[Time 3000]b\n[TIME 5000]\n",
         "marker-case",
         2,
         1,
         {}},
        {"a marker without its space",
         M + "[TIME 0]a\n[TIME3000]\n[TIME 5000]\n",
         "marker-case",
         2,
         1,
         {},
         "\"[TIME3000]\""},
        {"a marker with a space inside its bracket",
         M + "[TIME 0]a\n[ TIME 3000]\n[TIME 5000]\n",
         "marker-case",
         2,
         1,
         {}},
        {"a marker with a tab",
         M + "[TIME 0]a\n[TIME\t3000]\n[TIME 5000]\n",
         "marker-case",
         2,
         1,
         {}},
        {"a wait in small letters",
         M + "[TIME 0]a\n[wait 2sec]\n[TIME 5000]\n",
         "marker-case",
         2,
         1,
         {},
         "\"[WAIT 2sec]\""},
        {"a bracketed caption that is no marker",
         M + "[TIME 0]a\n[Time flies]\n[Waiting 2 hours]\n[time: 3]\n[TIME 5000]\n",
         nullptr,
         0,
         0,
         {"marker-case"}},
        {"a timecode",
         M + "[TIME 00:00:10,000]a\n[TIME 20000]\n",
         "time-timecode",
         1,
         9,
         {"marker-trailing"},
         "\"[TIME 10000]\""},
        {"a timecode with a point and hours",
         M + "[TIME 01:02:03.5]a\n[TIME 9999999]\n",
         "time-timecode",
         1,
         9,
         {"marker-trailing"},
         "read as 1 ms"},
        {"minutes and seconds",
         M + "[TIME 10:30]a\n[TIME 9999999]\n",
         "time-timecode",
         1,
         9,
         {},
         "\"[TIME 630000]\""},
        {"a colon that makes no timecode",
         M + "[TIME 100:x]a\n[TIME 9999999]\n",
         "marker-trailing",
         1,
         10,
         {"time-timecode"}},
        {"a wait in milliseconds",
         M + "[TIME 0]a\n[WAIT 2000ms]\n[TIME 9000]\n",
         "wait-unit",
         2,
         11,
         {"marker-trailing"},
         "read as 2000 seconds; 2000 ms is \"[WAIT 2sec]\""},
        {"a wait in minutes",
         M + "[TIME 0]a\n[WAIT 3min]\n[TIME 9000]\n",
         "wait-unit",
         2,
         8,
         {"marker-trailing"},
         "\"[WAIT 180sec]\""},
        {"a wait in capitals",
         M + "[TIME 0]a\n[WAIT 1.5SEC]\n[TIME 9000]\n",
         "wait-unit",
         2,
         10,
         {},
         "read as 1.5 seconds"},
        {"a wait without a unit",
         M + "[TIME 0]a\n[WAIT 2]\n[TIME 9000]\n",
         "wait-unit",
         2,
         8,
         {"marker-trailing"},
         "no unit"},
        {"UTF-8 text",
         M + "[TIME 0]caf\xC3\xA9 \xF0\x9F\x8E\xAC\n[TIME 1000]\n",
         nullptr,
         0,
         0,
         {"invalid-utf8"}},
    };
}

// Scripts on both sides of the netflix limits: 42 and 43 characters, 20 and 21 a second, 833 and
// 832 ms, 7000 and 7001 ms. ProfilesSetTheLimits also runs them with the profile "none" and
// expects no finding at all, so a row added here must break no structural rule.
std::vector<RuleCase> QualityCases() {
    // Builds one cue that starts at 0 and lasts durationMs. WAIT takes seconds, so 832 is written
    // as "0.832000". The WAIT is what sets the length: without it the cue would run on to the
    // closing TIME at 100000 ms.
    const auto cue = [](const std::string& text, int durationMs) {
        return M + "[TIME 0]" + text + "\n[WAIT " + std::to_string(durationMs / 1000.0) +
               "sec]\n[TIME 100000]\n";
    };
    return {
        {"a line of 43", cue(std::string(43, 'x'), 5000), "line-too-long", 1, 1, {}},
        {"a line of 42", cue(std::string(42, 'x'), 5000), nullptr, 0, 0, {"line-too-long"}},
        {"three lines", cue("a\\Nb\\Nc", 2000), "too-many-lines", 1, 1, {}},
        {"two lines", cue("a\\Nb", 2000), nullptr, 0, 0, {"too-many-lines"}},
        {"21 characters in a second", cue(std::string(21, 'r'), 1000), "reading-speed", 1, 1, {}},
        // Separators are not counted: 20 characters in two lines, in a second.
        {"20 characters in a second",
         cue(std::string(10, 'r') + "\\N" + std::string(10, 'r'), 1000),
         nullptr,
         0,
         0,
         {"reading-speed"}},
        {"832 ms", cue("a", 832), "too-short", 1, 1, {}},
        {"833 ms", cue("a", 833), nullptr, 0, 0, {"too-short"}},
        {"7001 ms", cue("a", 7001), "too-long", 1, 1, {}},
        {"7000 ms", cue("a", 7000), nullptr, 0, 0, {"too-long"}},
        {"a gap of 50 ms",
         M + "[TIME 0]a\n[WAIT 1sec]\n[TIME 1050]b\n[TIME 3000]\n",
         "gap-too-small",
         1,
         1,
         {}},
        {"a gap of 84 ms",
         M + "[TIME 0]a\n[WAIT 1sec]\n[TIME 1084]b\n[TIME 3000]\n",
         nullptr,
         0,
         0,
         {"gap-too-small"}},
    };
}

// Judges one row. Findings that the row does not mention are let through, so a script may set off
// further rules; a rule that must stay silent has to be listed in `absent`.
void ExpectCase(const RuleCase& c, const CheckRules& rules) {
    const std::vector<Found> found = Findings(c.script, rules);
    // Gathers what did fire, such as "overlap@1:1 ", only to make a failed expectation readable.
    std::string all;
    for (const Found& f : found) {
        all += f.rule + "@" + std::to_string(f.line) + ":" + std::to_string(f.column) + " ";
    }
    if (c.rule != nullptr) {
        // Rule, line and column must match in the same finding. The rule is a std::string, so this
        // compares characters, not the address of the literal.
        const auto hit = std::find_if(found.begin(), found.end(), [&](const Found& f) {
            return f.rule == c.rule && f.line == c.line && f.column == c.column;
        });
        EXPECT_NE(hit, found.end()) << c.name << ": no " << c.rule << " at " << c.line << ":"
                                    << c.column << "; found " << all;
        // The expectation above records a failure but lets the function go on, so the end iterator
        // has to be kept from being dereferenced here.
        if (hit != found.end()) {
            EXPECT_NE(hit->message.find(c.messagePart), std::string::npos)
                << c.name << ": " << hit->message;
            // A message has to stay on one line, whatever the script put into it.
            EXPECT_EQ(hit->message.find('\n'), std::string::npos) << c.name;
        }
    }
    // Runs for rows with a rule and for rows without one. The place does not matter here: a listed
    // rule fails the row wherever it fires.
    for (const char* rule : c.absent) {
        EXPECT_TRUE(std::none_of(found.begin(), found.end(),
                                 [&](const Found& f) { return f.rule == rule; }))
            << c.name << ": " << rule << " fired; found " << all;
    }
}

TEST(ScriptCheck, FindsEachStructuralRuleWhereItApplies) {
    for (const RuleCase& c : StructuralCases()) {
        ExpectCase(c, CheckRules::Profile("none"));
    }
}

TEST(ScriptCheck, FindsEachQualityRuleAndPassesValuesAtTheLimit) {
    for (const RuleCase& c : QualityCases()) {
        ExpectCase(c, CheckRules::Profile("netflix"));
    }
}

// The catalogue: every quality rule's limit, set alone, makes that rule and no other fire on
// a script that breaks it; the scripts are written here, apart from the catalogue, so a
// row whose name, limit or option belongs to another rule fails. The defaults of CheckRules
// are the netflix profile's.
TEST(ScriptCheck, CatalogueRowsBelongToTheirRules) {
    // A cue that starts at 1000 ms. With a wait of "1" it ends at 2000, and with `next` at "3000"
    // the next TIME line comes 1000 ms later.
    const auto cue = [](const std::string& text, const char* wait, const char* next) {
        return M + "[TIME 1000]" + text + "\n[WAIT " + wait + "sec]\n[TIME " + next + "]\n";
    };
    // For each quality rule, a limit its script breaks once that limit is set: 6 characters
    // against 3 in a line, two lines against 1, 6 characters a second against 1, 1000 ms against a
    // minimum of 2000 and a maximum of 500, and a gap of 1000 ms against 3000. The gap script
    // needs a second cue with text, hence the lines appended to it.
    const struct {
        const char* rule;
        double limit;
        std::string script;
    } breaking[] = {
        {"line-too-long", 3, cue("abcdef", "1", "5000")},
        {"too-many-lines", 1, cue("ab\ncd", "1", "5000")},
        {"reading-speed", 1, cue("abcdef", "1", "5000")},
        {"too-short", 2000, cue("ab", "1", "5000")},
        {"too-long", 500, cue("ab", "1", "5000")},
        {"gap-too-small", 3000, cue("ab", "1", "3000") + "b\n[WAIT 1sec]\n[TIME 9000]\n"},
    };
    std::size_t count = 0;
    const CheckRuleInfo* rules = CScriptCheck::Rules(count);
    std::size_t quality = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const CheckRuleInfo& row = rules[i];
        // Limit takes the same index as the array from Rules. It gives null for a row that has no
        // limit, and the quality flag must say the same.
        const CheckRuleLimit* limit = CScriptCheck::Limit(i);
        EXPECT_EQ(row.quality, limit != nullptr) << row.id;
        if (limit == nullptr) {
            continue;
        }
        ++quality;
        EXPECT_EQ(limit->size, sizeof(CheckRuleLimit)) << row.id;
        // These two stop the test instead of only recording a failure, because both pointers are
        // used further down.
        ASSERT_NE(limit->limit, nullptr) << row.id;
        ASSERT_NE(limit->option, nullptr) << row.id;
        // Looks the script up by the row's id. The std::string makes this a comparison of
        // characters; two C strings would be compared by address.
        const auto* c = std::find_if(std::begin(breaking), std::end(breaking),
                                     [&](const auto& b) { return std::string(b.rule) == row.id; });
        ASSERT_NE(c, std::end(breaking)) << "no script breaks " << row.id;
        CheckRules limits = CheckRules::Profile("none");
        // The row holds a pointer to a member of CheckRules, and "->" binds tighter than ".*", so
        // this reads limits.*(limit->limit). Starting from "none" leaves this one limit as the
        // only one set.
        limits.*limit->limit = c->limit;
        std::vector<std::string> fired;
        for (const Found& f : Findings(c->script, limits)) {
            if (f.level == CheckLevel::Warning) {
                fired.push_back(f.rule);
            }
        }
        // Comparing the whole list catches three mistakes at once: the rule stays silent, it fires
        // twice, or another rule's limit was set and a different warning appears.
        EXPECT_EQ(fired, std::vector<std::string>{row.id}) << "the limit of " << row.id;
        EXPECT_TRUE(std::string(row.summary).find(std::string("--") + limit->option) !=
                    std::string::npos)
            << row.id;
        // The row's figures must agree with the defaults of CheckRules and with both named
        // profiles. A limit changed in one of these places alone fails here.
        EXPECT_EQ(CheckRules{}.*limit->limit, limit->netflix) << row.id;
        EXPECT_EQ(CheckRules::Profile("netflix").*limit->limit, limit->netflix) << row.id;
        EXPECT_EQ(CheckRules::Profile("netflix-ja").*limit->limit, limit->netflixJa) << row.id;
    }
    // One index past the last row gives null as well.
    EXPECT_EQ(CScriptCheck::Limit(count), nullptr);
    // Each row with a limit found its script above. Equal counts then show that no script is left
    // without a row, given that ids are not repeated, which CountsFindingsAndCues tests.
    EXPECT_EQ(quality, std::size(breaking));
}

TEST(ScriptCheck, ProfilesSetTheLimits) {
    // Thirteen full-width characters fit the Japanese line, fourteen do not; 26 half-width
    // ones count as 13.
    const auto cue = [](const std::string& text) {
        return M + "[TIME 0]" + text + "\n[WAIT 6sec]\n[TIME 100000]\n";
    };
    // Thirteen characters of three bytes each, 39 bytes in all. The reading-speed test below takes
    // the first 33 bytes as 11 more characters on a second line, which makes 24 in 6 seconds
    // without a line over 13.
    std::string thirteen;
    for (int i = 0; i < 13; ++i) {
        thirteen += "\xE5\xAD\x97";  // a CJK ideograph, wide
    }
    const CheckRules ja = CheckRules::Profile("netflix-ja");
    // Asks only whether a rule fired somewhere. Several of these scripts set off another rule as
    // well: 25 wide characters in one line are too long and also too fast.
    const auto has = [](const std::vector<Found>& found, const char* rule) {
        return std::any_of(found.begin(), found.end(),
                           [&](const Found& f) { return f.rule == rule; });
    };
    EXPECT_FALSE(has(Findings(cue(thirteen), ja), "line-too-long"));
    EXPECT_TRUE(has(Findings(cue(thirteen + "\xE5\xAD\x97"), ja), "line-too-long"));
    EXPECT_FALSE(has(Findings(cue(std::string(26, 'a')), ja), "line-too-long"));
    EXPECT_TRUE(has(Findings(cue(std::string(27, 'a')), ja), "line-too-long"));
    // 24 wide characters in 6 s are 4 a second, at the limit; 25 are more.
    EXPECT_FALSE(
        has(Findings(cue(thirteen + "\\N" + thirteen.substr(0, 33)), ja), "reading-speed"));
    std::string many;
    for (int i = 0; i < 25; ++i) {
        many += "\xE5\xAD\x97";
    }
    // 25 characters in 6 seconds are about 4.17 a second, just over the limit of 4.
    EXPECT_TRUE(has(Findings(cue(many), ja), "reading-speed"));
    // none leaves only the structural rules.
    for (const RuleCase& c : QualityCases()) {
        const auto found = Findings(c.script, CheckRules::Profile("none"));
        EXPECT_TRUE(found.empty()) << c.name;
    }
    // An unknown profile name throws; it does not fall back to the defaults.
    EXPECT_THROW((void)CheckRules::Profile("broadcast"), std::invalid_argument);
    EXPECT_TRUE(detail::IsWideCodePoint(U'\u5B57'));
    EXPECT_TRUE(detail::IsWideCodePoint(U'\uFF21'));  // full-width A
    EXPECT_FALSE(detail::IsWideCodePoint(U'A'));
    EXPECT_FALSE(detail::IsWideCodePoint(U'\uFF71'));  // half-width katakana
}

// Figures in messages: reading speeds to the nearest tenth as the standard library rounds
// the same double (a tie to the even tenth), times as integers when whole and otherwise as
// the shortest decimal that reads back.
TEST(ScriptCheck, WritesFiguresAsTheStandardLibraryDoes) {
    CheckRules rules = CheckRules::Profile("none");
    // The smallest speed here, one character in about 2000 seconds, is still far above this limit,
    // so each script gives a reading-speed message to take the figure from.
    rules.maxCharsPerSecond = 1e-9;  // every cue reads too fast
    // Makes one cue from 0 to durationMs, with the next TIME line as its end, and cuts the speed
    // out of the message: " reads at " is 10 characters long and the figure runs to the next
    // space. Without a finding it returns "none", which no expected figure equals, so a silent
    // rule fails the comparison. Rewording the message means changing this search.
    const auto speedIn = [&](int width, int durationMs) {
        const std::string script = M + "[TIME 0]" +
                                   std::string(static_cast<std::size_t>(width), 'w') + "\n[TIME " +
                                   std::to_string(durationMs) + "]\n";
        for (const Found& f : Findings(script, rules)) {
            if (f.rule == "reading-speed") {
                const std::size_t at = f.message.find(" reads at ") + 10;
                return f.message.substr(at, f.message.find(' ', at) - at);
            }
        }
        return std::string("none");
    };
    const auto expected = [](int width, int durationMs) {
        char text[64];
        // The milliseconds are turned into seconds first and the width is divided by them
        // afterwards. Another order of the same arithmetic could round to a neighbouring double
        // and, close to a tie, to another tenth. 101 characters in 4000 ms are exactly 25.25,
        // written as "25.2".
        const double speed = width / (durationMs / 1000.0);
        return std::string(
            text, std::to_chars(text, text + sizeof text, speed, std::chars_format::fixed, 1).ptr);
    };
    // Exact ties (25.25, 0.125, 0.375, 2.25) and their neighbours, then a spread.
    const int pairs[][2] = {{101, 4000}, {1, 8000}, {3, 8000}, {9, 4000},
                            {1, 3000},   {2, 3},    {250, 1},  {1, 1999999}};
    for (const auto& pair : pairs) {
        EXPECT_EQ(speedIn(pair[0], pair[1]), expected(pair[0], pair[1]))
            << pair[0] << " in " << pair[1] << " ms";
    }
    std::mt19937 random(12);
    for (int round = 0; round < 400; ++round) {
        // Adding 1 keeps both values above zero: an empty cue would have no speed and a duration
        // of 0 would divide by zero.
        const int width = 1 + static_cast<int>(random() % 300);
        const int duration = 1 + static_cast<int>(random() % 20000);
        ASSERT_EQ(speedIn(width, duration), expected(width, duration))
            << width << " in " << duration << " ms";
    }
    // Times: a whole number past 2^53 and a fraction take the shortest form; -0 keeps its sign.
    const auto endOf = [&](const std::string& time) {
        // The cue starts at 5 ms and has no WAIT, so the next TIME becomes its end. The times
        // passed in lie below 5, which makes end-before-start fire with the parsed time in its
        // message, after the 9 characters of " ends at ".
        const auto found = Findings(M + "[TIME 5]a\n[TIME " + time + "]\n", rules);
        for (const Found& f : found) {
            if (f.rule == "end-before-start") {
                const std::size_t at = f.message.find(" ends at ") + 9;
                return f.message.substr(at, f.message.find(' ', at) - at);
            }
        }
        return std::string("none");
    };
    EXPECT_EQ(endOf("4"), "4");
    EXPECT_EQ(endOf("2.5"), "2.5");
    // A negative zero compares equal to zero, so only its written form shows that the sign was
    // kept.
    EXPECT_EQ(endOf("-0"), "-0");
    EXPECT_EQ(endOf("-12345678901"), "-12345678901");
    // Tells the two ways of writing apart: the shortest form that std::to_chars would choose for
    // this value is "-1e+05", one character shorter, but a whole number of this size has to be
    // written out as an integer.
    EXPECT_EQ(endOf("-100000"), "-100000");
    // This is minus 2^64, one past the largest unsigned 64-bit integer, so its digits cannot come
    // from a conversion to a 64-bit integer.
    EXPECT_EQ(endOf("-18446744073709551616"), "-18446744073709551616");
    EXPECT_EQ(endOf("-1e300"), "-1e+300");
}

TEST(ScriptCheck, CountsFindingsAndCues) {
    CheckSummary summary;
    // Three TIME lines make two cues, since the last one only ends the second. The "x" stands
    // before the first TIME and gives the warning; the cue from 0 to 100 has no text and gives the
    // error; the cue from 100 to 200 is in order.
    const auto found = Findings(M + "x\n[TIME 0]\n[TIME 100]a\n[TIME 200]\n",
                                CheckRules::Profile("none"), &summary);
    EXPECT_EQ(summary.cues, 2U);
    EXPECT_EQ(summary.errors, 1U);    // empty-text
    EXPECT_EQ(summary.warnings, 1U);  // before-first-time
    EXPECT_EQ(found.size(), 2U);
    std::size_t count = 0;
    const CheckRuleInfo* rules = CScriptCheck::Rules(count);
    std::set<std::string> ids;
    for (std::size_t i = 0; i < count; ++i) {
        ids.insert(rules[i].id);
    }
    // The set drops repeats, so equal sizes mean that no id occurs twice in the catalogue.
    EXPECT_EQ(ids.size(), count);
    // Runs both tables again with the default limits, so structural and quality rules can fire
    // together. Each id reported must be in the catalogue, so a new rule needs its row there as
    // soon as a script here sets it off.
    for (const auto& cases : {StructuralCases(), QualityCases()}) {
        for (const RuleCase& c : cases) {
            for (const Found& f : Findings(c.script)) {
                EXPECT_EQ(ids.count(f.rule), 1U) << f.rule;
                EXPECT_GE(f.line, 1U);
                EXPECT_GE(f.column, 1U);
            }
        }
    }
}

TEST(ScriptCheck, FailsOnAScriptThatCannotBeRead) {
    const test::ScratchFolder folder;
    // A successful call need not clear errno, so a value left from earlier could pass for the one
    // expected. It is set to 0 before each call whose error is examined.
    errno = 0;
    EXPECT_FALSE(CScriptCheck().Check(folder / "missing.txt", {}, {}));
    EXPECT_EQ(errno, ENOENT);
    errno = 0;
    EXPECT_FALSE(CScriptCheck().Check(folder.Path(), {}, {}));
    // Opening or reading a folder fails with different codes on different platforms, so only a
    // code other than 0 is asked for.
    EXPECT_NE(errno, 0);
    // An empty path is treated as a wrong argument and throws, unlike a path that names nothing,
    // which returns false with errno set.
    EXPECT_THROW((void)CScriptCheck().Check(std::filesystem::path(), {}, {}), std::out_of_range);
    test::WriteWholeFile(folder / "s.txt", M + "[TIME 0]\n[TIME 1]\n");
    CheckSummary summary;
    // Passes the path as a UTF-16 string where the calls above pass a filesystem path. The result
    // is true although the script has an error: it says that the script could be read, and the
    // summary says what was found, even with no callback given.
    EXPECT_TRUE(CScriptCheck().Check(u"" + (folder / "s.txt").u16string(), {}, {}, &summary));
    EXPECT_EQ(summary.errors, 1U);
}

// The cues the check judges, written as the conversion writes them, are the conversion's
// bytes: the check reads every script as Conv does.
std::string SrtOfCheckedCues(const std::string& script) {
    // The conversion writes the byte order mark first, so the string to compare with it has to
    // start the same way.
    std::string srt = M;
    const detail::CheckedCueHandler onCue = [&](std::uint64_t number, const detail::_SRT& cue,
                                                std::size_t textLength) {
        char timing[detail::kTimingLineCapacity];
        // The line ends are mixed on purpose, as in the reference converter: a bare LF after the
        // number and after the timing, two CR LF after the text. FormatTimingLine fills the buffer
        // and returns its length before the string constructor reads it. The text is taken by its
        // length, so a NUL behind it plays no part.
        srt += std::to_string(number) + "\n" +
               std::string(timing, detail::FormatTimingLine(cue.startTime, cue.endTime, timing)) +
               "\n" + std::string(cue.text, textLength) + "\r\n\r\n";
    };
    test::MemorySource source(script);
    detail::CheckScript(source, {}, {}, nullptr, &onCue);
    return srt;
}

// Runs the real conversion from memory to memory. ConvertScript also needs somewhere to write the
// echo; it is collected and dropped, since only the SRT bytes are compared.
std::string ConvertedSrt(const std::string& script) {
    test::MemorySource source(script);
    test::StringSink srt;
    test::StringSink echo;
    detail::ConvertScript(source, srt, echo);
    return srt.Text();
}

TEST(ScriptCheck, SeesTheCuesTheConversionWrites) {
    const std::filesystem::path data(QUENDLE_TEST_DATA);
    std::vector<std::string> scripts = {
        test::ReadWholeFile(data.parent_path().parent_path() / "examples" / "sample.txt")};
    for (const auto& folder : {data, data.parent_path() / "fuzz" / "corpus" / "script"}) {
        for (const auto& entry : std::filesystem::directory_iterator(folder)) {
            // From the data folder only the .txt files are scripts; from the fuzz corpus each
            // regular file is taken, whatever its extension. The order in which a folder is listed
            // is unspecified, so the script number in a failure may mean another file on another
            // machine.
            if (entry.is_regular_file() && (folder != data || entry.path().extension() == ".txt")) {
                scripts.push_back(test::ReadWholeFile(entry.path()));
            }
        }
    }
    std::string generated = bench::ScriptGenerator::kByteOrderMark;
    bench::ScriptGenerator generator;
    // Adds cues until the script reaches 2 MiB (2097152 bytes), so that one input is far longer
    // than the handwritten ones.
    while (generated.size() < (std::size_t{2} << 20)) {
        generator.AppendCue(generated);
    }
    generator.AppendEnd(generated);
    scripts.push_back(generated);
    std::mt19937 random(12);
    // Fragments that join into whole, broken and nested markers. "\0"s needs its suffix: a plain
    // "\0" would be read as a C string and give an empty piece instead of a NUL byte.
    const std::string pieces[] = {"[TIME ",       "[WAIT ", "7",  ".5", "sec]", "]",
                                  "\\N",          "\r",     "\n", "x",  "\0"s,  " ",
                                  "\xE3\x81\x82", "\xFF"};
    for (int round = 0; round < 30; ++round) {
        std::string script = M;
        for (int i = 0; i < 3000; ++i) {
            // About one piece in 80 is a run of 1200 bytes, longer than the 1023 that a cue's text
            // holds, so truncation comes up many times in a script of 3000 pieces.
            script +=
                random() % 80 == 0 ? std::string(1200, 'w') : pieces[random() % std::size(pieces)];
        }
        scripts.push_back(script);
    }
    for (std::size_t i = 0; i < scripts.size(); ++i) {
        const std::string converted = ConvertedSrt(scripts[i]);
        // The conversion is compared with the reference first and the check with the conversion
        // second. A failure in the first line therefore concerns the conversion, and one in the
        // second concerns the check.
        ASSERT_EQ(converted, test::ReferenceConvert(scripts[i]).srt) << "script " << i;
        ASSERT_EQ(SrtOfCheckedCues(scripts[i]), converted) << "script " << i;
    }
}

// Where the first sequence that breaks UTF-8 starts, by the table of well-formed sequences,
// and the byte that shows it; kCut when the text ends inside a character.
constexpr std::size_t kNone = std::string::npos;
// One below npos, so it equals neither kNone nor any index into a text. Callers must test for both
// values before they use the result as a position.
constexpr std::size_t kCut = std::string::npos - 1;
struct Break {
    std::size_t start;
    // For a byte that cannot start a character this equals `start`; otherwise it lies 1 to 3 bytes
    // later. In "b\xC3(" the sequence starts at 1, but only the "(" at 2 proves it broken. The
    // validator test needs the difference when its input is cut between the two.
    std::size_t shownAt;
};
// Walks from character to character: the first byte gives the length and the range of the second
// byte, and the remaining bytes must lie in 80 to BF. An empty text is well-formed and gives
// kNone.
Break FirstBreak(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        const auto b = static_cast<unsigned char>(text[i]);
        std::size_t length = 0;
        unsigned low = 0x80;
        unsigned high = 0xBF;
        if (b < 0x80) {
            length = 1;
        } else if (b >= 0xC2 && b <= 0xDF) {
            length = 2;
        } else if (b >= 0xE0 && b <= 0xEF) {
            length = 3;
            // Lower second bytes after E0 would spell a code point that fits in two bytes, which
            // UTF-8 forbids.
            low = b == 0xE0 ? 0xA0 : 0x80;
            // After ED, second bytes from A0 up would encode the surrogates U+D800 to U+DFFF,
            // which are not characters.
            high = b == 0xED ? 0x9F : 0xBF;
        } else if (b >= 0xF0 && b <= 0xF4) {
            length = 4;
            // F0 needs a second byte of at least 90, since less would fit in three bytes. F4 may
            // go no higher than 8F, which ends the range at U+10FFFF.
            low = b == 0xF0 ? 0x90 : 0x80;
            high = b == 0xF4 ? 0x8F : 0xBF;
        } else {
            // A continuation byte without a start, C0 and C1, and F5 to FF: none of them can begin
            // a character, so the byte itself is the proof.
            return {i, i};
        }
        for (std::size_t k = 1; k < length; ++k) {
            // Tested byte by byte inside the loop, so a wrong byte that is present counts as a
            // break even if the text also ends too early for the full length. The start of the cut
            // character is not returned, so a caller that needs it has to search back from the
            // end.
            if (i + k >= text.size()) {
                return {kCut, kCut};
            }
            const auto c = static_cast<unsigned char>(text[i + k]);
            if (c < (k == 1 ? low : 0x80) || c > (k == 1 ? high : 0xBF)) {
                return {i, i + k};
            }
        }
        i += length;
    }
    return {kNone, kNone};
}

// Bytes that are not UTF-8, scattered over a script of several buffer fills: each caption
// line with such bytes gets one finding, at the code point where they start (or where the
// character that the line's end cuts starts), and no other line gets one.
TEST(ScriptCheck, FindsEveryLineWithBytesThatAreNotUtf8) {
    const std::string words[] = {"word ", "\xE5\xAD\x97", "\xC3\xA9",    "\xF0\x9F\x8E\xAC",
                                 "and ",  "\xED\x9F\xBF", "\xE0\xA0\x80"};
    // The two bytes "\xE5\xAD" are a break when a word follows and a cut character when they end
    // the line. The expected place is therefore taken from FirstBreak on the finished line, not
    // from the moment of insertion.
    const std::string breaks[] = {"\xFF", "\xC0\xAF", "\xE5\xAD", "\xED\xA0\x80", "\x80"};
    // Counts the bytes that do not continue a character, as the column does. A stray byte such as
    // FF counts as one, a stray 80 as none.
    const auto codePoints = [](std::string_view text) {
        return static_cast<std::uint64_t>(std::count_if(text.begin(), text.end(), [](char c) {
            return (static_cast<unsigned char>(c) & 0xC0U) != 0x80U;
        }));
    };
    std::mt19937 random(21);
    std::string script = M;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> expected;  // line, column
    std::uint64_t line = 0;
    for (std::uint64_t time = 0; script.size() < (std::size_t{3} << 20); time += 1000) {
        const int lines = 1 + static_cast<int>(random() % 3);
        for (int i = 0; i < lines; ++i) {
            // The first line of a cue carries the marker, the others an "x". The prefix belongs to
            // the line, so it is counted when the expected column is worked out.
            std::string prefix = i == 0 ? "[TIME " + std::to_string(time) + "]" : "x";
            std::string text;
            // Up to three lines of about 900 bytes can exceed what one cue's text holds. Lines
            // whose text no longer fits are still expected to be reported.
            const std::size_t length = 5 + random() % 900;
            while (text.size() < length) {
                text += words[random() % std::size(words)];
                if (random() % 400 == 0) {
                    text += breaks[random() % std::size(breaks)];
                }
            }
            if (random() % 50 == 0) {
                text += "\xE5\xAD";  // cut by the line's end
            }
            ++line;
            const Break found = FirstBreak(text);
            if (found.start != kNone) {
                std::size_t at = found.start;
                if (found.start == kCut) {
                    at = text.size();
                    // Steps back over the continuation bytes at the end, and the decrement after
                    // the loop moves onto the byte that starts the cut character. With "\xE5\xAD"
                    // last in a text of n bytes, `at` goes from n to n - 1 and then to n - 2.
                    while (at != 0 && (static_cast<unsigned char>(text[at - 1]) & 0xC0U) == 0x80U) {
                        --at;
                    }
                    --at;
                }
                expected.emplace_back(line, codePoints(prefix + text.substr(0, at)) + 1);
            }
            script += prefix + text + "\n";
        }
    }
    script += "[TIME 99999999]\n";
    std::vector<std::pair<std::uint64_t, std::uint64_t>> reported;
    for (const Found& f : Findings(script, CheckRules::Profile("none"))) {
        if (f.rule == "invalid-utf8") {
            reported.emplace_back(f.line, f.column);
        }
    }
    // Makes sure that the random script holds enough broken lines for the comparison to mean
    // something; two empty lists would be equal too.
    ASSERT_GT(expected.size(), 50U);
    EXPECT_EQ(reported, expected);
}

// Well-formed characters of every length, at the edges of the narrower second bytes too;
// and sequences that break UTF-8, each in a way of its own.
const std::string kWellFormedPieces[] = {"a",
                                         " ",
                                         "0123456789abcdef",
                                         "\xC3\xA9",
                                         "\xE5\xAD\x97",
                                         "\xF0\x9F\x8E\xAC",
                                         "\xED\x9F\xBF",
                                         "\xE0\xA0\x80",
                                         "\xF4\x8F\xBF\xBF",
                                         "\xEF\xBF\xBF",
                                         "\xC2\x80"};
// Not each entry is broken in every setting: "\xC3", "\xE5\xAD" and "\xF0\x9F\x8E" are only cut at
// the end of a text, and "\xC3" followed by the piece "\x80" forms a valid character. Tests that
// mix these pieces must ask FirstBreak for the truth.
const std::string kBrokenPieces[] = {"\x80",
                                     "\xBF",
                                     "\xC0\xAF",
                                     "\xC1\xBF",
                                     "\xED\xA0\x80",
                                     "\xE0\x9F\xBF",
                                     "\xF0\x8F\xBF\xBF",
                                     "\xF4\x90\x80\x80",
                                     "\xF5\x80\x80\x80",
                                     "\xF8\x88\x80\x80",
                                     "\xFF",
                                     "\xE5\xAD",
                                     "\xF0\x9F\x8E",
                                     "\xC3",
                                     "\xE5\xAD\x97\x97",
                                     "\xC3\xA9\x80",
                                     "\xED\xBF\xBF",
                                     "\xE0\x80\x80",
                                     "\xF4\xA0\x80\x80",
                                     "\xF4\xBF\xBF\xBF",
                                     "\xF7\xBF\xBF\xBF",
                                     "\xC1\x80",
                                     "\xFE",
                                     "\xF0\x9F\x8E\xAC\x80",
                                     "\xE5\x41"};

// The word-at-a-time count and the validator's fast paths against plain byte loops, on
// random mixtures of ASCII, well-formed characters of every length and broken bytes.
TEST(Utf8, CountsAndValidatesAsPlainLoopsDo) {
    std::vector<std::string> pieces(std::begin(kWellFormedPieces), std::end(kWellFormedPieces));
    pieces.insert(pieces.end(), std::begin(kBrokenPieces), std::end(kBrokenPieces));
    // Feeds the text in two parts, the first `cut` bytes long, and compares each answer with
    // FirstBreak. The ASSERT macros return from this lambda only, so later rounds still run after
    // a failure.
    const auto expectSame = [&](const std::string& text, std::size_t cut, int round) {
        std::uint64_t points = 0;
        for (const char c : text) {
            points += (static_cast<unsigned char>(c) & 0xC0U) == 0x80U ? 0 : 1;
        }
        ASSERT_EQ(detail::CountCodePoints(text.data(), text.size()), points) << round;
        const Break expected = FirstBreak(text);
        detail::Utf8Validator validator;
        const std::size_t first = validator.Feed(text.data(), cut);
        // The first part can report a break only if the byte that shows it lies before the cut.
        // For "ab\xC3(" cut at 3, the first part ends in what may still become a character, so it
        // has to count as valid.
        if (expected.start != kNone && expected.start != kCut && expected.shownAt < cut) {
            EXPECT_EQ(first, expected.start) << round;
            return;
        }
        ASSERT_EQ(first, detail::Utf8Validator::kValid) << round;
        const std::size_t second = validator.Feed(text.data() + cut, text.size() - cut);
        if (expected.start == kNone || expected.start == kCut) {
            EXPECT_EQ(second, detail::Utf8Validator::kValid) << round;
            // Valid so far is not the same as complete: Unfinished has to tell a text that ends
            // inside a character from one that ends after it.
            EXPECT_EQ(validator.Unfinished(), expected.start == kCut) << round;
        } else {
            // Positions are relative to the part just fed. A sequence that began before the cut
            // cannot be expressed that way and is reported as 0: "ab\xC3(" cut at 3 gives 0, while
            // cut at 1 it gives 2 - 1 = 1.
            EXPECT_EQ(second, expected.start < cut ? 0 : expected.start - cut) << round;
        }
    };
    std::mt19937 random(8);
    for (int round = 0; round < 6000; ++round) {
        std::string text;
        const int count = static_cast<int>(random() % 60);
        for (int i = 0; i < count; ++i) {
            const std::size_t pick = random() % pieces.size();
            // Two in three well-formed.
            text += round % 3 == 0 ? pieces[pick] : pieces[pick % std::size(kWellFormedPieces)];
        }
        // Whole, and in two pieces cut anywhere: the validator carries a cut character over.
        expectSame(text, round % 2 == 0 ? text.size() : random() % (text.size() + 1), round);
    }
    // Every piece at every place around the ends of the first two 16-byte blocks, followed
    // by ASCII, by a character of three bytes, or by nothing.
    int round = 0;
    for (const std::string& piece : pieces) {
        for (std::size_t at = 0; at < 36; ++at) {
            for (const char* after : {"yz0123456789abcdefgh", "\xE5\xAD\x97 and more text", ""}) {
                const std::string text = std::string(at, 'x') + piece + after;
                // Counts down from 0, so negative numbers in a failure point to this systematic
                // part and the others to a random round.
                expectSame(text, text.size(), --round);
            }
        }
    }
}

// The bulk skips, 16 and 32 bytes at a time and as the check chooses, against the plain
// loop: what they skip is well-formed and ends where a character does; they stop no more
// than a block (and a character cut by its start) before the first byte that shows a
// break, and go to the end of well-formed text.
TEST(Utf8, BulkSkipsStopWhereThePlainLoopFindsABreak) {
    struct Skip {
        const char* name;
        // Takes the text, the index to start from and the size, and returns the index at which it
        // stopped.
        std::size_t (*skip)(const char*, std::size_t, std::size_t) noexcept;
        std::size_t block;  // bytes judged at a time
        bool toTheEnd;      // judges the last bytes that fill no block too (from 16 bytes on)
    };
    std::vector<Skip> skips = {{"sse2", detail::SkipWellFormedSse2, 16, true},
                               {"widest", detail::SkipWellFormed, 32, true}};
#if defined(QUENDLE_HAVE_AVX2_DISPATCH)
    // The function uses AVX2 instructions, which a processor without them cannot execute, so it
    // joins the list only after this test at run time.
    if (detail::HaveAvx2()) {
        skips.push_back({"avx2", detail::SkipWellFormedAvx2, 32, false});
    }
#endif
#if !defined(QUENDLE_HAVE_SSE2)
    GTEST_SKIP() << "no vector compares: the bulk skips move nowhere";
#endif
    const auto expectSound = [&](const std::string& text, const std::string& label) {
        const Break found = FirstBreak(text);
        for (const Skip& s : skips) {
            const std::size_t stop = s.skip(text.data(), 0, text.size());
            ASSERT_LE(stop, text.size()) << s.name << ' ' << label;
            // Asking for kNone also rules out kCut, so the skipped part must be well-formed and
            // end between two characters.
            EXPECT_EQ(FirstBreak(std::string_view(text).substr(0, stop)).start, kNone)
                << s.name << ' ' << label << ": stopped at " << stop;
            const std::size_t shown =
                found.start == kNone || found.start == kCut ? text.size() : found.shownAt;
            // How far short of the break a skip may stop: one block, 3 bytes for a character of
            // four that the block's start cuts, and one more block for a skip that leaves the last
            // bytes alone. That is 19 for sse2, 35 for widest and 67 for avx2.
            const std::size_t slack = s.block + 3 + (s.toTheEnd ? 0 : s.block);
            // Written as a sum because subtracting unsigned values could wrap around. For sse2 and
            // a break shown at byte 40, a stop at 22 passes (41 is more than 40) and one at 21
            // does not.
            EXPECT_GT(stop + slack, shown) << s.name << ' ' << label << ": stopped at " << stop;
            if (found.start == kNone && s.toTheEnd && text.size() >= 16) {
                EXPECT_EQ(stop, text.size()) << s.name << ' ' << label;
            }
        }
    };
    std::mt19937 random(32);
    for (int round = 0; round < 3000; ++round) {
        std::string text;
        const int count = static_cast<int>(random() % 200);
        for (int i = 0; i < count; ++i) {
            // Broken pieces come only in even rounds, about one in 64. The odd rounds are wholly
            // well-formed and so reach the test for skipping to the very end.
            text += random() % 64 == 0 && round % 2 == 0
                        ? kBrokenPieces[random() % std::size(kBrokenPieces)]
                        : kWellFormedPieces[random() % std::size(kWellFormedPieces)];
        }
        expectSound(text, "round " + std::to_string(round));
    }
    // Every broken sequence at every place around the ends of the first blocks, after ASCII
    // or after characters of three bytes, and followed by well-formed text.
    std::string filler;
    // Goes through the well-formed pieces in turn, 233 bytes in all, which is enough to fill
    // several 32-byte blocks before or after the broken piece.
    for (int i = 0; i < 60; ++i) {
        filler += kWellFormedPieces[static_cast<std::size_t>(i) % std::size(kWellFormedPieces)];
    }
    for (const std::string& piece : kBrokenPieces) {
        for (std::size_t at = 0; at < 140; ++at) {
            for (const bool wide : {false, true}) {
                std::string before;
                while (before.size() < at) {
                    // Fills exactly `at` bytes: characters of three bytes while three still fit,
                    // then "x". For 5 that is one such character and two "x".
                    before += wide && at - before.size() >= 3 ? "\xE5\xAD\x97" : "x";
                }
                const std::string place = std::to_string(at);
                std::string text = before;
                // Both appends change `text` itself, so it is set back to `before` ahead of the
                // second case. There the piece comes last, where an incomplete one counts as cut
                // and not as broken.
                expectSound((text += piece) += filler, "at " + place);
                text = before;
                expectSound((text += filler) += piece, "after filler, at " + place);
            }
        }
    }
}

// The caption lines of a cue's text, split and counted in one pass over the record, against
// a plain loop: the same lines, the same widths, whatever bytes lie in the record past the
// text, with separators, stray backslashes and characters at every place around the blocks.
TEST(CaptionLines, SplitAndCountAsAPlainLoopDoes) {
    // Gives the width of each line in code points. The last line is added after the loop even if
    // it is empty, so "" gives one line of 0 and "a\N" gives 1 and 0. In two backslashes followed
    // by N, the first backslash is text and counts as 1, and the second one splits.
    const auto plain = [](std::string_view text) {
        std::vector<double> widths;
        double width = 0;
        for (std::size_t i = 0; i < text.size(); ++i) {
            if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] == 'N') {
                widths.push_back(width);
                width = 0;
                ++i;
            } else if ((static_cast<unsigned char>(text[i]) & 0xC0U) != 0x80U) {
                ++width;
            }
        }
        widths.push_back(width);
        return widths;
    };
    const auto split = [](const detail::_SRT& cue, std::size_t size, bool eastAsian) {
        std::vector<double> widths;
        detail::ForEachCaptionLine(cue, size, eastAsian,
                                   [&](double width) { widths.push_back(width); });
        return widths;
    };
    const std::string pieces[] = {
        "a",    "\\",   "N", "\\N", "\\\\N", "\xC3\xA9", "\xE5\xAD\x97", "\xF0\x9F\x8E\xAC",
        "\x80", "\xFF", " "};
    std::mt19937 random(16);
    const auto expectSame = [&](const std::string& text, const std::string& label) {
        // The copy below writes into the fixed array of the record, so a text that is too long has
        // to stop here.
        ASSERT_LE(text.size(), detail::kTextCapacity);
        detail::_SRT cue;
        // The filling includes backslashes and N's on purpose: a split that took bytes past the
        // text into account would find separators that are not there.
        for (char& c : cue.text) {  // what an earlier, longer text left behind
            c = pieces[random() % std::size(pieces)][0];
        }
        std::copy(text.begin(), text.end(), cue.text);
        EXPECT_EQ(split(cue, text.size(), false), plain(text)) << label;
        std::vector<double> general;
        detail::ForEachCaptionLineGenerally(text, false, [&](double w) { general.push_back(w); });
        EXPECT_EQ(general, plain(text)) << label;
        // East Asian widths take the general loop: the same lines.
        EXPECT_EQ(split(cue, text.size(), true).size(), plain(text).size()) << label;
    };
    for (int round = 0; round < 3000; ++round) {
        std::string text;
        const std::size_t target = random() % (detail::kTextCapacity + 1);
        while (text.size() < target) {
            text += pieces[random() % std::size(pieces)];
        }
        // The cut at the capacity may fall inside a character or between a backslash and its N, so
        // full texts with a broken end are covered as well.
        text.resize(std::min(text.size(), detail::kTextCapacity));
        expectSame(text, "round " + std::to_string(round));
    }
    for (std::size_t at = 0; at < 40; ++at) {
        for (const char* tail : {"\\N", "\\Nb", "\\", "\xE5\xAD\x97\\N\xE5\xAD\x97", ""}) {
            std::string text(at, 'x');
            expectSame(text += tail, "at " + std::to_string(at) + " " + tail);
        }
    }
    // The separator takes the last two bytes of the capacity, so the split must still report an
    // empty line after it, with nothing left in the text to read.
    expectSame(std::string(detail::kTextCapacity - 2, 'x') + "\\N", "full, a separator last");
}

}  // namespace
}  // namespace Quendle
