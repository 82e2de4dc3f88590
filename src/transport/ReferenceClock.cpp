// SPDX-License-Identifier: MIT
#include "transport/ReferenceClock.h"

#include <quendle/detail/PCRField.h>

namespace Quendle::detail {

namespace {

constexpr std::int64_t kPCRRange = (std::int64_t{1} << 33) * 300;
constexpr double kLongestStepMs = 1000.0;

}  // namespace

double ReferenceClock::Take(const std::uint8_t* packet, std::uint64_t position,
                            const PacketArrival* arrival) noexcept {
    if (m_kind != StreamClockKind::PCR && arrival != nullptr) {
        if (m_kind == StreamClockKind::None) {
            m_kind = StreamClockKind::Arrival;
            m_firstArrivalNs = arrival->ns;
            m_startMs = 0.0;
        }
        m_lastMs = static_cast<double>(arrival->ns - m_firstArrivalNs) / 1e6;
        return m_lastMs;
    }
    if (m_kind == StreamClockKind::Arrival) {
        return m_lastMs;  // a packet without its arrival: that of the one before
    }
    if (m_kind == StreamClockKind::None) {
        if (!CarriesPCR(packet) || (packet[1] & 0x80U) != 0) {
            return kNaN;
        }
        m_kind = StreamClockKind::PCR;
        m_pid = static_cast<std::uint16_t>(PacketPID(packet));
        m_lastTicks = static_cast<std::int64_t>(DecodePCRTicks(packet + kPCRFieldOffset) %
                                                static_cast<std::uint64_t>(kPCRRange));
        m_lastPosition = position;
        m_pcrMs = 0.0;
        m_startMs = 0.0;
        m_lastMs = 0.0;
        return 0.0;
    }
    const double bytes = static_cast<double>(position - m_lastPosition);
    const double byBytes = m_pcrMs + bytes * m_msPerByte;
    if (PacketPID(packet) != m_pid || !CarriesPCR(packet) || (packet[1] & 0x80U) != 0) {
        m_lastMs = byBytes;
        return m_lastMs;
    }
    const auto ticks = static_cast<std::int64_t>(DecodePCRTicks(packet + kPCRFieldOffset) %
                                                 static_cast<std::uint64_t>(kPCRRange));
    std::int64_t step = (ticks - m_lastTicks) % kPCRRange;
    if (step < 0) {
        step += kPCRRange;
    }
    const double stepMs = static_cast<double>(step) / kTicksPerMillisecond;
    if (stepMs > 0.0 && stepMs <= kLongestStepMs) {
        m_msPerByte = bytes > 0.0 ? stepMs / bytes : 0.0;
        m_pcrMs += stepMs;
    } else {
        m_pcrMs = byBytes;
    }
    m_lastTicks = ticks;
    m_lastPosition = position;
    m_lastMs = m_pcrMs;
    return m_lastMs;
}

}  // namespace Quendle::detail
