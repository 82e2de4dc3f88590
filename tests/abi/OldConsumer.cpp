// SPDX-License-Identifier: MIT
// A program of the first 1.1.0 release: compiled with the headers of that release (beside
// this file, in include-1.1.0) and run against the library of this build. Every call here
// is one that 1.1.0 offered; were a struct it shares with the library laid out differently
// now, the rules would be read at the wrong stride, the findings' fields from the wrong
// places. Arguments: the version the library is to report, a folder for its files, and the
// worked example's script and SRT file.

#include <quendle/CQuendle.h>
#include <quendle/CScriptCheck.h>
#include <quendle/Version.h>
#include <quendle/quendle.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace {

int g_failures = 0;

void Expect(bool ok, const std::string& what) {
    if (!ok) {
        std::fprintf(stderr, "FAILED: %s\n", what.c_str());
        ++g_failures;
    }
}

std::string ReadFile(const std::filesystem::path& name) {
    std::ifstream in(name, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The rules of 1.1.0, with their levels and whether a profile sets their limit (its
// README's table). A later version may list more.
struct KnownRule {
    const char* id;
    Quendle::CheckLevel level;
    bool quality;
};
constexpr Quendle::CheckLevel kE = Quendle::CheckLevel::Error;
constexpr Quendle::CheckLevel kW = Quendle::CheckLevel::Warning;
constexpr KnownRule kRules110[] = {
    {"before-first-time", kW, false},
    {"last-cue-dropped", kE, false},
    {"no-cue", kE, false},
    {"empty-text", kE, false},
    {"end-before-start", kE, false},
    {"start-before-previous", kW, false},
    {"overlap", kW, false},
    {"time-not-number", kE, false},
    {"wait-not-number", kE, false},
    {"missing-bracket", kE, false},
    {"marker-trailing", kW, false},
    {"time-out-of-range", kE, false},
    {"text-truncated", kE, false},
    {"nul-byte", kE, false},
    {"cr-line-dropped", kW, false},
    {"invalid-utf8", kE, false},
    {"line-too-long", kW, true},
    {"too-many-lines", kW, true},
    {"reading-speed", kW, true},
    {"too-short", kW, true},
    {"too-long", kW, true},
    {"gap-too-small", kW, true},
};

void ListRules() {
    std::size_t count = 0;
    const Quendle::CheckRuleInfo* rules = Quendle::CScriptCheck::Rules(count);
    Expect(count >= std::size(kRules110), "at least the 22 rules of 1.1.0");
    for (const KnownRule& known : kRules110) {
        std::size_t found = 0;
        for (std::size_t i = 0; i < count; ++i) {
            if (rules[i].id == nullptr || std::strcmp(rules[i].id, known.id) != 0) {
                continue;
            }
            ++found;
            const std::string id = known.id;
            Expect(rules[i].level == known.level, "the level of " + id);
            Expect(rules[i].quality == known.quality, "whether " + id + " is a quality rule");
            Expect(rules[i].summary != nullptr && std::strlen(rules[i].summary) > 10,
                   "the summary of " + id);
        }
        Expect(found == 1, std::string("the rule ") + known.id + " listed once");
    }
    // Structural rules first, as 1.1.0 promised.
    for (std::size_t i = 1; i < count; ++i) {
        Expect(!rules[i - 1].quality || rules[i].quality, "the quality rules after the others");
    }
}

// A script whose findings follow from the rules' descriptions: the first cue has no text
// (empty-text, line 1, cue 1), the marker of line 3 has characters before its "]"
// (marker-trailing at the "x", code point 11), and the last "[TIME " line's cue is never
// written although it has text (last-cue-dropped, line 5).
constexpr std::string_view kScript =
    "[TIME 1000]\n"
    "[WAIT 2sec]\n"
    "[TIME 4000x]caption\n"
    "[WAIT 2sec]\n"
    "[TIME 9000]left over\n";

struct Seen {
    std::string rule;
    int level;
    std::uint64_t line;
    std::uint64_t column;
    std::uint64_t cue;
};

void CheckThroughCpp() {
    std::vector<Seen> seen;
    Quendle::CheckSummary summary;
    Quendle::CScriptCheck().CheckBytes(
        kScript, Quendle::CheckRules::Profile("none"),
        [&](const Quendle::CheckFinding& f) {
            seen.push_back(
                {std::string(f.rule), static_cast<int>(f.level), f.line, f.column, f.cue});
        },
        &summary);
    Expect(summary.cues == 2, "C++: 2 cues written, not " + std::to_string(summary.cues));
    const std::vector<std::string> expected = {"empty-text", "marker-trailing", "last-cue-dropped"};
    Expect(seen.size() == expected.size(), "C++: 3 findings, not " + std::to_string(seen.size()));
    for (const Seen& s : seen) {
        if (s.rule == "empty-text") {
            Expect(s.line == 1 && s.cue == 1 && s.level == 0, "C++: empty-text at line 1, cue 1");
        } else if (s.rule == "marker-trailing") {
            Expect(s.line == 3 && s.column == 11 && s.level == 1,
                   "C++: marker-trailing at 3:11, not " + std::to_string(s.line) + ":" +
                       std::to_string(s.column));
        } else if (s.rule == "last-cue-dropped") {
            Expect(s.line == 5 && s.level == 0, "C++: last-cue-dropped at line 5");
        } else {
            Expect(false, "C++: an unexpected finding " + s.rule);
        }
    }
}

void CheckThroughC(const std::filesystem::path& folder) {
    const std::filesystem::path script = folder / "check.txt";
    std::ofstream(script, std::ios::binary) << kScript;
    std::vector<Seen> seen;
    quendle_check_rules rules{};
    rules.size = sizeof rules;
    Expect(quendle_check_rules_profile(&rules, "none") == QUENDLE_OK, "C: the profile none");
    std::uint64_t cues = 0;
    const int read = quendle_check_utf8(
        script.string().c_str(), &rules,
        [](const quendle_check_finding* f, void* user) {
            static_cast<std::vector<Seen>*>(user)->push_back(
                {f->rule, f->level, f->line, f->column, f->cue});
            // The message is a whole line of text.
            Expect(f->message != nullptr && std::strchr(f->message, '\n') == nullptr &&
                       std::strlen(f->message) > 5,
                   "C: the message of a finding");
        },
        &seen, &cues);
    Expect(read == 1, "C: the script read to its end");
    Expect(cues == 2, "C: 2 cues written");
    Expect(seen.size() == 3, "C: 3 findings, not " + std::to_string(seen.size()));
    for (const Seen& s : seen) {
        if (s.rule == "marker-trailing") {
            Expect(s.line == 3 && s.column == 11 && s.level == QUENDLE_CHECK_WARNING,
                   "C: marker-trailing at 3:11");
        } else if (s.rule == "empty-text") {
            Expect(s.line == 1 && s.cue == 1 && s.level == QUENDLE_CHECK_ERROR,
                   "C: empty-text at line 1, cue 1");
        }
    }
}

void Convert(const std::filesystem::path& folder, const std::filesystem::path& script,
             const std::filesystem::path& srt) {
    const std::filesystem::path cpp = folder / "cpp.srt";
    const std::filesystem::path c = folder / "c.srt";
    Expect(Quendle::CQuendle().Conv(script, cpp), "C++: the worked example converted");
    Expect(ReadFile(cpp) == ReadFile(srt), "C++: the worked example's SRT file");
    Expect(quendle_conv_utf8(script.string().c_str(), c.string().c_str()) == 1,
           "C: the worked example converted");
    Expect(ReadFile(c) == ReadFile(srt), "C: the worked example's SRT file");

    // Through open streams, with a report this program made: the library writes the
    // members of 1.1.0 and not a byte past them.
    struct Guarded {
        Quendle::ConversionReport report;
        unsigned char after[64];
    } guarded{};
    std::memset(guarded.after, 0xA5, sizeof guarded.after);
    const std::filesystem::path streamed = folder / "stream.srt";
    std::FILE* in = std::fopen(script.string().c_str(), "rb");
    std::FILE* out = std::fopen(streamed.string().c_str(), "wb");
    Expect(in != nullptr && out != nullptr, "the streams open");
    if (in == nullptr || out == nullptr) {
        return;
    }
    Quendle::CQuendle::Failure failure = Quendle::CQuendle::Failure::None;
    const bool converted = Quendle::CQuendle().Conv(in, out, nullptr, guarded.report, failure);
    std::fclose(in);
    std::fclose(out);
    Expect(converted && failure == Quendle::CQuendle::Failure::None,
           "C++: converted through streams");
    Expect(ReadFile(streamed) == ReadFile(srt), "C++: the SRT file through streams");
    bool untouched = true;
    for (const unsigned char byte : guarded.after) {
        untouched = untouched && byte == 0xA5;
    }
    Expect(untouched, "C++: nothing written past the 1.1.0 ConversionReport");
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: %s VERSION FOLDER SCRIPT SRT\n", argv[0]);
        return 2;
    }
    // The library of this build, not one of 1.1.0 found elsewhere.
    Expect(std::string(quendle_version()) == argv[1],
           std::string("the library's version is ") + argv[1] + ", not " + quendle_version());
    Expect(std::string(Quendle::Version()) == argv[1], "Version() is the library's version");
    const std::filesystem::path folder = argv[2];
    std::filesystem::create_directories(folder);
    ListRules();
    CheckThroughCpp();
    CheckThroughC(folder);
    Convert(folder, argv[3], argv[4]);
    if (g_failures == 0) {
        std::printf("a program of 1.1.0 works with the library %s\n", quendle_version());
    }
    return g_failures == 0 ? 0 : 1;
}
