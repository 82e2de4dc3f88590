// SPDX-License-Identifier: MIT
#include <quendle/ClockCheckReport.h>
#include <quendle/detail/JsonText.h>

#include <algorithm>
#include <vector>

#include "transport/ClockCheckParts.h"

namespace Quendle {

namespace {

using detail::AppendJsonNumber;

// Begins with a comma, so it can only follow another member; the first member of each object is
// therefore written by hand. The name goes out unescaped and must need no escaping.
void AppendField(std::string& out, const char* name, std::uint64_t value) {
    out += ", \"";
    out += name;
    out += "\": ";
    AppendJsonNumber(out, value);
}

// The twin for fractional figures. The argument's type alone picks the overload.
void AppendField(std::string& out, const char* name, double value) {
    out += ", \"";
    out += name;
    out += "\": ";
    AppendJsonNumber(out, value);
}

// The events of one PID (or of the stream), from `event` on; moves `event` past them.
void AppendEvents(std::string& out, std::vector<PCREvent>::const_iterator& event,
                  std::vector<PCREvent>::const_iterator end, std::uint16_t pid) {
    // Writes no separator before the array: AppendPID ends with one, and ClockCheckJson writes its
    // own for the stream.
    out += "\"events\": [";
    bool first = true;
    // Stops at the first event of another PID, so the events must lie grouped by PID in the order
    // the callers ask for them. With events of PIDs 256, 256, 257, the call for 256 writes two and
    // leaves `event` on the third for the next call. An event nobody asks for would hold up the
    // ones behind it.
    for (; event != end && event->pid == pid; ++event) {
        out += first ? "{\"packet\": " : ", {\"packet\": ";
        first = false;
        AppendJsonNumber(out, event->packet);
        out += ", \"kind\": \"";
        out += PCREventKindName(event->kind);
        out += "\", \"value\": ";
        AppendJsonNumber(out, event->value);
        out += '}';
    }
    out += ']';
}

// "packet_steps": the steps of whole packets bridged, of a PID or of the stream.
void AppendSteps(std::string& out, const PCRPacketSteps& s) {
    out += ", \"packet_steps\": {\"found\": ";
    AppendJsonNumber(out, s.found);
    AppendField(out, "missing", s.missing);
    AppendField(out, "inserted", s.inserted);
    AppendField(out, "uncounted", s.uncounted);
    out += '}';
}

// Leaves the object open and ends with a separator: AppendClockPids goes on with the events and
// the arrival figures, then closes it.
void AppendPID(std::string& out, const PCRPidReport& r, const PCRPacketSteps& steps) {
    out += "{\"pid\": ";
    AppendJsonNumber(out, std::uint64_t{r.pid});
    AppendField(out, "pcrs", r.pcrs);
    out += ", \"interval_ms\": {\"min\": ";
    AppendJsonNumber(out, r.intervalMinMs);
    out += ", \"mean\": ";
    AppendJsonNumber(out, r.intervalMeanMs);
    out += ", \"max\": ";
    AppendJsonNumber(out, r.intervalMaxMs);
    out += '}';
    AppendField(out, "repetition_errors", r.repetitionErrors);
    AppendField(out, "discontinuity_errors", r.discontinuityErrors);
    AppendField(out, "declared_discontinuities", r.declaredDiscontinuities);
    AppendField(out, "continuity_errors", r.continuityErrors);
    AppendField(out, "transport_errors", r.transportErrors);
    AppendSteps(out, steps);
    out += ", \"constant_bitrate\": ";
    // Three states: null when the optional is empty, which is not the same as a bitrate judged not
    // constant.
    out += !r.constantBitrate ? "null" : *r.constantBitrate ? "true" : "false";
    AppendField(out, "bitrate_bps", r.bitrateBps);
    out += ", \"accuracy_ns\": {\"judged\": ";
    // False when no PCR was counted for accuracy; the maximum and the error count are still
    // written, so a reader must look at this flag before taking a zero for a good result.
    out += r.accuracyPcrs != 0 ? "true" : "false";
    out += ", \"max_abs\": ";
    AppendJsonNumber(out, r.accuracyMaxAbsNs);
    AppendField(out, "errors", r.accuracyErrors);
    out += "}, ";
}

// A figure against arrival time with its uncertainty and whether its limit was judged.
void AppendJudged(std::string& out, const char* name, const char* unit, double value,
                  double uncertainty, bool judged, const char* reason) {
    // The unit names two keys: "hz_per_s" gives "hz_per_s" for the value and
    // "uncertainty_hz_per_s" for its uncertainty.
    out += ", \"";
    out += name;
    out += "\": {\"";
    out += unit;
    out += "\": ";
    AppendJsonNumber(out, value);
    out += ", \"uncertainty_";
    out += unit;
    out += "\": ";
    AppendJsonNumber(out, uncertainty);
    out += judged ? ", \"judged\": true" : ", \"judged\": false";
    out += ", \"reason\": ";
    // A null pointer means there is no reason to give and becomes a JSON null; a reason that is
    // there is escaped, unlike the names.
    if (reason == nullptr) {
        out += "null";
    } else {
        detail::AppendJsonString(out, reason);
    }
    out += '}';
}

// Both reports must be of the same PID: `a` holds the measured figures and error counts, `p` how
// certain they are and whether their limits were judged.
void AppendArrival(std::string& out, const PCRArrivalReport& a, const PCRArrivalPrecision& p,
                   const char* clock) {
    out += ", \"arrival\": {\"clock\": \"";
    out += clock;
    out += '"';
    AppendField(out, "pcrs", a.pcrs);
    AppendField(out, "segments", a.segments);
    AppendField(out, "frequency_offset_hz", a.frequencyOffsetHz);
    AppendField(out, "drift_rate_hz_per_s", a.driftRateHzPerS);
    // Repeats the value of "frequency_offset_hz" above, now beside its uncertainty and whether it
    // was judged; the drift rate is written twice in the same way.
    AppendJudged(out, "frequency_offset", "hz", a.frequencyOffsetHz, p.frequencyOffsetUncertaintyHz,
                 p.frequencyOffsetJudged, p.frequencyOffsetReason);
    AppendJudged(out, "drift_rate", "hz_per_s", a.driftRateHzPerS, p.driftRateUncertaintyHzPerS,
                 p.driftRateJudged, p.driftRateReason);
    AppendField(out, "off_schedule_pcrs", p.offSchedulePcrs);
    out += ", \"clock_steps\": {\"count\": ";
    AppendJsonNumber(out, p.clockSteps);
    AppendField(out, "first_ms", p.firstClockStepMs);
    out += ", \"first_packet\": ";
    // Without a step any number here would read as a real packet, so null is written.
    if (p.clockSteps == 0) {
        out += "null";
    } else {
        AppendJsonNumber(out, p.firstClockStepPacket);
    }
    out += '}';
    out += ", \"overall_jitter_ns\": {\"max_abs\": ";
    AppendJsonNumber(out, a.jitterMaxAbsNs);
    AppendField(out, "peak_to_peak", a.jitterPeakToPeakNs);
    out += ", \"histogram\": {\"bin_ns\": ";
    AppendJsonNumber(out, a.jitterHistogramBinNs);
    out += ", \"counts\": [";
    // The counts stand in bin order, so a reader finds a bin's place from its index and "bin_ns";
    // an empty histogram gives an empty array.
    for (std::size_t i = 0; i < a.jitterHistogram.size(); ++i) {
        if (i != 0) {
            out += ", ";
        }
        AppendJsonNumber(out, a.jitterHistogram[i]);
    }
    // Closes the counts, the histogram and the jitter object; the last brace pair below closes the
    // errors and the arrival object.
    out += "]}}, \"errors\": {\"frequency_offset\": ";
    AppendJsonNumber(out, a.frequencyOffsetErrors);
    AppendField(out, "drift_rate", a.driftRateErrors);
    AppendField(out, "jitter", a.jitterErrors);
    out += "}}";
}

}  // namespace

namespace detail {

// Walks the reports in the analyser's order and moves the caller's iterator along with them, so
// the stream's own events must have been consumed before the call.
void AppendClockPids(std::string& out, const CPCRAnalyser& analyser, const char* arrivalClock,
                     std::vector<PCREvent>::const_iterator& event,
                     std::vector<PCREvent>::const_iterator end) {
    const std::vector<PCRPidReport> reports = analyser.Results();
    const std::vector<PCRPacketSteps> steps = analyser.PacketSteps();
    const std::vector<PCRArrivalReport> arrivals = analyser.ArrivalResults();
    const std::vector<PCRArrivalPrecision> precision = analyser.ArrivalPrecision();
    const bool judged = analyser.JudgesArrival();
    out += "\"pids\": [";
    for (std::size_t i = 0; i < reports.size(); ++i) {
        out += i == 0 ? "\n  " : ",\n  ";
        // Steps are paired with reports by index, so both lists must run over the same PIDs in the
        // same order.
        AppendPID(out, reports[i], steps[i]);
        AppendEvents(out, event, end, reports[i].pid);
        AppendField(out, "events_dropped", reports[i].eventsDropped);
        // The key is left out altogether when arrival was not judged; when it was, a PID without
        // arrival figures gets null.
        if (judged) {
            const auto found =
                std::find_if(arrivals.begin(), arrivals.end(),
                             [&](const PCRArrivalReport& a) { return a.pid == reports[i].pid; });
            if (found == arrivals.end()) {
                out += ", \"arrival\": null";
            } else {
                // The precision list runs parallel to the arrivals, not to the reports: a PID
                // found as the third arrival takes precision[2], whatever `i` is.
                AppendArrival(out, *found,
                              precision[static_cast<std::size_t>(found - arrivals.begin())],
                              arrivalClock);
            }
        }
        out += '}';
    }
    out += ']';
}

bool ClockFailed(const CPCRAnalyser& analyser) {
    for (const PCRPidReport& r : analyser.Results()) {
        // Declared discontinuities are left out of the sum, since they are no errors.
        if (r.repetitionErrors + r.discontinuityErrors + r.accuracyErrors + r.continuityErrors +
                r.transportErrors !=
            0) {
            return true;
        }
    }
    // Missing or inserted packets that were counted do not fail the check by themselves; uncounted
    // steps do.
    if (analyser.StreamPacketSteps().uncounted != 0) {
        return true;
    }
    // Only limits broken against arrival time count here; clock steps and PCRs off schedule are
    // reported without deciding the verdict.
    for (const PCRArrivalReport& a : analyser.ArrivalResults()) {
        if (a.frequencyOffsetErrors + a.driftRateErrors + a.jitterErrors != 0) {
            return true;
        }
    }
    return false;
}

}  // namespace detail

// Writes the stream's figures first, then the PIDs, with one event iterator passed through both
// parts.
std::string ClockCheckJson(const CPCRAnalyser& analyser, std::optional<std::string_view> file) {
    const PCRStreamReport stream = analyser.Stream();
    const std::vector<PCREvent> events = analyser.KeptEvents();
    std::string out = "{";
    if (file) {
        out += "\"file\": ";
        detail::AppendJsonString(out, *file);
        out += ", ";
    }
    out += "\"packets\": ";
    AppendJsonNumber(out, stream.packets);
    out += ", \"packet_size\": ";
    // A size of zero means none was established, hence null.
    if (stream.packetSize == 0) {
        out += "null";
    } else {
        AppendJsonNumber(out, std::uint64_t{stream.packetSize});
    }
    AppendField(out, "damaged_packets", stream.damagedPackets);
    AppendField(out, "skipped_bytes", stream.skippedBytes);
    // The braces widen to the exact type of one AppendField overload; a narrower integer would
    // convert to both equally well and not compile.
    AppendField(out, "trailing_bytes", std::uint64_t{stream.trailingBytes});
    AppendField(out, "sync_losses", stream.syncLosses);
    AppendField(out, "sync_byte_errors", stream.syncByteErrors);
    AppendSteps(out, analyser.StreamPacketSteps());
    out += ", ";
    auto event = events.cbegin();
    // Must come before the PIDs: left at the front, a stream event would match no PID and every
    // PID's event array would come out empty.
    AppendEvents(out, event, events.cend(), PCREvent::kWholeStream);
    AppendField(out, "events_dropped", stream.eventsDropped);
    out += ", ";
    detail::AppendClockPids(out, analyser, "arrival_time_stamp", event, events.cend());
    out += "}\n";
    return out;
}

bool ClockCheckFailed(const CPCRAnalyser& analyser) {
    const PCRStreamReport stream = analyser.Stream();
    // Sync errors belong to no PID and are not looked at by ClockFailed, so they are added here.
    // Damaged packets and skipped or trailing bytes do not fail the check on their own.
    return stream.syncLosses + stream.syncByteErrors != 0 || detail::ClockFailed(analyser);
}

}  // namespace Quendle
