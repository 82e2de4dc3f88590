// SPDX-License-Identifier: MIT
// Fuzzes the clock check on arbitrary bytes: the stream is fed once whole and once in pieces
// whose sizes come from the input's first bytes. Both runs must give the same figures and
// the same events, and every figure must be consistent with the counts it comes from.
#include <quendle/CPCRAnalyser.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "Invariant.h"

namespace {

// Analyses one stream twice, whole and in pieces, and gathers each result in a Run. The Same
// overloads compare the two runs field by field, and the figures of the whole run are then checked
// against their own counts. Both runs skip the bytes that set the piece sizes, so they see the
// same stream.
struct Run {
    std::vector<Quendle::PCRPidReport> reports;
    std::vector<Quendle::PCREvent> events;
    std::uint64_t packets = 0;
    Quendle::PCRStreamReport stream;
};

// Figures with nothing to be computed from are NaN: compared as equal to each other.
bool Same(double a, double b) {
    // No tolerance is given: the way the stream is cut must not change a figure even by rounding.
    return a == b || (std::isnan(a) && std::isnan(b));
}

bool Same(const Quendle::PCRPidReport& a, const Quendle::PCRPidReport& b) {
    return a.pid == b.pid && a.pcrs == b.pcrs && a.intervals == b.intervals &&
           Same(a.intervalMinMs, b.intervalMinMs) && Same(a.intervalMeanMs, b.intervalMeanMs) &&
           Same(a.intervalMaxMs, b.intervalMaxMs) && a.repetitionErrors == b.repetitionErrors &&
           a.discontinuityErrors == b.discontinuityErrors &&
           a.declaredDiscontinuities == b.declaredDiscontinuities &&
           Same(a.bitrateBps, b.bitrateBps) && a.accuracyPcrs == b.accuracyPcrs &&
           Same(a.accuracyMaxAbsNs, b.accuracyMaxAbsNs) && a.accuracyErrors == b.accuracyErrors &&
           a.constantBitrate == b.constantBitrate && a.continuityErrors == b.continuityErrors &&
           a.transportErrors == b.transportErrors;
}

bool Same(const Quendle::PCRStreamReport& a, const Quendle::PCRStreamReport& b) {
    return a.packets == b.packets && a.packetSize == b.packetSize &&
           a.damagedPackets == b.damagedPackets && a.skippedBytes == b.skippedBytes &&
           a.trailingBytes == b.trailingBytes && a.syncLosses == b.syncLosses &&
           a.syncByteErrors == b.syncByteErrors;
}

Run Analyse(const std::uint8_t* data, std::size_t size, const std::uint8_t* cuts,
            std::size_t cutCount) {
    // The event handler writes into this object by reference, so it has to outlive every Feed and
    // the Finish call.
    Run run;
    Quendle::CPCRAnalyser analyser;
    analyser.OnEvent([&](const Quendle::PCREvent& event) { run.events.push_back(event); });
    std::size_t at = 0;
    for (std::size_t i = 0; at < size; ++i) {
        // A piece is 1 to 766 bytes, 1 + 3 * 255 at most, and the cut bytes are used in rotation.
        // The added 1 keeps the loop moving when a cut byte is 0. Without cuts, the first piece is
        // the whole stream.
        const std::size_t piece =
            cutCount == 0 ? size - at : 1 + cuts[i % cutCount] * std::size_t{3};
        // The last piece is shortened to what is left: a cut byte of 2 asks for 7 bytes, but takes
        // 5 if only 5 remain.
        const std::size_t take = piece < size - at ? piece : size - at;
        analyser.Feed(data + at, take);
        at += take;
    }
    // The results are read after Finish, so whatever the analyser settles only at the end of the
    // stream is included.
    analyser.Finish();
    run.reports = analyser.Results();
    run.packets = analyser.Packets();
    run.stream = analyser.Stream();
    return run;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using Quendle::fuzz::Fail;
    // An input of 8 bytes or fewer is used up by the cuts and leaves an empty stream, which both
    // runs must also agree on.
    const std::size_t cutCount = size < 8 ? size : 8;
    const Run whole = Analyse(data + cutCount, size - cutCount, nullptr, 0);
    const Run pieces = Analyse(data + cutCount, size - cutCount, data, cutCount);
    // The sizes are compared first because the loops below index the second run's reports and
    // events by the positions of the first.
    if (whole.packets != pieces.packets || whole.reports.size() != pieces.reports.size() ||
        whole.events.size() != pieces.events.size() || !Same(whole.stream, pieces.stream)) {
        Fail("the results depend on how the stream was cut");
    }
    for (std::size_t i = 0; i < whole.reports.size(); ++i) {
        const Quendle::PCRPidReport& r = whole.reports[i];
        if (!Same(r, pieces.reports[i])) {
            Fail("the figures depend on how the stream was cut");
        }
        // A PID is listed for its PCRs or for its errors.
        const bool listed = r.pcrs != 0 || r.continuityErrors + r.transportErrors != 0;
        // Five PCRs have at most four intervals between them, so intervals must stay below pcrs.
        // The mean and the accuracy figure are NaN exactly when their counts are 0. The factor 1 +
        // 1e-12 allows for rounding in the mean, which may fall just outside the minimum or
        // maximum when all intervals are equal.
        if (!listed || (r.pcrs != 0 && r.intervals >= r.pcrs) || r.accuracyPcrs > r.pcrs ||
            r.accuracyErrors > r.accuracyPcrs ||
            (r.intervals == 0) != std::isnan(r.intervalMeanMs) ||
            (r.accuracyPcrs == 0) != std::isnan(r.accuracyMaxAbsNs) ||
            (r.intervals != 0 && !(r.intervalMinMs <= r.intervalMeanMs * (1 + 1e-12) &&
                                   r.intervalMeanMs <= r.intervalMaxMs * (1 + 1e-12)))) {
            Fail("inconsistent figures");
        }
    }
    const Quendle::PCRStreamReport& stream = whole.stream;
    // A stream without packets must have no packet size and no reports, and a stream with packets
    // must have at least one of the two.
    if (stream.damagedPackets > stream.packets || stream.syncLosses > stream.syncByteErrors ||
        (stream.packets == 0) != (stream.packetSize == 0 && whole.reports.empty())) {
        Fail("inconsistent stream figures");
    }
    for (std::size_t i = 0; i < whole.events.size(); ++i) {
        const Quendle::PCREvent& a = whole.events[i];
        const Quendle::PCREvent& b = pieces.events[i];
        // Packet positions count from 0, so each must be below the number of packets. The value
        // goes through Same because it may be NaN.
        if (a.packet != b.packet || a.pid != b.pid || a.kind != b.kind || !Same(a.value, b.value) ||
            a.packet >= whole.packets) {
            Fail("the events depend on how the stream was cut");
        }
    }
    return 0;
}
