#include "PcrCommands.h"

#include <quendle/CPCRAnalyser.h>
#include <quendle/CPacketSplitter.h>
#include <quendle/StreamClock.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cinttypes>
#include <cmath>
#include <string>
#include <vector>

#include "Json.h"

#if defined(_WIN32)
#include <io.h>
#define QUENDLE_ISATTY _isatty
#else
#include <unistd.h>
#define QUENDLE_ISATTY isatty
#endif

namespace Quendle::tool {

namespace {

constexpr std::size_t kBlockSize = std::size_t{4} << 20;
// Reading a smaller file takes too short a time to be worth a progress line.
constexpr std::uint64_t kProgressFrom = std::uint64_t{64} << 20;

CPacketSplitter::ResyncHandler ResyncMessages(const std::string& label) {
    return [label](std::uint64_t lostAt, std::uint64_t foundAt) {
        if (lostAt == 0) {
            std::fprintf(stderr,
                         "quendle: '%s': skipped %" PRIu64 " bytes before the first packet\n",
                         label.c_str(), foundAt);
        } else {
            std::fprintf(stderr,
                         "quendle: '%s': no sync byte at byte %" PRIu64
                         "; packets found again at byte %" PRIu64 "\n",
                         label.c_str(), lostAt, foundAt);
        }
    };
}

// Hands the input to `take` in large blocks, with a progress line on a terminal for a large
// file. @return the errno of a failed read, or 0.
template <class Take>
int ReadBlocks(const Input& input, bool progress, Take&& take) {
    const std::uint64_t size = input.Size();
    progress = progress && size > kProgressFrom && QUENDLE_ISATTY(fileno(stderr)) != 0;
    const ReadBuffer block(kBlockSize);
    std::uint64_t done = 0;
    int shown = -1;
    int error = 0;
    for (;;) {
        errno = 0;
        const std::size_t count = std::fread(block.Data(), 1, block.Size(), input.Stream());
        if (count != 0) {
            take(block.Data(), count);
            done += count;
        }
        if (progress) {
            const int percent = static_cast<int>(std::min<std::uint64_t>(100, done * 100 / size));
            if (percent != shown) {
                std::fprintf(stderr, "\rquendle: '%s': %d%%", input.Label().c_str(), percent);
                shown = percent;
            }
        }
        if (count < block.Size()) {
            if (std::ferror(input.Stream()) != 0) {
                error = errno != 0 ? errno : EIO;
            }
            break;
        }
    }
    if (progress) {
        std::fputs("\r\033[K", stderr);
    }
    return error;
}

void ReportTrailing(const std::string& label, std::size_t trailing) {
    if (trailing != 0) {
        std::fprintf(stderr, "quendle: '%s': ignored %zu trailing bytes, not a whole packet\n",
                     label.c_str(), trailing);
    }
}

// "%.3f" and friends, or "-" for a figure with nothing to be computed from.
std::string Figure(double value, int decimals) {
    if (!std::isfinite(value)) {
        return "-";
    }
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

const char* KindName(PCREventKind kind) {
    switch (kind) {
        case PCREventKind::Repetition:
            return "repetition";
        case PCREventKind::Discontinuity:
            return "discontinuity";
        case PCREventKind::Accuracy:
            return "accuracy";
        case PCREventKind::DeclaredDiscontinuity:
            return "declared-discontinuity";
    }
    return "unknown";
}

std::uint64_t Errors(const PCRPidReport& report) {
    return report.repetitionErrors + report.discontinuityErrors + report.accuracyErrors;
}

void WriteTable(Output& out, const std::vector<PCRPidReport>& reports, std::vector<PCREvent> events,
                const ClockCheckOptions& options) {
    char line[512];
    std::snprintf(line, sizeof line, "%6s %8s %10s %10s %10s %6s %6s %8s %12s %10s %8s\n", "PID",
                  "PCRs", "min ms", "mean ms", "max ms", "rep", "disc", "declared", "bitrate",
                  "|acc| ns", "acc err");
    out.Append(line);
    for (const PCRPidReport& r : reports) {
        std::snprintf(line, sizeof line,
                      "%6u %8" PRIu64 " %10s %10s %10s %6" PRIu64 " %6" PRIu64 " %8" PRIu64
                      " %12s %10s %8" PRIu64 "\n",
                      static_cast<unsigned>(r.pid), r.pcrs, Figure(r.intervalMinMs, 3).c_str(),
                      Figure(r.intervalMeanMs, 3).c_str(), Figure(r.intervalMaxMs, 3).c_str(),
                      r.repetitionErrors, r.discontinuityErrors, r.declaredDiscontinuities,
                      Figure(r.bitrateBps, 0).c_str(), Figure(r.accuracyMaxAbsNs, 1).c_str(),
                      r.accuracyErrors);
        out.Append(line);
    }
    std::snprintf(line, sizeof line,
                  "limits: interval %s ms (repetition), 0 to 100 ms (discontinuity), +-500 ns "
                  "(accuracy); the accuracy assumes a constant bitrate\n",
                  Figure(options.maxIntervalMs, 3).c_str());
    out.Append(line);
    if (options.quiet) {
        return;
    }
    std::stable_sort(events.begin(), events.end(),
                     [](const PCREvent& a, const PCREvent& b) { return a.packet < b.packet; });
    for (const PCREvent& e : events) {
        std::string what;
        switch (e.kind) {
            case PCREventKind::Repetition:
            case PCREventKind::Discontinuity:
                what = " error: interval " + Figure(e.value, 3) + " ms";
                break;
            case PCREventKind::Accuracy:
                what = " error: " + Figure(e.value, 1) + " ns";
                break;
            case PCREventKind::DeclaredDiscontinuity:
                break;
        }
        std::snprintf(line, sizeof line, "packet %" PRIu64 " PID %u: %s%s\n", e.packet,
                      static_cast<unsigned>(e.pid), KindName(e.kind), what.c_str());
        out.Append(line);
    }
}

void WriteJson(Output& out, const std::string& file, const CPCRAnalyser& analyser,
               const std::vector<PCRPidReport>& reports, std::vector<PCREvent> events) {
    std::stable_sort(events.begin(), events.end(), [](const PCREvent& a, const PCREvent& b) {
        return a.pid != b.pid ? a.pid < b.pid : a.packet < b.packet;
    });
    std::string json =
        "{\"file\": " + JsonString(file) + ", \"packets\": " + JsonNumber(analyser.Packets()) +
        ", \"packet_size\": " +
        (analyser.PacketSize() == 0 ? std::string("null") : std::to_string(analyser.PacketSize())) +
        ", \"pids\": [";
    auto event = events.begin();
    for (std::size_t i = 0; i < reports.size(); ++i) {
        const PCRPidReport& r = reports[i];
        json += i == 0 ? "\n  " : ",\n  ";
        json += "{\"pid\": " + std::to_string(r.pid) + ", \"pcrs\": " + JsonNumber(r.pcrs) +
                ", \"interval_ms\": {\"min\": " + JsonNumber(r.intervalMinMs) +
                ", \"mean\": " + JsonNumber(r.intervalMeanMs) +
                ", \"max\": " + JsonNumber(r.intervalMaxMs) +
                "}, \"repetition_errors\": " + JsonNumber(r.repetitionErrors) +
                ", \"discontinuity_errors\": " + JsonNumber(r.discontinuityErrors) +
                ", \"declared_discontinuities\": " + JsonNumber(r.declaredDiscontinuities) +
                ", \"bitrate_bps\": " + JsonNumber(r.bitrateBps) +
                ", \"accuracy_ns\": {\"max_abs\": " + JsonNumber(r.accuracyMaxAbsNs) +
                ", \"errors\": " + JsonNumber(r.accuracyErrors) + "}, \"events\": [";
        bool first = true;
        for (; event != events.end() && event->pid == r.pid; ++event) {
            json += first ? "" : ", ";
            first = false;
            json += "{\"packet\": " + JsonNumber(event->packet) + ", \"kind\": \"" +
                    KindName(event->kind) + "\", \"value\": " + JsonNumber(event->value) + "}";
        }
        json += "]}";
        out.Append(json);
        json.clear();
    }
    json += "]}\n";
    out.Append(json);
}

}  // namespace

int ListClockReferences(const Path& name) {
    const Input input(name);
    if (input.Stream() == nullptr) {
        return Fail("cannot read", input.Label(), errno);
    }
    CPacketSplitter splitter(ResyncMessages(input.Label()));
    auto output = std::make_unique<Output>();
    std::uint64_t index = 0;
    const auto drain = [&] {
        while (const std::uint8_t* packet = splitter.Next()) {
            if (CarriesPCR(packet)) {
                char* out = output->Reserve(64);
                out = std::to_chars(out, out + 20, index).ptr;
                *out++ = '\t';
                out = std::to_chars(out, out + 5, PacketPID(packet)).ptr;
                *out++ = '\t';
                out = std::to_chars(out, out + 32, StreamPCR(packet)).ptr;
                *out++ = '\n';
                output->Commit(out);
            }
            ++index;
        }
    };
    const int error = ReadBlocks(input, false, [&](const std::uint8_t* bytes, std::size_t size) {
        splitter.Feed(bytes, size);
        drain();
    });
    splitter.Finish();
    drain();
    ReportTrailing(input.Label(), splitter.TrailingBytes());
    const int written = FinishStandardOutput(output.get());
    if (error != 0) {
        return Fail("cannot read", input.Label(), error);
    }
    return written;
}

int CheckClock(const Path& name, const ClockCheckOptions& options) {
    const Input input(name);
    if (input.Stream() == nullptr) {
        Fail("cannot read", input.Label(), errno);
        return kExitUsage;
    }
    CPCRAnalyser analyser(options.maxIntervalMs);
    std::vector<PCREvent> events;
    analyser.OnEvent([&](const PCREvent& event) { events.push_back(event); });
    analyser.OnResync(ResyncMessages(input.Label()));
    const int error = ReadBlocks(input, true, [&](const std::uint8_t* bytes, std::size_t size) {
        analyser.Feed(bytes, size);
    });
    if (error != 0) {
        Fail("cannot read", input.Label(), error);
        return kExitUsage;
    }
    analyser.Finish();
    ReportTrailing(input.Label(), analyser.TrailingBytes());

    const std::vector<PCRPidReport> reports = analyser.Results();
    auto output = std::make_unique<Output>();
    if (options.json) {
        WriteJson(*output, name == "-" ? "-" : input.Label(), analyser, reports, std::move(events));
    } else {
        WriteTable(*output, reports, std::move(events), options);
    }
    if (FinishStandardOutput(output.get()) != kExitOk) {
        return kExitFailure;
    }
    const bool anyErrors = std::any_of(reports.begin(), reports.end(),
                                       [](const PCRPidReport& r) { return Errors(r) != 0; });
    return anyErrors ? kExitFailure : kExitOk;
}

}  // namespace Quendle::tool
