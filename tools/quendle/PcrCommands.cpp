/*
 * Reads a transport stream block by block and either lists the packets that carry a PCR or judges
 * the stream's clock. Both commands open the input and let ReadBlocks pull blocks from a
 * CBlockReader and hand them to a sink: a packet splitter for the listing, an analyser for the
 * check. The sink's Finish() must follow the last block and come before the final counts are read.
 * Rows and reports collect in an Output that FinishStandardOutput completes, while diagnostics and
 * progress go to stderr, so they never mix with the data.
 */
#include "PcrCommands.h"

#include <quendle/CPCRAnalyser.h>
#include <quendle/CPacketSplitter.h>
#include <quendle/ClockCheckReport.h>
#include <quendle/StreamClock.h>
#include <quendle/StreamInput.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cinttypes>
#include <cmath>
#include <string>
#include <vector>

#if defined(_WIN32)
#include <io.h>
// The Windows C runtime spells this POSIX call with a leading underscore.
#define QUENDLE_ISATTY _isatty
#else
#include <unistd.h>
#define QUENDLE_ISATTY isatty
#endif

namespace Quendle::tool {

namespace {

// Reading a smaller file takes too short a time to be worth a progress line.
constexpr std::uint64_t kProgressFrom = std::uint64_t{64} << 20;

// The handler is kept by the splitter or analyser and called during later feeding, so it captures
// its own copy of the label and not the reference.
CPacketSplitter::ResyncHandler ResyncMessages(const std::string& label) {
    return [label](std::uint64_t lostAt, std::uint64_t foundAt) {
        // With lostAt at 0 the gap starts at the stream's first byte, so foundAt is also the
        // number of bytes skipped.
        if (lostAt == 0) {
            std::fprintf(stderr,
                         "quendle: '%s': skipped %" PRIu64 " bytes before the first packet\n",
                         label.c_str(), foundAt);
        } else {
            std::fprintf(stderr,
                         "quendle: '%s': sync lost at byte %" PRIu64
                         "; packets found again at byte %" PRIu64 "\n",
                         label.c_str(), lostAt, foundAt);
        }
    };
}

// Hands the input to `take` in large blocks, with a progress line on a terminal for a large
// file. @return the errno of a failed read, or 0.
template <class Take>
int ReadBlocks(const Input& input, CBlockReader& reader, bool progress, Take&& take) {
    const std::uint64_t size = input.Size();
    // The size test does more than spare small files a progress line: it also guarantees that size
    // is not zero where the percentage divides by it.
    progress = progress && size > kProgressFrom && QUENDLE_ISATTY(fileno(stderr)) != 0;
    std::uint64_t done = 0;
    int shown = -1;
    while (const std::size_t count = reader.Read()) {
        take(reader.Data(), count);
        done += count;
        if (progress) {
            // The cap keeps the figure at 100 if more bytes arrive than Size() gave, as with a
            // file that is still growing.
            const int percent = static_cast<int>(std::min<std::uint64_t>(100, done * 100 / size));
            // The line is redrawn only when the whole percentage changes, not for each block.
            // Starting from -1 lets 0% be shown too.
            if (percent != shown) {
                std::fprintf(stderr, "\rquendle: '%s': %d%%", input.Label().c_str(), percent);
                shown = percent;
            }
        }
    }
    // Returns to the first column and erases the line, so that the next message on stderr does not
    // run into the percentage.
    if (progress) {
        std::fputs("\r\033[K", stderr);
    }
    // A count of 0 ends the loop whatever the cause; only this value tells callers a failed read
    // from the end of the input.
    return reader.Error();
}

void ReportTrailing(const std::string& label, std::size_t trailing) {
    if (trailing != 0) {
        std::fprintf(stderr, "quendle: '%s': ignored %zu trailing bytes, not a whole packet\n",
                     label.c_str(), trailing);
    }
}

// Builds its message from the first bytes of the input, which the reader still holds after
// reading. Callers return its result directly as their exit status.
int NoPackets(const std::string& label, const CBlockReader& reader) {
    std::fprintf(stderr, "quendle: '%s': %s\n", label.c_str(),
                 NoPacketsMessage(reader.Head(), reader.HeadSize()).c_str());
    return kExitUsage;
}

// "%.3f" and friends, or "-" for a figure with nothing to be computed from.
std::string Figure(double value, int decimals) {
    // Catches NaN and both infinities, which printf would otherwise spell out as words in the
    // table.
    if (!std::isfinite(value)) {
        return "-";
    }
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

// One line for an event, as it is found.
void WriteEvent(Output& out, const PCREvent& e) {
    // snprintf returns the length the whole text would have had, not what fitted. If that were
    // 200, the line would hold 159 characters and a terminator, and the clamp at the end appends
    // just those 159. A length of 0 or less, from a kind without a case or a formatting error,
    // appends nothing.
    char line[160];
    const char* kind = PCREventKindName(e.kind);
    int length = 0;
    switch (e.kind) {
        // The unit of e.value depends on the kind: milliseconds here, nanoseconds for accuracy, a
        // counter for continuity and a byte offset for the sync errors. A new kind needs its own
        // case with the right unit and decimals.
        case PCREventKind::Repetition:
        case PCREventKind::Discontinuity:
            length = std::snprintf(line, sizeof line,
                                   "packet %" PRIu64 " PID %u: %s error: interval %s ms\n",
                                   e.packet, unsigned{e.pid}, kind, Figure(e.value, 3).c_str());
            break;
        case PCREventKind::Accuracy:
            length =
                std::snprintf(line, sizeof line, "packet %" PRIu64 " PID %u: %s error: %s ns\n",
                              e.packet, unsigned{e.pid}, kind, Figure(e.value, 1).c_str());
            break;
        case PCREventKind::DeclaredDiscontinuity:
            length = std::snprintf(line, sizeof line, "packet %" PRIu64 " PID %u: %s\n", e.packet,
                                   unsigned{e.pid}, kind);
            break;
        case PCREventKind::Continuity:
            length = std::snprintf(line, sizeof line,
                                   "packet %" PRIu64 " PID %u: %s error: counter %s\n", e.packet,
                                   unsigned{e.pid}, kind, Figure(e.value, 0).c_str());
            break;
        case PCREventKind::TransportError:
            length = std::snprintf(line, sizeof line, "packet %" PRIu64 " PID %u: %s\n", e.packet,
                                   unsigned{e.pid}, kind);
            break;
        // Sync errors belong to no PID, so the line gives only the packet they follow. The offset
        // passes through Figure as a double, which holds whole numbers exactly up to 2^53.
        case PCREventKind::SyncLoss:
        case PCREventKind::SyncByte:
            length =
                std::snprintf(line, sizeof line, "after packet %" PRIu64 ": %s error at byte %s\n",
                              e.packet, kind, Figure(e.value, 0).c_str());
            break;
    }
    if (length > 0) {
        out.Append(line, std::min(static_cast<std::size_t>(length), sizeof line - 1));
    }
}

void WriteTable(Output& out, const CPCRAnalyser& analyser, const ClockCheckOptions& options) {
    char line[512];
    // The column widths here must match those of the row format in the loop below, or the headings
    // drift away from their figures.
    std::snprintf(line, sizeof line, "%6s %8s %10s %10s %10s %6s %6s %8s %6s %6s %12s %10s %8s\n",
                  "PID", "PCRs", "min ms", "mean ms", "max ms", "rep", "disc", "declared", "cc",
                  "tei", "mean bps", "|acc| ns", "acc err");
    out.Append(line);
    bool variable = false;
    for (const PCRPidReport& r : analyser.Results()) {
        const bool judged = r.accuracyPcrs != 0;
        // "vbr" needs a definite finding that the bitrate is not constant. If accuracy was not
        // judged and the bitrate is simply undetermined, the row keeps its ordinary figures, with
        // "-" for one that is not finite.
        const bool vbr = !judged && r.constantBitrate.has_value() && !*r.constantBitrate;
        variable = variable || vbr;
        const std::string accuracy = vbr ? "vbr" : Figure(r.accuracyMaxAbsNs, 1);
        const std::string errors = vbr ? "vbr" : std::to_string(r.accuracyErrors);
        std::snprintf(line, sizeof line,
                      "%6u %8" PRIu64 " %10s %10s %10s %6" PRIu64 " %6" PRIu64 " %8" PRIu64
                      " %6" PRIu64 " %6" PRIu64 " %12s %10s %8s\n",
                      static_cast<unsigned>(r.pid), r.pcrs, Figure(r.intervalMinMs, 3).c_str(),
                      Figure(r.intervalMeanMs, 3).c_str(), Figure(r.intervalMaxMs, 3).c_str(),
                      r.repetitionErrors, r.discontinuityErrors, r.declaredDiscontinuities,
                      r.continuityErrors, r.transportErrors, Figure(r.bitrateBps, 0).c_str(),
                      accuracy.c_str(), errors.c_str());
        out.Append(line);
    }
    const PCRStreamReport stream = analyser.Stream();
    std::snprintf(line, sizeof line,
                  "stream: %" PRIu64 " packets of %zu bytes, %" PRIu64 " damaged, %" PRIu64
                  " bytes skipped, %" PRIu64 " sync losses, %" PRIu64 " sync byte errors\n",
                  stream.packets, stream.packetSize, stream.damagedPackets, stream.skippedBytes,
                  stream.syncLosses, stream.syncByteErrors);
    out.Append(line);
    // Only the repetition limit comes from the options. The other two are fixed text, so a change
    // to them in the analyser has to be repeated here.
    std::snprintf(line, sizeof line,
                  "limits: interval %s ms (repetition), 0 to 100 ms (discontinuity), +-500 ns "
                  "(accuracy, judged where the bitrate is constant)\n",
                  Figure(options.maxIntervalMs, 3).c_str());
    out.Append(line);
    if (variable) {
        out.Append(std::string(
            "vbr: a variable bitrate; accuracy needs a constant bitrate or arrival times\n"));
    }
}

}  // namespace

int ListClockReferences(const Path& name) {
    const Input input(name);
    if (input.Stream() == nullptr) {
        return Fail("cannot read", input.Label(), errno);
    }
    CPacketSplitter splitter(ResyncMessages(input.Label()));
    auto output = std::make_unique<Output>();
    // Counts each packet the splitter gives out, damaged ones and those without a PCR included, so
    // the first column is a position in the stream and not a row number.
    std::uint64_t index = 0;
    const auto drain = [&] {
        while (const std::uint8_t* packet = splitter.Next()) {
            // The top bit of the second byte is the transport error indicator; when it is set, the
            // packet's PID and PCR cannot be relied on.
            if (!splitter.Damaged() && (packet[1] & 0x80U) == 0 && CarriesPCR(packet)) {
                // The longest row is 20 digits, a tab, 5 digits, a tab, 32 characters and a
                // newline: 60 bytes, within the 64 reserved. A wider column needs a larger
                // reservation.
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
    CBlockReader reader(input.Stream());
    const int error =
        ReadBlocks(input, reader, false, [&](const std::uint8_t* bytes, std::size_t size) {
            splitter.Feed(bytes, size);
            drain();
        });
    // Packets that can be given out only once the input is known to have ended are collected by
    // this second drain.
    splitter.Finish();
    drain();
    // Applies only if reading succeeded; after a failed read the read error is reported instead,
    // further down.
    if (error == 0 && splitter.Packets() == 0) {
        return NoPackets(input.Label(), reader);
    }
    ReportTrailing(input.Label(), splitter.TrailingBytes());
    // Rows found before a failed read are still written, and the read error then takes precedence
    // over the result of writing.
    const int written = FinishStandardOutput(output.get());
    if (error != 0) {
        return Fail("cannot read", input.Label(), error);
    }
    return written;
}

// Unlike the listing, returns kExitUsage for every failure to read or write, which leaves
// kExitFailure to mean that the stream was checked and did not pass.
int CheckClock(const Path& name, const ClockCheckOptions& options) {
    const Input input(name);
    if (input.Stream() == nullptr) {
        Fail("cannot read", input.Label(), errno);
        return kExitUsage;
    }
    CPCRAnalyser analyser(options.maxIntervalMs);
    auto output = std::make_unique<Output>();
    // Events are printed as they are found for the table but kept for JSON, where they are part of
    // the final document; quiet does neither. The handlers must be set before the first block is
    // fed.
    if (!options.json && !options.quiet) {
        analyser.OnEvent([&](const PCREvent& event) { WriteEvent(*output, event); });
    } else if (options.json && !options.quiet) {
        analyser.KeepEvents(options.maxEvents);
    }
    analyser.OnResync(ResyncMessages(input.Label()));
    CBlockReader reader(input.Stream());
    const int error = ReadBlocks(
        input, reader, true,
        [&](const std::uint8_t* bytes, std::size_t size) { analyser.Feed(bytes, size); });
    // A partly read stream gets no verdict: the function returns before the report is built.
    if (error != 0) {
        Fail("cannot read", input.Label(), error);
        return kExitUsage;
    }
    analyser.Finish();
    if (analyser.Packets() == 0) {
        return NoPackets(input.Label(), reader);
    }
    ReportTrailing(input.Label(), analyser.TrailingBytes());
    if (options.json) {
        output->Append(ClockCheckJson(analyser, name == "-" ? "-" : input.Label()));
    } else {
        WriteTable(*output, analyser, options);
    }
    // Tested before the verdict, so that a report that could not be written never ends with a
    // passing status.
    if (FinishStandardOutput(output.get()) != kExitOk) {
        return kExitUsage;
    }
    return ClockCheckFailed(analyser) ? kExitFailure : kExitOk;
}

}  // namespace Quendle::tool
