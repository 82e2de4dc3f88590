// SPDX-License-Identifier: MIT
// The caption converter's own work, without the file system: a generated script held in
// memory is converted with both outputs discarded, so that the figure is the converter's
// CPU time per byte of script. Beside it, the script check of the same script, its
// findings counted and discarded.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>

#include <quendle/CScriptCheck.h>

#include "ScriptGenerator.h"
#include "caption/ScriptCheck.h"
#include "caption/ScriptConverter.h"

namespace {

// Both benchmarks work on one script of about 32 MiB, built on first use and then shared. Each
// iteration wraps it in a source of its own and runs the whole conversion or check. The sink
// accepts every write and keeps only the byte count, so no output is stored.
class DiscardingSink final : public Quendle::detail::ByteSink {
public:
    bool Write(const char* data, std::size_t size) override {
        // Makes the compiler treat the output pointer as used, so that the work behind it is not
        // optimised away.
        benchmark::DoNotOptimize(data);
        m_bytes += size;
        return true;
    }
    [[nodiscard]] std::size_t Bytes() const noexcept { return m_bytes; }

private:
    std::size_t m_bytes = 0;
};

const std::string& Script() {
    // Initialised once, by the first caller. Both benchmarks call Script before their timing loop,
    // so generating the text is not measured.
    static const std::string script = [] {
        constexpr std::size_t kSize = std::size_t{32} << 20;
        Quendle::bench::ScriptGenerator generator;
        std::string text = Quendle::bench::ScriptGenerator::kByteOrderMark;
        // Whole cues are appended, so the text ends at or a little past kSize.
        while (text.size() < kSize) {
            generator.AppendCue(text);
        }
        generator.AppendEnd(text);
        return text;
    }();
    return script;
}

void ConvertInMemory(benchmark::State& state) {
    const std::string& script = Script();
    const auto lines = static_cast<double>(std::count(script.begin(), script.end(), '\n'));
    std::size_t srtBytes = 0;
    for (auto _ : state) {
        Quendle::detail::MemorySource source(script);
        DiscardingSink srt;
        DiscardingSink echo;
        if (!Quendle::detail::ConvertScript(source, srt, echo)) {
            state.SkipWithError("the conversion failed");
            // SkipWithError only marks the run as failed and does not leave the loop, hence the
            // break.
            break;
        }
        // Overwritten, not summed, so the counter shows the output of one conversion.
        srtBytes = srt.Bytes();
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(script.size()));
    // An inverted rate is time divided by lines: 1,000,000 lines in 0.1 s give 1e-7 s, or 100 ns a
    // line.
    state.counters["ns/line"] =
        benchmark::Counter(lines * static_cast<double>(state.iterations()),
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["srt MiB"] = static_cast<double>(srtBytes) / (1 << 20);
}
BENCHMARK(ConvertInMemory)->Unit(benchmark::kMillisecond);

void CheckInMemory(benchmark::State& state) {
    const std::string& script = Script();
    std::uint64_t findings = 0;
    const Quendle::CScriptCheck::FindingHandler count = [&](const Quendle::CheckFinding& f) {
        benchmark::DoNotOptimize(f.message.data());
        ++findings;
    };
    Quendle::CheckSummary summary;
    for (auto _ : state) {
        Quendle::detail::MemorySource source(script);
        // Reset for each iteration, so the reported number is that of one check however many
        // iterations run.
        findings = 0;
        Quendle::detail::CheckScript(source, Quendle::CheckRules{}, count, &summary);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(script.size()));
    state.counters["findings"] = static_cast<double>(findings);
    state.counters["cues"] = static_cast<double>(summary.cues);
}
BENCHMARK(CheckInMemory)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
