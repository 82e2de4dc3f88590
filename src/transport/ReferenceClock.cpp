// SPDX-License-Identifier: MIT
#include "transport/ReferenceClock.h"

#include <quendle/detail/PCRField.h>

#include "transport/PrefixClock.h"

namespace Quendle::detail {

namespace {

// Gives packets a running time in ms, from arrival stamps or from PCRs, and judges whether prefix
// stamps keep pace with the PCRs. ReferenceClock settles on one source in TakeUnsettled; once that
// is a PCR PID, PcrTimeline places later packets. PrefixTrial gathers a PCR span and an arrival
// span until Decide compares them. Both PCR followers accept a step only above 0 and up to this
// limit.
constexpr double kLongestStepMs = 1000.0;

}  // namespace

double ReferenceClock::TakeUnsettled(const std::uint8_t* packet, std::uint64_t position,
                                     const PacketArrival* arrival) noexcept {
    if (arrival != nullptr) {
        if (m_kind == StreamClockKind::None) {
            m_kind = StreamClockKind::Arrival;
            m_firstArrivalNs = arrival->ns;
            m_startMs = 0.0;
        }
        // Subtracted as integers first: large nanosecond stamps would lose their low digits as
        // doubles.
        m_lastMs = static_cast<double>(arrival->ns - m_firstArrivalNs) / 1e6;
        return m_lastMs;
    }
    if (m_kind == StreamClockKind::Arrival) {
        return m_lastMs;  // a packet without its arrival: that of the one before
    }
    // No clock yet: the first sound packet with a PCR starts it.
    if (!CarriesPCR(packet) || (packet[1] & 0x80U) != 0) {
        return kNaN;
    }
    m_kind = StreamClockKind::PCR;
    m_pid = static_cast<std::uint16_t>(PacketPID(packet));
    m_pcr.Start(packet, position, 0.0);
    m_startMs = 0.0;
    m_lastMs = 0.0;
    return 0.0;
}

void PcrTimeline::Start(const std::uint8_t* packet, std::uint64_t position, double ms) noexcept {
    m_started = true;
    m_pid = static_cast<std::uint16_t>(PacketPID(packet));
    // A PCR extension has 9 bits but should stay below 300, so a malformed field can decode past
    // the range; the modulo brings it back.
    m_lastTicks = static_cast<std::int64_t>(DecodePCRTicks(packet + kPCRFieldOffset) %
                                            static_cast<std::uint64_t>(kPCRRange));
    m_lastPosition = position;
    m_pcrMs = ms;
    m_msPerByte = 0.0;
}

double PcrTimeline::TakeOwn(const std::uint8_t* packet, std::uint64_t position) noexcept {
    const double bytes = static_cast<double>(position - m_lastPosition);
    // Read before the state below changes, since it is the fallback when the PCR step is refused.
    const double byBytes = At(position);
    if (!CarriesPCR(packet) || (packet[1] & 0x80U) != 0) {
        return byBytes;
    }
    const auto ticks = static_cast<std::int64_t>(DecodePCRTicks(packet + kPCRFieldOffset) %
                                                 static_cast<std::uint64_t>(kPCRRange));
    const std::int64_t step = ForwardTicks(m_lastTicks, ticks);
    const double stepMs = static_cast<double>(step) / kTicksPerMillisecond;
    if (stepMs > 0.0 && stepMs <= kLongestStepMs) {
        // A 40 ms step over 20000 bytes gives 0.002 ms per byte, so a packet 1880 bytes further on
        // reads 3.76 ms later.
        m_msPerByte = bytes > 0.0 ? stepMs / bytes : 0.0;
        m_pcrMs += stepMs;
    } else {
        // The old rate stays in use, and the new PCR becomes the base for the next step.
        m_pcrMs = byBytes;
    }
    m_lastTicks = ticks;
    m_lastPosition = position;
    return m_pcrMs;
}

PrefixTrial::Verdict PrefixTrial::Take(const std::uint8_t* packet,
                                       const PacketArrival& arrival) noexcept {
    if (m_verdict != Verdict::Open || !CarriesPCR(packet) || (packet[1] & 0x80U) != 0) {
        return m_verdict;
    }
    const auto pid = static_cast<std::uint16_t>(PacketPID(packet));
    if (m_started && pid != m_pid) {
        return m_verdict;
    }
    const auto ticks = static_cast<std::int64_t>(DecodePCRTicks(packet + kPCRFieldOffset) %
                                                 static_cast<std::uint64_t>(kPCRRange));
    const std::int64_t step = ForwardTicks(m_lastTicks, ticks);
    m_lastTicks = ticks;
    const double stepMs = static_cast<double>(step) / kTicksPerMillisecond;
    // The first PCR has no predecessor, so its step is meaningless; it only opens the span, as
    // does the PCR after a break.
    if (!m_started || !(stepMs > 0.0 && stepMs <= kLongestStepMs)) {
        m_started = true;
        m_pid = pid;
        m_spanTicks = 0;
        m_firstArrivalNs = m_lastArrivalNs = arrival.ns;
        return m_verdict;
    }
    m_spanTicks += step;
    m_lastArrivalNs = arrival.ns;
    // With PCRs 40 ms apart the span grows 40, 80, 120, so the fourth PCR decides.
    return static_cast<double>(m_spanTicks) / kTicksPerMillisecond >= kTrialMs ? Decide()
                                                                               : m_verdict;
}

PrefixTrial::Verdict PrefixTrial::Close() noexcept {
    if (m_verdict == Verdict::Open) {
        // A single PCR leaves the span at 0, which counts as no clock.
        m_verdict = m_spanTicks > 0 ? Decide() : Verdict::NotClock;
    }
    return m_verdict;
}

PrefixTrial::Verdict PrefixTrial::Decide() noexcept {
    const double arrivalNs = static_cast<double>(m_lastArrivalNs - m_firstArrivalNs);
    const double pcrNs = static_cast<double>(m_spanTicks) / kTicksPerMillisecond * 1e6;
    // As the clock check's fit has it: (slope of PCR time against arrival time - 1) x 27 MHz.
    const double offsetHz = arrivalNs > 0.0 ? (pcrNs / arrivalNs - 1.0) * 27'000'000.0 : kNaN;
    m_verdict = PrefixesAreAClock(offsetHz) ? Verdict::Clock : Verdict::NotClock;
    return m_verdict;
}

}  // namespace Quendle::detail
