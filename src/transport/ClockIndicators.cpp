// SPDX-License-Identifier: MIT
#include "transport/ClockIndicators.h"

namespace Quendle::detail {

// The handler captures `this`, so the object must stay where it is for as long as the analyser can
// report. The tap is looked up at each event and may be set later.
ClockIndicators::ClockIndicators(const PartContext& context, CPCRAnalyser& analyser)
    : m_context(context), m_analyser(analyser) {
    m_analyser.OnEvent([this](const PCREvent& event) {
        OnEvent(event);
        if (m_tap) {
            m_tap(event);
        }
    });
}

bool ClockIndicators::TakeAny(const std::uint8_t* packet, const PacketPlace& place,
                              const PacketArrival* arrival, const StreamPlace& at, bool lasting) {
    // A run ends where packet number times stride no longer gives the position: after a gap or at
    // a new stride. The one before is kept for events that come late.
    if (m_run.packet == StreamPlace::kUnknown || place.afterGap || place.stride != m_run.stride) {
        m_runBefore = m_run;
        m_run = Run{at.packet, at.position, place.stride};
    }
    // Set before the analyser sees the packet, because its events come back through OnEvent, which
    // reads the place and raises `m_broken`.
    m_current = at;
    m_broken = false;
    m_analyser.TakePacket(packet, place, arrival, lasting);
    return m_broken;
}

// Each bad sync byte gets its own place, one stride further on: after a packet at 1000 with stride
// 188, two errors lie at 1188 and 1376. The packet number stays that of `at`.
void ClockIndicators::TakeSync(const InputSync& sync, const StreamPlace& at) {
    for (std::uint64_t i = 0; i < sync.syncByteErrors; ++i) {
        StreamPlace place = at;
        place.position = at.position + sync.stride * (1 + i);
        m_context.ledger.Error(StreamIndicator::SyncByte, place, kPidCount, -1, "sync byte");
    }
    if (sync.syncLost) {
        StreamPlace place = at;
        place.position = at.position + sync.stride;
        m_context.ledger.Error(StreamIndicator::TsSyncLoss, place, kPidCount, -1, "sync lost");
    }
}

// Only the current packet has its full place; for an earlier one just the number and position are
// filled in.
StreamPlace ClockIndicators::PlaceOf(std::uint64_t packet) const noexcept {
    if (packet == m_current.packet) {
        return m_current;
    }
    StreamPlace place;
    place.packet = packet;
    // The newer run is tried first, since a packet in it is also past the start of the older. In a
    // run from packet 10 at 1880 with stride 188, packet 12 lies at 2256. A packet before both
    // runs keeps the default position.
    for (const Run* run : {&m_run, &m_runBefore}) {
        if (run->packet != StreamPlace::kUnknown && packet >= run->packet) {
            place.position = run->position + (packet - run->packet) * run->stride;
            break;
        }
    }
    return place;
}

void ClockIndicators::OnEvent(const PCREvent& event) {
    StreamIndicator indicator = StreamIndicator::ContinuityCount;
    const char* cause = "";
    switch (event.kind) {
        case PCREventKind::Continuity:
            // An event about an earlier packet must not mark the current one as following a loss.
            if (event.packet == m_current.packet) {
                m_broken = true;
            }
            cause = "counter";
            break;
        case PCREventKind::TransportError:
            indicator = StreamIndicator::Transport;
            cause = "transport_error_indicator";
            break;
        case PCREventKind::Repetition:
            indicator = StreamIndicator::PcrRepetition;
            cause = "interval";
            break;
        case PCREventKind::Discontinuity:
            indicator = StreamIndicator::PcrDiscontinuity;
            cause = "interval";
            break;
        case PCREventKind::Accuracy:
            indicator = StreamIndicator::PcrAccuracy;
            cause = "accuracy";
            break;
        default:
            // Declared discontinuities are not errors; the clock against arrival time is
            // reported by the clock check itself.
            return;
    }
    m_context.ledger.Error(indicator, PlaceOf(event.packet), event.pid, -1, cause, event.value);
}

void ClockIndicators::Finish(const StreamPlace& end) {
    // Comes first, as the analyser may still report events while finishing, and PlaceOf compares
    // them with this place.
    m_current = end;
    m_analyser.Finish();
}

// Adds nothing to the result: the errors went to the ledger as they occurred.
void ClockIndicators::Report(StreamCheckResult&) const {
}

}  // namespace Quendle::detail
