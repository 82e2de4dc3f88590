// SPDX-License-Identifier: MIT
// Fuzzes the script check on arbitrary bytes: it sees exactly the cues the conversion
// writes, every finding names a known rule at a line and column of at least 1, and the
// summary counts what was handed over.
#include <quendle/CScriptCheck.h>

#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>

#include "Invariant.h"
#include "TestSupport.h"
#include "caption/ScriptCheck.h"
#include "caption/ScriptConverter.h"
#include "caption/TimeFormat.h"

// Runs the same bytes through ConvertScript and CheckScript and compares what the two saw. The cue
// handler rebuilds the SRT text from the cues the check reports, so one string comparison covers
// their numbers, times, text and order. The finding handler validates and tallies each finding as
// it arrives, and the tallies are held against the summary after the check returns.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace Quendle;
    using fuzz::Fail;
    const std::string_view script(reinterpret_cast<const char*>(data), size);

    test::MemorySource convertSource(script);
    test::StringSink srt;
    test::StringSink echo;
    detail::ConvertScript(convertSource, srt, echo);

    // The converted text opens with the UTF-8 byte order mark, so the rebuilt text must too; for a
    // script without cues the mark is all that is expected.
    std::string checked = "\xEF\xBB\xBF";
    const detail::CheckedCueHandler onCue = [&](std::uint64_t number, const detail::_SRT& cue,
                                                std::size_t textLength) {
        char timing[detail::kTimingLineCapacity];
        checked += std::to_string(number) + "\n";
        checked.append(timing, detail::FormatTimingLine(cue.startTime, cue.endTime, timing));
        checked += "\n";
        // The length is passed on, so a zero byte within the text would be kept and compared
        // instead of ending it.
        checked.append(cue.text, textLength);
        checked += "\r\n\r\n";
    };
    // Built on the first input and kept for the later ones, since the fuzzer calls this function
    // once per input.
    static const std::set<std::string, std::less<>> kRules = [] {
        std::size_t count = 0;
        const CheckRuleInfo* rules = CScriptCheck::Rules(count);
        std::set<std::string, std::less<>> ids;
        for (std::size_t i = 0; i < count; ++i) {
            ids.insert(rules[i].id);
        }
        return ids;
    }();
    std::uint64_t errors = 0;
    std::uint64_t warnings = 0;
    const CScriptCheck::FindingHandler onFinding = [&](const CheckFinding& f) {
        if (kRules.find(f.rule) == kRules.end() || f.line == 0 || f.column == 0 ||
            f.message.empty() || f.message.find('\n') != std::string_view::npos) {
            Fail("a finding without a known rule, a place or a one-line message");
        }
        ++(f.level == CheckLevel::Error ? errors : warnings);
    };
    CheckSummary summary;
    test::MemorySource checkSource(script);
    detail::CheckScript(checkSource, CheckRules{}, onFinding, &summary, &onCue);
    if (checked != srt.Text()) {
        Fail("the check saw other cues than the conversion wrote");
    }
    if (summary.errors != errors || summary.warnings != warnings) {
        Fail("the summary does not count the findings");
    }
    return 0;
}
