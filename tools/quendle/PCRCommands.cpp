// SPDX-License-Identifier: MIT
#include "PCRCommands.h"

#include <quendle/CCaptureCheck.h>
#include <quendle/CPCRAnalyser.h>
#include <quendle/CPacketSplitter.h>
#include <quendle/ClockCheckReport.h>
#include <quendle/PacketInput.h>
#include <quendle/StreamClock.h>
#include <quendle/StreamInput.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cinttypes>
#include <cmath>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include <quendle/detail/JsonText.h>

#include "EventLines.h"
#include "Options.h"

#if defined(_WIN32)
#include <io.h>
#define QUENDLE_ISATTY _isatty
#else
#include <unistd.h>
#define QUENDLE_ISATTY isatty
#endif

namespace Quendle::tool {

namespace {

// Reading a smaller file takes too short a time to be worth a progress line.
constexpr std::uint64_t kProgressFrom = std::uint64_t{64} << 20;

CPacketSplitter::ResyncHandler ResyncMessages(const std::string& label) {
    // The label is captured by value because the handler is kept by a splitter or an analyser and
    // runs during later reads, when the string passed in may be gone.
    return [label](std::uint64_t lostAt, std::uint64_t foundAt) {
        // A loss at byte 0 means that no packet came before it, so foundAt is also the number of
        // bytes skipped: packets found at byte 376 give 'skipped 376 bytes'.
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

// Hands the input to `take` in large blocks, from the block already read when `read` is not
// 0, with a progress line on a terminal for a large file. @return the errno of a failed
// read, or 0.
template <class Take>
int ReadBlocks(const Input& input, CBlockReader& reader, bool progress, Take&& take,
               std::size_t read = 0) {
    const std::uint64_t size = input.Size();
    // The size test does two jobs: it spares small files the progress line, and it keeps a size of
    // 0 away from the division below. Standard error is the stream tested, as that is where the
    // line goes.
    progress = progress && size > kProgressFrom && QUENDLE_ISATTY(fileno(stderr)) != 0;
    std::uint64_t done = 0;
    int shown = -1;
    // A caller that has already read a block to detect the format passes its size as `read`; that
    // block is still in the reader and is taken first. Reading anew here instead would lose the
    // start of the input.
    for (std::size_t count = read != 0 ? read : reader.Read(); count != 0; count = reader.Read()) {
        take(reader.Data(), count);
        done += count;
        if (progress) {
            // The cap at 100 holds even if more bytes arrive than the size taken at the start, as
            // with a file that grows while it is read.
            const int percent = static_cast<int>(std::min<std::uint64_t>(100, done * 100 / size));
            // The line is rewritten only when the whole percentage changes, not for each block.
            if (percent != shown) {
                std::fprintf(stderr, "\rquendle: '%s': %d%%", input.Label().c_str(), percent);
                shown = percent;
            }
        }
    }
    if (progress) {
        // Returns to the start of the line and erases it, so that the report or a message does not
        // run into the last percentage.
        std::fputs("\r\033[K", stderr);
    }
    // The loop ends on a count of 0 both at the end of the input and on a failure; only the
    // reader's error tells the two apart, so callers have to test the result.
    return reader.Error();
}

void ReportTrailing(const std::string& label, std::size_t trailing) {
    if (trailing != 0) {
        std::fprintf(stderr, "quendle: '%s': ignored %zu trailing bytes, not a whole packet\n",
                     label.c_str(), trailing);
    }
}

int NoPackets(const std::string& label, const CBlockReader& reader) {
    // The message is made from the start of the input, which the reader still holds after the
    // later blocks have been read, so it can be chosen at the end.
    std::fprintf(stderr, "quendle: '%s': %s\n", label.c_str(),
                 NoPacketsMessage(reader.Head(), reader.HeadSize()).c_str());
    return kExitUsage;
}

// One line for an event, as it is found; `flow` names a capture's flow first.
void WriteEvent(Output& out, const PCREvent& e, const std::string& flow = {}) {
    if (!flow.empty()) {
        // The flow is appended on its own, so a long name takes nothing from the 160 bytes that
        // the rest of the line has.
        out.Append("flow " + flow + ": ");
    }
    char line[160];
    const char* kind = PCREventKindName(e.kind);
    int length = 0;
    // The kind decides what e.value means: Hz, Hz/s, ns, ms, a counter, a number of packets or a
    // byte position. A new kind needs a case here with its own unit and number of decimals;
    // without one, length stays 0 and no text follows the flow's name.
    switch (e.kind) {
        case PCREventKind::FrequencyOffset:
            length =
                std::snprintf(line, sizeof line, "packet %" PRIu64 " PID %u: %s error: %s Hz\n",
                              e.packet, unsigned{e.pid}, kind, Figure(e.value, 3).c_str());
            break;
        case PCREventKind::DriftRate:
            length =
                std::snprintf(line, sizeof line, "packet %" PRIu64 " PID %u: %s error: %s Hz/s\n",
                              e.packet, unsigned{e.pid}, kind, Figure(e.value, 4).c_str());
            break;
        case PCREventKind::Jitter:
            length =
                std::snprintf(line, sizeof line, "packet %" PRIu64 " PID %u: %s error: %s ns\n",
                              e.packet, unsigned{e.pid}, kind, Figure(e.value, 1).c_str());
            break;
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
        // A declared discontinuity is announced by the stream itself, so its line does not say
        // 'error' and carries no figure.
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
        case PCREventKind::PacketStep: {
            // The sign of the value gives the direction and its size the count: -3 reads '3
            // packets inserted', 1 reads '1 packet missing'.
            const double packets = std::fabs(e.value);
            length = std::snprintf(
                line, sizeof line, "packet %" PRIu64 " PID %u: %s error: %s %s %s\n", e.packet,
                unsigned{e.pid}, kind, Figure(packets, 0).c_str(),
                packets == 1.0 ? "packet" : "packets", e.value < 0 ? "inserted" : "missing");
            break;
        }
        // Loss of sync belongs to the stream and not to a PID, so these lines give the last packet
        // before it and the byte position, which travels in e.value.
        case PCREventKind::SyncLoss:
        case PCREventKind::SyncByte:
            length =
                std::snprintf(line, sizeof line, "after packet %" PRIu64 ": %s error at byte %s\n",
                              e.packet, kind, Figure(e.value, 0).c_str());
            break;
    }
    if (length > 0) {
        // snprintf returns the length the whole text would have had, not what it stored. The cap
        // at 159 keeps Append within the buffer when a line is cut short.
        out.Append(line, std::min(static_cast<std::size_t>(length), sizeof line - 1));
    }
}

// The figures of every PID. @return whether a PID runs at a variable bitrate.
bool WritePidTable(Output& out, const CPCRAnalyser& analyser, const char* indent) {
    char line[512];
    // The column widths here and in the row format below have to change together, or the headings
    // no longer stand over their figures.
    std::snprintf(line, sizeof line, "%s%6s %8s %10s %10s %10s %6s %6s %8s %6s %6s %12s %10s %8s\n",
                  indent, "PID", "PCRs", "min ms", "mean ms", "max ms", "rep", "disc", "declared",
                  "cc", "tei", "mean bps", "|acc| ns", "acc err");
    out.Append(line);
    bool variable = false;
    for (const PCRPidReport& r : analyser.Results()) {
        const bool judged = r.accuracyPcrs != 0;
        // constantBitrate has three states: unknown, constant and variable. Only a PID known to be
        // variable, and with no PCR judged for accuracy, is marked vbr. One at a variable bitrate
        // whose accuracy could still be judged keeps its figures.
        const bool vbr = !judged && r.constantBitrate.has_value() && !*r.constantBitrate;
        variable = variable || vbr;
        // Putting 'vbr' in both accuracy columns keeps an unjudged PID from showing 0 errors,
        // which would read as a pass. The same flag makes WriteLimits explain the word under the
        // table.
        const std::string accuracy = vbr ? "vbr" : Figure(r.accuracyMaxAbsNs, 1);
        const std::string errors = vbr ? "vbr" : std::to_string(r.accuracyErrors);
        std::snprintf(line, sizeof line,
                      "%s%6u %8" PRIu64 " %10s %10s %10s %6" PRIu64 " %6" PRIu64 " %8" PRIu64
                      " %6" PRIu64 " %6" PRIu64 " %12s %10s %8s\n",
                      indent, static_cast<unsigned>(r.pid), r.pcrs,
                      Figure(r.intervalMinMs, 3).c_str(), Figure(r.intervalMeanMs, 3).c_str(),
                      Figure(r.intervalMaxMs, 3).c_str(), r.repetitionErrors, r.discontinuityErrors,
                      r.declaredDiscontinuities, r.continuityErrors, r.transportErrors,
                      Figure(r.bitrateBps, 0).c_str(), accuracy.c_str(), errors.c_str());
        out.Append(line);
    }
    // Steps are listed below the table rather than in a column, and only for PIDs that had some.
    for (const PCRPacketSteps& s : analyser.PacketSteps()) {
        if (s.found != 0) {
            std::snprintf(line, sizeof line,
                          "%sPID %u: %" PRIu64 " steps of whole packets bridged (%" PRIu64
                          " packets missing, %" PRIu64 " inserted), %" PRIu64
                          " of them shown by no continuity counter\n",
                          indent, static_cast<unsigned>(s.pid), s.found, s.missing, s.inserted,
                          s.uncounted);
            out.Append(line);
        }
    }
    return variable;
}

// The clock of every PID against arrival time, when there were arrival times.
void WriteArrivalTable(Output& out, const CPCRAnalyser& analyser, const char* indent,
                       const char* clock) {
    // Without arrival times nothing is written, not even the heading, so callers may call this for
    // any stream.
    if (!analyser.JudgesArrival()) {
        return;
    }
    char line[512];
    std::snprintf(line, sizeof line, "%sagainst arrival time (relative to the %s):\n", indent,
                  clock);
    out.Append(line);
    std::snprintf(line, sizeof line, "%s%6s %8s %12s %12s %12s %12s %6s %6s %6s\n", indent, "PID",
                  "PCRs", "offset Hz", "drift Hz/s", "|jitter| ns", "p-p ns", "fo err", "dr err",
                  "oj err");
    out.Append(line);
    // The two lists are read side by side: entry i of the precision is taken to describe the same
    // PID as entry i of the arrivals, and the PID printed comes from the latter. The loop below
    // stops at the shorter list.
    const std::vector<PCRArrivalReport> arrivals = analyser.ArrivalResults();
    const std::vector<PCRArrivalPrecision> precision = analyser.ArrivalPrecision();
    for (const PCRArrivalReport& a : arrivals) {
        std::snprintf(line, sizeof line,
                      "%s%6u %8" PRIu64 " %12s %12s %12s %12s %6" PRIu64 " %6" PRIu64 " %6" PRIu64
                      "\n",
                      indent, static_cast<unsigned>(a.pid), a.pcrs,
                      Figure(a.frequencyOffsetHz, 3).c_str(), Figure(a.driftRateHzPerS, 4).c_str(),
                      Figure(a.jitterMaxAbsNs, 1).c_str(), Figure(a.jitterPeakToPeakNs, 1).c_str(),
                      a.frequencyOffsetErrors, a.driftRateErrors, a.jitterErrors);
        out.Append(line);
    }
    // What the table's figures cannot say: a limit left unjudged, PCRs off their
    // schedule, a step of the capture's clock.
    for (std::size_t i = 0; i < precision.size() && i < arrivals.size(); ++i) {
        const PCRArrivalPrecision& p = precision[i];
        const PCRArrivalReport& a = arrivals[i];
        const unsigned pid = a.pid;
        // An offset that is not finite was never measured, and the table already shows that. The
        // note is for a figure that exists but was too uncertain to hold against the limit, so it
        // gives the uncertainty and the reason.
        if (!p.frequencyOffsetJudged && std::isfinite(a.frequencyOffsetHz)) {
            std::snprintf(line, sizeof line,
                          "%sPID %u: frequency offset %s +- %s Hz not judged: %s\n", indent, pid,
                          Figure(a.frequencyOffsetHz, 3).c_str(),
                          Figure(p.frequencyOffsetUncertaintyHz, 3).c_str(),
                          p.frequencyOffsetReason != nullptr ? p.frequencyOffsetReason : "-");
            out.Append(line);
        }
        // The drift rate is judged apart from the offset, so a PID can get one of these notes,
        // both or neither.
        if (!p.driftRateJudged && std::isfinite(a.driftRateHzPerS)) {
            std::snprintf(line, sizeof line, "%sPID %u: drift rate %s +- %s Hz/s not judged: %s\n",
                          indent, pid, Figure(a.driftRateHzPerS, 4).c_str(),
                          Figure(p.driftRateUncertaintyHzPerS, 4).c_str(),
                          p.driftRateReason != nullptr ? p.driftRateReason : "-");
            out.Append(line);
        }
        if (p.offSchedulePcrs != 0) {
            std::snprintf(line, sizeof line,
                          "%sPID %u: %" PRIu64
                          " PCRs off their schedule (bursts, stalls) left out of the offset and "
                          "drift, not of the jitter\n",
                          indent, pid, p.offSchedulePcrs);
            out.Append(line);
        }
        if (p.clockSteps != 0) {
            std::snprintf(line, sizeof line,
                          "%sPID %u: the arrival clock stepped %" PRIu64
                          " times, first by %s ms before packet %" PRIu64
                          "; figures measured on either side\n",
                          indent, pid, p.clockSteps, Figure(p.firstClockStepMs, 3).c_str(),
                          p.firstClockStepPacket);
            out.Append(line);
        }
    }
}

void WriteLimits(Output& out, const ClockCheckOptions& options, bool arrival, bool capture,
                 bool variable) {
    // Only the repetition limit comes from the options. The other figures of this text, and those
    // of the offset and drift below, are literals: if the limits used for judging change, they
    // have to be changed here by hand.
    std::string text = "limits: interval " + Figure(options.maxIntervalMs, 3) +
                       " ms (repetition), 0 to 100 ms (discontinuity), +-500 ns (accuracy, "
                       "judged where the bitrate is constant)\n";
    if (arrival) {
        text += "        +-810 Hz (frequency offset), +-0.075 Hz/s (drift rate), jitter " +
                (std::isfinite(options.maxJitterNs) ? Figure(options.maxJitterNs, 1) + " ns"
                                                    : std::string("not limited")) +
                "\n";
    }
    if (capture) {
        text +=
            "        delay factor " +
            (std::isfinite(options.maxDelayFactorMs) ? Figure(options.maxDelayFactorMs, 3) + " ms"
                                                     : std::string("not limited")) +
            ", any media loss is an error\n";
    }
    if (variable) {
        text += "vbr: a variable bitrate; accuracy needs a constant bitrate or arrival times\n";
    }
    out.Append(text);
}

void WriteTable(Output& out, const CPCRAnalyser& analyser, const ClockCheckOptions& options) {
    // The table comes first because its result, whether a PID was marked vbr, is needed for the
    // last line of the limits.
    const bool variable = WritePidTable(out, analyser, "");
    const PCRStreamReport stream = analyser.Stream();
    char line[512];
    std::snprintf(line, sizeof line,
                  "stream: %" PRIu64 " packets of %zu bytes, %" PRIu64 " damaged, %" PRIu64
                  " bytes skipped, %" PRIu64 " sync losses, %" PRIu64 " sync byte errors\n",
                  stream.packets, stream.packetSize, stream.damagedPackets, stream.skippedBytes,
                  stream.syncLosses, stream.syncByteErrors);
    out.Append(line);
    WriteArrivalTable(out, analyser, "", "recorder's clock, from the arrival_time_stamp");
    // Asking the analyser, as WriteArrivalTable does, prints the arrival limits exactly when the
    // arrival table is there. The capture limits are left out, since a plain stream has no
    // delivery index.
    WriteLimits(out, options, analyser.JudgesArrival(), false, variable);
}

void WriteCaptureTable(Output& out, const CCaptureCheck& check, const ClockCheckOptions& options) {
    const CCaptureReader& reader = check.Reader();
    const CaptureCounts counts = reader.Counts();
    std::string types;
    for (const std::uint32_t type : reader.LinkTypes()) {
        // The comma goes before each type but the first: types 1 and 113 read '1,113'. With no
        // types the string stays empty and a '-' is printed for it.
        types += (types.empty() ? "" : ",") + std::to_string(type);
    }
    char line[512];
    std::snprintf(line, sizeof line,
                  "capture: %s, link types %s, %" PRIu64 " records, %" PRIu64
                  " UDP datagrams, %" PRIu64 " records skipped, %" PRIu64 " cut short\n",
                  reader.Format(), types.empty() ? "-" : types.c_str(), counts.records,
                  counts.datagrams, counts.skippedRecords, counts.truncatedRecords);
    out.Append(line);
    for (const SharedDestination& shared : SharedDestinations(check)) {
        out.Append(SharedDestinationMessage(shared) + "\n");
    }
    // Flows beyond the limit are counted here, so that a table without errors is not taken for a
    // verdict on the whole capture.
    if (check.UnjudgedFlows() != 0) {
        out.Append(std::to_string(check.UnjudgedFlows()) +
                   " media flows not judged: more than --max-flows=" +
                   std::to_string(check.Options().maxFlows) + "\n");
    }
    bool variable = false;
    const std::size_t flows = check.FlowCount();
    for (std::size_t i = 0; i < flows; ++i) {
        const CaptureFlowReport flow = check.Flow(i);
        std::string head =
            "\nflow " + flow.destination + " from " + flow.source + ": " + flow.transport;
        if (flow.ssrc) {
            char ssrc[16];
            // Eight hexadecimal digits and the terminating zero take 9 of the 16 bytes.
            std::snprintf(ssrc, sizeof ssrc, "%08" PRIx32, *flow.ssrc);
            head += std::string(" (ssrc ") + ssrc + ")";
        }
        head += ", " + std::to_string(flow.datagrams) + " datagrams";
        if (flow.tsPerDatagram != 0) {
            head += " of " + std::to_string(flow.tsPerDatagram) + " packets";
        }
        if (flow.contradictingDatagrams != 0) {
            head += ", " + std::to_string(flow.contradictingDatagrams) + " of another kind";
        }
        if (flow.badStamps != 0) {
            head += ", " + std::to_string(flow.badStamps) + " with stamps beyond +-2^62 ns";
        }
        if (!flow.judged) {
            head += ", not judged";
        }
        out.Append(head + "\n");
        // A flow without an analyser has no figures of delivery or clock. Its heading is still
        // written, so it shows up in the report, and the dereferences of flow.clock below rely on
        // this test.
        if (flow.clock == nullptr) {
            continue;
        }
        if (flow.rtp) {
            out.Append("  rtp: " + std::to_string(flow.rtpLost) + " lost, " +
                       std::to_string(flow.rtpDuplicates) + " duplicates, " +
                       std::to_string(flow.rtpReordered) + " reordered\n");
        }
        const MediaDeliverySummary& d = flow.delivery;
        // Where the RTP numbering cannot give the loss, it is derived from the continuity
        // counters; lossLowerBound then adds the remark that the totals are a minimum.
        std::snprintf(line, sizeof line,
                      "  mdi: media rate %s bps, delay factor %s / %s / %s ms (min / mean / "
                      "max), media loss %" PRIu64 " max, %" PRIu64 " total%s\n",
                      Figure(flow.mediaRateBps, 0).c_str(), Figure(d.delayFactorMinMs, 3).c_str(),
                      Figure(d.delayFactorMeanMs, 3).c_str(), Figure(d.delayFactorMaxMs, 3).c_str(),
                      d.lossMax, d.lossTotal,
                      flow.lossLowerBound ? " (at least: from continuity counters)" : "");
        // (a raw flow at a constant bitrate counts every packet its clock line misses)
        out.Append(line);
        if (d.delayFactorErrors != 0) {
            out.Append("  mdi: " + std::to_string(d.delayFactorErrors) +
                       " intervals above the delay factor limit\n");
        }
        // WritePidTable has to stand on the left of ||. The other way round, once one flow was
        // variable the call would be skipped, and the tables of the flows after it would be
        // missing from the report.
        variable = WritePidTable(out, *flow.clock, "  ") || variable;
        WriteArrivalTable(out, *flow.clock, "  ", "capture's clock");
    }
    out.Append(std::string("\n"));
    // Both flags are set because datagrams in a capture carry arrival times and have a delivery
    // index; `variable` is true if at least one flow had a PID marked vbr.
    WriteLimits(out, options, true, true, variable);
}

// One PCR of the listing: tab- or comma-separated, or a JSON object.
char* WriteRow(char* out, ListFormat format, bool first, std::uint64_t index, unsigned pid,
               double ms) {
    // The comma between JSON objects is written before a row and not after it, because the number
    // of rows is not known in advance: the first row opens with a line end only, later ones with
    // ',' and a line end.
    if (format == ListFormat::Json) {
        const char* open = first ? "\n  {\"packet\": " : ",\n  {\"packet\": ";
        out = std::copy(open, open + std::strlen(open), out);
    }
    const char separator = format == ListFormat::Csv    ? ','
                           : format == ListFormat::Json ? ' '
                                                        : '\t';
    // The largest 64-bit number has 20 digits, so the conversion fits. Nothing here checks the
    // caller's buffer: a JSON row can take 15 + 20 + 9 + 5 + 12 + 32 + 1 = 94 bytes, which the
    // caller has to reserve beforehand.
    out = std::to_chars(out, out + 20, index).ptr;
    if (format == ListFormat::Json) {
        // The 9 here and the 12 below are the lengths of the literals without their terminating
        // zero, and have to follow any change of the text.
        out = std::copy_n(", \"pid\": ", 9, out);
    } else {
        *out++ = separator;
    }
    out = std::to_chars(out, out + 5, pid).ptr;
    if (format == ListFormat::Json) {
        out = std::copy_n(", \"pcr_ms\": ", 12, out);
    } else {
        *out++ = separator;
    }
    // Writes the shortest text that reads back as the same double, so 1000.5 is not padded with
    // zeros, and the locale has no say in the decimal point.
    out = std::to_chars(out, out + 32, ms).ptr;
    *out++ = format == ListFormat::Json ? '}' : '\n';
    return out;
}

// Whether the input is a capture, as the library's input layer decides it.
bool IsCaptureInput(const CBlockReader& reader, std::size_t firstBlock) {
    // Looks at the block the reader holds now, so it has to be called after the first Read and
    // before the next one.
    const InputFormat format = DetectInput(reader.Data(), firstBlock);
    return format == InputFormat::Pcap || format == InputFormat::Pcapng;
}

// A capture that held no transport packet to judge, or could not be read to its end.
int CaptureTrouble(const std::string& label, const CCaptureCheck& check,
                   const ClockCheckOptions& options) {
    if (!check.Error().empty()) {
        std::fprintf(stderr, "quendle: '%s': %s\n", label.c_str(), check.Error().c_str());
    }
    if (check.Packets() == 0) {
        // With a flow asked for and none found, the filter is the likely cause, so the message
        // names it instead of saying that the capture has no transport packets.
        if (!options.flow.empty() && check.FlowCount() == 0) {
            // This message may follow one about a read error, whereas the one below is left out
            // after an error, which already explains why there are no packets.
            std::fprintf(stderr, "quendle: '%s': no datagram to %s in the capture\n", label.c_str(),
                         options.flow.c_str());
        } else if (check.Error().empty()) {
            std::fprintf(stderr,
                         "quendle: '%s': no transport stream packets found (a %s capture, "
                         "none in its UDP datagrams)\n",
                         label.c_str(), check.Reader().Format());
        }
        return kExitUsage;
    }
    if (check.UnjudgedFlows() != 0) {
        // A warning only: it does not change the status returned here.
        std::fprintf(stderr,
                     "quendle: '%s': warning: %" PRIu64
                     " media flows not judged (more than --max-flows=%zu)\n",
                     label.c_str(), check.UnjudgedFlows(), check.Options().maxFlows);
    }
    // Reached only with packets present. A capture that breaks off after some good packets still
    // gets its rows or its report, but ends with the status of an unreadable input.
    return check.Error().empty() ? kExitOk : kExitUsage;
}

// The end of a capture's row: the flow and the arrival time.
char* WriteCaptureColumns(char* out, ListFormat format, const std::string& flow,
                          std::int64_t arrivalNs) {
    // WriteRow has closed the row with '}' or a line end, one byte in each format. Stepping back
    // over it lets the extra columns join the same row, so this must follow WriteRow directly and
    // with the same format.
    --out;  // over the row's end
    if (format == ListFormat::Json) {
        std::string tail = ", \"flow\": ";
        // The flow is escaped as a JSON string, quotes included; in the other formats it is copied
        // as it is.
        detail::AppendJsonString(tail, flow);
        tail += ", \"arrival_ns\": ";
        out = std::copy(tail.begin(), tail.end(), out);
    } else {
        *out++ = format == ListFormat::Csv ? ',' : '\t';
        out = std::copy(flow.begin(), flow.end(), out);
        *out++ = format == ListFormat::Csv ? ',' : '\t';
    }
    // A signed 64-bit time needs at most 20 characters with its sign, so the 24 allowed are
    // enough.
    out = std::to_chars(out, out + 24, arrivalNs).ptr;
    *out++ = format == ListFormat::Json ? '}' : '\n';
    return out;
}

int ListClockReferences(const Path& name, const ListOptions& options, Output& output,
                        bool& firstFile) {
    const Input input(name);
    // Returns before anything is written and leaves firstFile alone. In a JSON list, the next file
    // that opens then starts without a stray comma.
    if (input.Stream() == nullptr) {
        return Fail("cannot read", input.Label(), errno);
    }
    CBlockReader reader(input.Stream());
    // Standard input cannot be rewound, so the block read for the detection is not read again: its
    // size goes to ReadBlocks below, which hands it on first.
    const std::size_t firstBlock = reader.Read();
    const bool capture = IsCaptureInput(reader, firstBlock);
    std::string head;
    if (options.format == ListFormat::Json) {
        head = firstFile ? "" : ",\n";
        // Opens an object and an array that stay open while the rows are streamed; the ']}' after
        // the reading closes them in both branches below.
        head += "{\"file\": ";
        detail::AppendJsonString(head, name == "-" ? "-" : input.Label());
        head += ", \"pcrs\": [";
    } else if (options.header && firstFile) {
        // The heading is written once, for the first file that opens, in the columns of that
        // file's kind. The tabs are turned into commas for CSV, so one text serves both formats.
        head = capture ? "packet\tpid\tpcr_ms\tflow\tarrival_ns\n" : "packet\tpid\tpcr_ms\n";
        if (options.format == ListFormat::Csv) {
            std::replace(head.begin(), head.end(), '\t', ',');
        }
    }
    output.Append(head);
    firstFile = false;
    bool firstRow = true;
    if (capture) {
        CaptureCheckOptions o;
        o.flow = options.flow;
        o.maxFlows = options.maxFlows;
        CCaptureCheck check(o);
        // Runs while the capture is being fed and puts each row straight into the output, so rows
        // appear in the order the PCRs are found, with the flows mixed.
        check.OnPCR([&](std::size_t flow, std::uint64_t packet, std::uint16_t pid,
                        std::uint64_t ticks, std::int64_t arrivalNs) {
            // Room for a whole row has to be reserved before it is written. The fixed parts of a
            // JSON row come to 93 + 10 + 16 + 24 + 1 = 144 bytes at most, which leaves 176 of the
            // 320 for the flow's name in quotes.
            char* out = output.Reserve(320);
            out = WriteRow(out, options.format, firstRow, packet, pid,
                           static_cast<double>(ticks) / 27000.0);
            output.Commit(
                WriteCaptureColumns(out, options.format, check.FlowName(flow), arrivalNs));
            firstRow = false;
        });
        const int error = ReadBlocks(
            input, reader, false,
            [&](const std::uint8_t* bytes, std::size_t size) { check.Feed(bytes, size); },
            firstBlock);
        check.Finish();
        // The array is closed before the error is looked at, so the JSON stays well-formed when a
        // read fails halfway.
        if (options.format == ListFormat::Json) {
            output.Append(std::string("]}"));
        }
        if (error != 0) {
            return Fail("cannot read", input.Label(), error);
        }
        // CaptureTrouble reads only the flow from these options, so the rest can keep their
        // defaults; the flow limit it prints comes from the check itself.
        ClockCheckOptions messages;
        messages.flow = options.flow;
        return CaptureTrouble(input.Label(), check, messages);
    }
    CPacketSplitter splitter(ResyncMessages(input.Label()));
    std::uint64_t index = 0;
    const auto drain = [&] {
        while (const std::uint8_t* packet = splitter.Next()) {
            // The top bit of the second byte is the transport_error_indicator. A packet so marked,
            // or one found damaged, may hold wrong bits in its PCR, so it is not listed. These
            // tests come before its fields are read.
            if (!splitter.Damaged() && (packet[1] & 0x80U) == 0 && CarriesPCR(packet)) {
                // A row without the capture's columns takes at most 94 bytes, so 96 are enough.
                char* out = output.Reserve(96);
                out = WriteRow(out, options.format, firstRow, index, PacketPID(packet),
                               StreamPCR(packet));
                output.Commit(out);
                firstRow = false;
            }
            // Counts each packet, also those not listed, so the index is the position in the
            // stream: PCRs in packets 0 and 40 are listed as 0 and 40, not as 0 and 1.
            ++index;
        }
    };
    const int error = ReadBlocks(
        input, reader, false,
        [&](const std::uint8_t* bytes, std::size_t size) {
            splitter.Feed(bytes, size);
            // Emptying the splitter after each block keeps the packets of a long file from piling
            // up in it.
            drain();
        },
        firstBlock);
    splitter.Finish();
    // Packets the splitter held back until it was told of the end come out only after Finish, so a
    // second drain is needed, and before the array is closed.
    drain();
    if (options.format == ListFormat::Json) {
        output.Append(std::string("]}"));
    }
    if (error != 0) {
        return Fail("cannot read", input.Label(), error);
    }
    // Tested after the read error, so an input that failed at its first read is reported as
    // unreadable and not as one without packets.
    if (splitter.Packets() == 0) {
        return NoPackets(input.Label(), reader);
    }
    ReportTrailing(input.Label(), splitter.TrailingBytes());
    return kExitOk;
}

// A stream that cannot be read: a message, and in JSON a document that says so.
int Unreadable(const Input& input, const std::string& label, int error, bool json, bool several,
               Output& output, bool& firstFile) {
    Fail("cannot read", input.Label(), error);
    if (json) {
        // The separator is needed only within a list and after an earlier document; a document on
        // its own starts with its brace.
        std::string document = several && !firstFile ? ",\n{\"file\": " : "{\"file\": ";
        detail::AppendJsonString(document, label);
        document += ", \"error\": ";
        detail::AppendJsonString(document,
                                 "cannot read '" + input.Label() + "': " + std::strerror(error));
        // A single document ends its own line, while in a list RunPCR writes the closing bracket
        // and the line end.
        document += several ? "}" : "}\n";
        output.Append(document);
        // Only the JSON case writes to the output, so only there does the next file need a
        // separator.
        firstFile = false;
    }
    // The status of Fail is not passed on: under --check an unreadable stream ends with the status
    // of a wrong call, as the help says, which sets it apart from a stream with errors.
    return kExitUsage;
}

// What a capture check is told by the options.
CaptureCheckOptions CaptureOptions(const ClockCheckOptions& options) {
    CaptureCheckOptions o;
    o.maxIntervalMs = options.maxIntervalMs;
    o.arrival.maxJitterNs = options.maxJitterNs;
    o.mediaRateBps = options.mediaRateBps;
    o.maxDelayFactorMs = options.maxDelayFactorMs;
    // Events are stored only when a JSON report will list them. In text mode they are written as
    // they are found, so keeping them as well would only take memory.
    if (options.json && !options.quiet) {
        o.keepEvents = options.maxEvents;
    }
    o.flow = options.flow;
    o.maxFlows = options.maxFlows;
    return o;
}

// A JSON document in a list of several, or alone.
void AppendDocument(Output& output, std::string document, bool several, bool firstFile) {
    if (several) {
        // Relies on the document being non-empty and ending in a line end; anything else in that
        // place would be cut off.
        document.pop_back();  // the line end: the list goes on
        document.insert(0, firstFile ? "" : ",\n");
    }
    output.Append(document);
}

int CheckCapture(const Input& input, CBlockReader& reader, std::size_t firstBlock,
                 const std::string& label, const ClockCheckOptions& options, Output& output,
                 bool several, bool& firstFile) {
    CCaptureCheck check(CaptureOptions(options));
    EventLines lines(options.maxEvents);
    if (!options.json && !options.quiet) {
        check.OnEvent([&](std::size_t flow, const PCREvent& event) {
            // EventLines decides whether this event is still within the number to be shown and
            // counts the others, which WriteLeftOut reports below. The flow is passed so that the
            // count is kept for each flow.
            if (lines.Take(event, flow)) {
                WriteEvent(output, event, check.FlowName(flow));
            }
        });
    }
    const int error = ReadBlocks(
        input, reader, true,
        [&](const std::uint8_t* bytes, std::size_t size) { check.Feed(bytes, size); }, firstBlock);
    // A failed read gives an error document instead of a report on part of the capture. In text
    // mode the lines of events found before the failure have already been written.
    if (error != 0) {
        return Unreadable(input, label, error, options.json, several, output, firstFile);
    }
    check.Finish();
    const int trouble = CaptureTrouble(input.Label(), check, options);
    // No document is written in this case and firstFile stays as it was, so a JSON list has no gap
    // or stray comma. `trouble` is not kExitOk here, since CaptureTrouble refuses a capture
    // without packets.
    if (check.Packets() == 0) {
        return trouble;
    }
    if (options.json) {
        AppendDocument(output, CaptureCheckJson(check, label), several, firstFile);
    } else {
        lines.WriteLeftOut(output, [&](std::size_t flow) { return check.FlowName(flow); });
        WriteCaptureTable(output, check, options);
    }
    firstFile = false;
    // The larger status is the graver one: 0 is success, 1 errors found, 2 an input that could not
    // be used. A capture that is cut short and also has errors thus ends with 2.
    return std::max(trouble, CaptureCheckFailed(check) ? kExitFailure : kExitOk);
}

int CheckClock(const Path& name, const ClockCheckOptions& options, Output& output, bool several,
               bool& firstFile) {
    const Input input(name);
    // Reports name standard input '-', as it was typed, while messages on standard error use
    // input.Label().
    const std::string label = name == "-" ? "-" : input.Label();
    if (input.Stream() == nullptr) {
        return Unreadable(input, label, errno, options.json, several, output, firstFile);
    }
    if (several && !options.json) {
        // The heading goes out before the file is read, because the event lines follow as they are
        // found. A blank line parts it from the table before it.
        output.Append((firstFile ? "" : "\n") + label + ":\n");
    }
    CBlockReader reader(input.Stream());
    const std::size_t firstBlock = reader.Read();
    // A capture takes a path of its own here, before an analyser is made. The block already read
    // goes along, so its bytes still reach the check.
    if (IsCaptureInput(reader, firstBlock)) {
        return CheckCapture(input, reader, firstBlock, label, options, output, several, firstFile);
    }
    CPCRAnalyser analyser(options.maxIntervalMs);
    // The limits and handlers from here to OnResync have to be set before ReadBlocks: the first
    // block is judged as soon as it is fed, and events found before a handler is there would not
    // be written.
    PCRArrivalLimits limits;
    limits.maxJitterNs = options.maxJitterNs;
    analyser.JudgeArrival(limits);  // when the packets carry arrival stamps
    EventLines lines(options.maxEvents);
    if (!options.json && !options.quiet) {
        analyser.OnEvent([&](const PCREvent& event) {
            if (lines.Take(event)) {
                WriteEvent(output, event);
            }
        });
    } else if (options.json && !options.quiet) {
        // With --quiet neither branch is taken: events are neither written nor kept, but the
        // analyser's own counts still decide the result.
        analyser.KeepEvents(options.maxEvents);
    }
    // Goes to standard error and does not depend on --quiet, so a loss of sync is reported beside
    // a JSON document without breaking it.
    analyser.OnResync(ResyncMessages(input.Label()));
    const int error = ReadBlocks(
        input, reader, true,
        [&](const std::uint8_t* bytes, std::size_t size) { analyser.Feed(bytes, size); },
        firstBlock);
    if (error != 0) {
        return Unreadable(input, label, error, options.json, several, output, firstFile);
    }
    // Has to come before the results are read, since the figures and the number of trailing bytes
    // are settled only at the end of the stream.
    analyser.Finish();
    if (analyser.Packets() == 0) {
        return NoPackets(input.Label(), reader);
    }
    ReportTrailing(input.Label(), analyser.TrailingBytes());
    if (options.json) {
        AppendDocument(output, ClockCheckJson(analyser, label), several, firstFile);
    } else {
        // A plain stream has no flows, so the name is empty whatever index is asked for.
        lines.WriteLeftOut(output, [](std::size_t) { return std::string(); });
        WriteTable(output, analyser, options);
    }
    firstFile = false;
    return ClockCheckFailed(analyser) ? kExitFailure : kExitOk;
}

// These ids tie the option table in RunPCR to its switch. Their values have no meaning beyond
// being distinct, so an option may be added anywhere, with an entry in both places.
enum OptionId {
    kCheck,
    kFormat,
    kJson,
    kHeader,
    kQuiet,
    kMaxInterval,
    kMaxEvents,
    kFlow,
    kMaxFlows,
    kMediaRate,
    kMaxDelayFactor,
    kMaxJitter,
    kHelp
};

}  // namespace

// The defaults and limits are written out as text, so a change to the options' defaults or to the
// exit codes has to be repeated here by hand.
const char kPCRHelp[] =
    "Usage: quendle pcr [OPTION]... FILE...\n"
    "       quendle pcr --check [OPTION]... FILE...\n"
    "List the PCR of every undamaged packet of the MPEG-2 transport streams FILE that\n"
    "carries one: packet index, PID and PCR in milliseconds. FILE '-' reads standard input.\n"
    "Packets of 188, 192 and 204 bytes are recognised.\n"
    "\n"
    "With --check, judge each stream instead: its sync, continuity counters and transport\n"
    "errors, and the PCRs of every PID: intervals (a repetition error above the limit, a\n"
    "discontinuity error below 0 or above 100 ms), declared discontinuities, the mean\n"
    "bitrate and, where the bitrate is constant, the accuracy (an error beyond +-500 ns).\n"
    "One line per error as it is found, then a table.\n"
    "\n"
    "  -c, --check             judge the streams\n"
    "      --format=FORMAT     the listing: tsv (the default), csv or json;\n"
    "                          with --check: table (the default) or json\n"
    "      --json              the same as --format=json\n"
    "      --header            the listing: a first line that names the columns\n"
    "  -q, --quiet             --check: leave out the lines (or the JSON lists) of the errors\n"
    "      --max-interval=MS   --check: the repetition limit (default 100; 40 is the older)\n"
    "      --max-events=N      --check: show the first N events of each kind for each\n"
    "                          PID, as lines or in JSON (default 100; 0 shows all); the\n"
    "                          rest are counted\n"
    "      --max-jitter=NS     --check: the overall jitter against arrival time that is an\n"
    "                          error (default: none)\n"
    "      --flow=ADDR:PORT    captures: only the flows to that destination ([ADDR]:PORT\n"
    "                          for IPv6), from all its sources; SOURCE->ADDR:PORT only\n"
    "                          that source's\n"
    "      --max-flows=N       captures: the media flows judged (default 1024); more are\n"
    "                          listed, not judged, and fail the check\n"
    "      --media-rate=BPS    --check, captures: the media rate of the delivery index\n"
    "                          (default: each flow's transport rate from its PCRs)\n"
    "      --max-delay-factor=MS  --check, captures: the delay factor that is an error\n"
    "                          (default: none)\n"
    "  -h, --help              show this help\n"
    "\n"
    "A pcap or pcapng capture is recognised by its contents: the transport packets of its\n"
    "UDP datagrams (raw or in RTP) are read flow by flow. The listing adds the flow and\n"
    "the arrival time (ns) of each PCR; the check adds per flow the RTP loss and the Media\n"
    "Delivery Index (RFC 4445), and per PID the clock against arrival time: frequency\n"
    "offset (an error beyond +-810 Hz), drift rate (beyond +-0.075 Hz/s) and overall\n"
    "jitter. Packets of 192 bytes are judged against their arrival stamps the same way.\n"
    "These figures are relative to the clock that stamped the arrivals.\n"
    "\n"
    "With several files, the listing gives each file's rows in turn (in JSON, a list), the\n"
    "check a table each, or a JSON list of documents.\n"
    "\n"
    "Exit status: 0 on success and, with --check, no error found; 1 when a file cannot be\n"
    "read or written, or --check found errors; 2 for a wrong call, an input without\n"
    "transport stream packets, or, with --check, a stream that cannot be read or a report\n"
    "that could not be written.\n";

// Judges the whole call before it opens a file, so a wrong call leaves nothing on standard output.
// After that each operand is processed in turn, one Output collects the results, and the gravest
// status is returned.
int RunPCR(const Arguments& args) {
    const ParsedArguments parsed =
        ParseOptions(args.texts, {{"check", 'c', false, kCheck},
                                  {"format", 0, true, kFormat},
                                  {"json", 0, false, kJson},
                                  {"header", 0, false, kHeader},
                                  {"quiet", 'q', false, kQuiet},
                                  {"max-interval", 0, true, kMaxInterval},
                                  {"max-events", 0, true, kMaxEvents},
                                  {"max-jitter", 0, true, kMaxJitter},
                                  {"flow", 0, true, kFlow},
                                  {"max-flows", 0, true, kMaxFlows},
                                  {"media-rate", 0, true, kMediaRate},
                                  {"max-delay-factor", 0, true, kMaxDelayFactor},
                                  {"help", 'h', false, kHelp}});
    if (!parsed.error.empty()) {
        return WrongCall("pcr", parsed.error);
    }
    bool check = false;
    std::string format;
    bool header = false;
    // Holds the names of given options that make sense only with --check. They can be judged only
    // after the loop, since '-q --check' is as valid as '--check -q'.
    std::vector<std::string> checkOnly;
    ClockCheckOptions options;
    for (const ParsedOption& option : parsed.options) {
        switch (option.id) {
            case kHelp:
                // Takes effect where it stands: '--help --max-interval=0' shows the help, while
                // '--max-interval=0 --help' is a wrong call.
                return WriteStandardOutput(kPCRHelp);
            case kCheck:
                check = true;
                break;
            case kFormat:
                // The last of --format and --json wins: '--format=csv --json' gives JSON. The name
                // is checked after the loop, because the formats allowed depend on --check.
                format = option.value;
                break;
            case kJson:
                format = "json";
                break;
            case kHeader:
                header = true;
                break;
            case kQuiet:
                options.quiet = true;
                checkOnly.push_back(option.name);
                break;
            case kMaxInterval:
                if (!ParsePositive(option.value, options.maxIntervalMs)) {
                    return WrongCall("pcr", option.name + " needs a positive number of ms, not '" +
                                                option.value + "'");
                }
                checkOnly.push_back(option.name);
                break;
            case kMaxJitter:
            case kMediaRate:
            case kMaxDelayFactor: {
                // The reference makes ParsePositive write straight into the field that belongs to
                // the option. An option added to these cases needs its place both here and in the
                // choice of the unit.
                double& value = option.id == kMaxJitter   ? options.maxJitterNs
                                : option.id == kMediaRate ? options.mediaRateBps
                                                          : options.maxDelayFactorMs;
                const char* unit = option.id == kMaxJitter   ? "ns"
                                   : option.id == kMediaRate ? "bit/s"
                                                             : "ms";
                if (!ParsePositive(option.value, value)) {
                    return WrongCall("pcr", option.name + " needs a positive number of " + unit +
                                                ", not '" + option.value + "'");
                }
                checkOnly.push_back(option.name);
                break;
            }
            case kFlow:
                options.flow = option.value;
                try {
                    CaptureCheckOptions o;
                    o.flow = option.value;
                    // Building a check and dropping it tests the flow with the parser that will be
                    // used later, so both accept the same forms. Its exception becomes a usage
                    // message here, instead of escaping once files are being read.
                    static_cast<void>(CCaptureCheck(o));
                } catch (const std::invalid_argument&) {
                    return WrongCall("pcr", option.name +
                                                " needs ADDR:PORT, [ADDR]:PORT or "
                                                "SOURCE->DESTINATION, not '" +
                                                option.value + "'");
                }
                // Not added to checkOnly, and neither is --max-flows, because the listing takes
                // both as well.
                break;
            case kMaxFlows: {
                const char* const end = option.value.data() + option.value.size();
                const auto read = std::from_chars(option.value.data(), end, options.maxFlows);
                // The whole text has to be a number, so '12x' is refused, as is one too large for
                // the type. 0 is refused too, since it would leave no flow to judge.
                if (option.value.empty() || read.ec != std::errc() || read.ptr != end ||
                    options.maxFlows == 0) {
                    return WrongCall("pcr", option.name + " needs a whole number above 0, not '" +
                                                option.value + "'");
                }
                break;
            }
            case kMaxEvents: {
                const char* const end = option.value.data() + option.value.size();
                const auto read = std::from_chars(option.value.data(), end, options.maxEvents);
                // Unlike the number of flows, 0 is allowed and means that all events are shown.
                if (option.value.empty() || read.ec != std::errc() || read.ptr != end) {
                    return WrongCall("pcr", option.name + " needs a whole number (0: all), not '" +
                                                option.value + "'");
                }
                checkOnly.push_back(option.name);
                break;
            }
            default:
                break;
        }
    }
    if (!check && !checkOnly.empty()) {
        // Names the first such option in the form it was given, '-q' or '--quiet', so the user
        // recognises it.
        return WrongCall("pcr", checkOnly.front() + " goes with --check");
    }
    if (check && header) {
        return WrongCall("pcr", "--header goes with the listing, not --check");
    }
    ListOptions list;
    if (check) {
        // An empty format, whether --format is missing or has an empty value, means the default:
        // the table here and tsv in the listing.
        if (format == "json") {
            options.json = true;
        } else if (!format.empty() && format != "table") {
            return WrongCall("pcr", "unknown format '" + format + "' for --check (table or json)");
        }
    } else if (format == "csv") {
        list.format = ListFormat::Csv;
    } else if (format == "json") {
        list.format = ListFormat::Json;
    } else if (!format.empty() && format != "tsv") {
        return WrongCall("pcr", "unknown format '" + format + "' (tsv, csv or json)");
    }
    list.header = header;
    // The flow and its limit were read into the check's options, whichever mode was meant, and are
    // copied for the listing here.
    list.flow = options.flow;
    list.maxFlows = options.maxFlows;
    if (parsed.operands.empty()) {
        return WrongCall("pcr", "pcr needs at least one FILE");
    }
    const auto standardInput = [&](std::size_t i) { return args.texts[i] == "-"; };
    // The first reading uses standard input up, so a second '-' would find nothing. Only operands
    // are counted; a '-' given as an option's value is not.
    if (std::count_if(parsed.operands.begin(), parsed.operands.end(), standardInput) > 1) {
        return WrongCall("pcr", "standard input ('-') can be read only once");
    }
    const bool several = parsed.operands.size() > 1;
    // The brackets are needed only around several documents; one file gives a plain JSON object in
    // both modes.
    const bool jsonList = several && (check ? options.json : list.format == ListFormat::Json);
    auto output = std::make_unique<Output>();
    if (jsonList) {
        output->Append(std::string("["));
    }
    int status = kExitOk;
    // Shared by reference with the functions for each file. It turns false when one has written
    // output, not merely when one was tried, and so decides where commas, headings and blank lines
    // go.
    bool firstFile = true;
    for (const std::size_t index : parsed.operands) {
        // Operands are indices and not strings, so the same number finds a file's path here and
        // its text above. The two lists in args have to stay in the same order.
        const Path& file = args.paths[index];
        const int result = check ? CheckClock(file, options, *output, several, firstFile)
                                 : ListClockReferences(file, list, *output, firstFile);
        // A file that fails does not stop the others, and a later success cannot hide it: statuses
        // 0, 2 and 1 give 2.
        status = std::max(status, result);
    }
    if (jsonList) {
        output->Append(std::string("]\n"));
    } else if (!check && list.format == ListFormat::Json && !firstFile) {
        output->Append(std::string("\n"));
    }
    // Output still in the buffer may fail only now, so the result of this call overrides the
    // files' status. Under --check it gives 2, because 1 would be read as errors found in the
    // stream.
    if (FinishStandardOutput(output.get()) != kExitOk) {
        return check ? kExitUsage : kExitFailure;
    }
    return status;
}

}  // namespace Quendle::tool
