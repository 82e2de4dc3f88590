// SPDX-License-Identifier: MIT
#include "transport/RtpSequence.h"

namespace Quendle::detail {

namespace {

constexpr std::size_t kTsPacket = 188;

bool WholeTsPackets(const std::uint8_t* p, std::size_t size) noexcept {
    if (size == 0 || size % kTsPacket != 0) {
        return false;
    }
    for (std::size_t at = 0; at < size; at += kTsPacket) {
        if (p[at] != 0x47) {
            return false;
        }
    }
    return true;
}

}  // namespace

MediaPayload ClassifyPayload(const std::uint8_t* payload, std::size_t size) noexcept {
    MediaPayload out;
    if (payload == nullptr) {
        return out;
    }
    if (WholeTsPackets(payload, size)) {
        out.kind = MediaPayload::Kind::RawTs;
        out.packets = size / kTsPacket;
        return out;
    }
    if (size < 12 || (payload[0] >> 6) != 2) {
        return out;
    }
    std::size_t header = 12 + std::size_t{payload[0] & 0x0FU} * 4;
    if ((payload[0] & 0x10U) != 0) {  // X: an extension of 4 + 4 x length bytes
        if (size < header + 4) {
            return out;
        }
        const std::size_t words = (std::size_t{payload[header + 2]} << 8) | payload[header + 3];
        header += 4 + words * 4;
    }
    std::size_t end = size;
    if ((payload[0] & 0x20U) != 0) {  // P: the last byte counts the padding
        const std::size_t padding = payload[size - 1];
        if (padding == 0 || padding > size) {
            return out;
        }
        end -= padding;
    }
    if (end < header || !WholeTsPackets(payload + header, end - header)) {
        return out;
    }
    out.kind = MediaPayload::Kind::Rtp;
    out.offset = header;
    out.packets = (end - header) / kTsPacket;
    out.sequence = static_cast<std::uint16_t>((payload[2] << 8) | payload[3]);
    out.ssrc = (std::uint32_t{payload[8]} << 24) | (std::uint32_t{payload[9]} << 16) |
               (std::uint32_t{payload[10]} << 8) | payload[11];
    return out;
}

void RtpSequence::Start(std::uint16_t sequence) noexcept {
    m_pastExpected = Expected();
    m_pastReceived = Received();
    m_started = true;
    m_probation = true;
    m_base = sequence;
    m_highest = sequence;
    m_runReceived = 1;
    m_jumpNext = 0x10000;
    m_seen.reset();
    Mark(sequence);
}

RtpSequence::Step RtpSequence::Take(std::uint16_t sequence) noexcept {
    if (!m_started) {
        Start(sequence);
        return {RtpVerdict::Next, 0};
    }
    const auto highest16 = static_cast<std::uint16_t>(m_highest);
    const std::uint32_t step = static_cast<std::uint16_t>(sequence - highest16);
    if (step == 0) {
        ++m_duplicates;
        return {RtpVerdict::Duplicate, 0};
    }
    if (step < kMaxDropout) {
        // Forward: what lies between has not been seen yet.
        for (std::uint64_t n = m_highest + 1; n < m_highest + step; ++n) {
            m_seen.reset(static_cast<std::size_t>(n % kWindow));
        }
        m_highest += step;
        Mark(m_highest);
        ++m_runReceived;
        m_jumpNext = 0x10000;
        m_probation = false;
        return {RtpVerdict::Next, step - 1};
    }
    const std::uint64_t back = 0x10000 - step;
    const bool placeable = back <= m_highest - m_base && back < kWindow;
    if (placeable && Seen(m_highest - back)) {
        ++m_duplicates;  // a copy, however late: no reason to think the source restarted
        return {RtpVerdict::Duplicate, 0};
    }
    if (step > 0x10000 - kMaxMisorder) {
        if (!placeable) {
            ++m_reordered;  // from before the run began: placed nowhere
            return {RtpVerdict::TooLate, 0};
        }
        Mark(m_highest - back);
        ++m_runReceived;
        ++m_reordered;
        return {RtpVerdict::Late, 0};
    }
    // A jump. A source's first packet alone proves nothing: the jump is its real start.
    if (m_probation) {
        Start(sequence);
        return {RtpVerdict::Restart, 0};
    }
    // A second packet in order after it means the source started again.
    if (sequence == m_jumpNext) {
        Start(static_cast<std::uint16_t>(sequence - 1));  // the run starts at the jump
        Take(sequence);
        return {RtpVerdict::Restart, 0};
    }
    m_jumpNext = (sequence + 1U) & 0xFFFFU;
    return {RtpVerdict::Stray, 0};  // not yet counted: the next packet tells what it was
}

std::uint64_t RtpSequence::Expected() const noexcept {
    return m_pastExpected + (m_started ? m_highest - m_base + 1 : 0);
}

std::uint64_t RtpSequence::Received() const noexcept {
    return m_pastReceived + m_runReceived;
}

}  // namespace Quendle::detail
