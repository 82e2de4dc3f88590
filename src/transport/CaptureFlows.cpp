// SPDX-License-Identifier: MIT
#include "transport/CaptureFlows.h"

#include <algorithm>

namespace Quendle::detail {

// An RTP datagram belongs to the flow of its source, or takes over a flow of its address
// that carried no media yet; any other datagram to the first flow of its address (which it
// contradicts when that flow is RTP).
std::uint64_t CaptureFlows::DestinationKey(bool ipv6, const std::array<std::uint8_t, 16>& address,
                                           std::uint16_t port) noexcept {
    // FNV-1a over the address, the port and the family; equal keys are told apart below.
    std::uint64_t hash = 0xCBF29CE484222325ULL;
    const auto mix = [&hash](std::uint8_t byte) { hash = (hash ^ byte) * 0x100000001B3ULL; };
    for (const std::uint8_t byte : address) {
        mix(byte);
    }
    mix(static_cast<std::uint8_t>(port >> 8));
    mix(static_cast<std::uint8_t>(port & 0xFFU));
    mix(ipv6 ? 6 : 4);
    return hash;
}

CaptureFlow* CaptureFlows::Find(const CaptureDatagram& d, bool hasSsrc, std::uint32_t ssrc) {
    CaptureFlow* fallback = nullptr;
    const auto found =
        m_byDestination.find(DestinationKey(d.ipv6, d.destination, d.destinationPort));
    if (found == m_byDestination.end()) {
        return nullptr;
    }
    for (const std::size_t index : found->second) {
        CaptureFlow& flow = m_flows[index];
        if (flow.port != d.destinationPort || flow.ipv6 != d.ipv6 ||
            flow.destination != d.destination) {
            continue;
        }
        if (hasSsrc) {
            if (flow.hasSsrc && flow.ssrc == ssrc) {
                return &flow;
            }
            if (!flow.hasSsrc && flow.transport == MediaPayload::Kind::None &&
                fallback == nullptr) {
                fallback = &flow;
            }
        } else {
            return &flow;
        }
    }
    return fallback;
}

CaptureFlows::Placed CaptureFlows::Add(const CaptureDatagram& d) {
    Placed placed;
    placed.media = ClassifyPayload(d.payload, d.size);
    const bool rtp = placed.media.kind == MediaPayload::Kind::Rtp;
    CaptureFlow* flow = Find(d, rtp, placed.media.ssrc);
    if (flow == nullptr) {
        CaptureFlow fresh;
        fresh.index = m_flows.size();
        fresh.ipv6 = d.ipv6;
        fresh.destination = d.destination;
        fresh.port = d.destinationPort;
        fresh.hasSsrc = rtp;
        fresh.ssrc = placed.media.ssrc;
        fresh.source = d.source;
        fresh.sourcePort = d.sourcePort;
        m_flows.push_back(fresh);
        m_byDestination[DestinationKey(d.ipv6, d.destination, d.destinationPort)].push_back(
            fresh.index);
        flow = &m_flows.back();
    }
    ++flow->datagrams;
    if (flow->transport == MediaPayload::Kind::None &&
        placed.media.kind != MediaPayload::Kind::None) {
        flow->transport = placed.media.kind;
        flow->hasSsrc = rtp;
        flow->ssrc = placed.media.ssrc;
        flow->tsPerDatagram = placed.media.packets;
    }
    placed.ofFlowTransport =
        flow->transport != MediaPayload::Kind::None && placed.media.kind == flow->transport;
    if (flow->transport != MediaPayload::Kind::None && !placed.ofFlowTransport) {
        ++flow->contradicting;
    }
    if (placed.ofFlowTransport && rtp && !flow->rtp.Add(placed.media.sequence)) {
        placed.ofFlowTransport = false;  // a duplicate, or too late to place
    }
    placed.flow = flow;
    return placed;
}

void CaptureFlows::Finish() {
    const auto mediaAt = [this](const CaptureFlow& other, int below) {
        if (other.port < below) {
            return false;
        }
        const auto port = static_cast<std::uint16_t>(other.port - below);
        const auto found =
            m_byDestination.find(DestinationKey(other.ipv6, other.destination, port));
        if (found == m_byDestination.end()) {
            return false;
        }
        return std::any_of(found->second.begin(), found->second.end(), [&](std::size_t index) {
            const CaptureFlow& media = m_flows[index];
            return media.transport != MediaPayload::Kind::None && media.ipv6 == other.ipv6 &&
                   media.destination == other.destination && media.port == port;
        });
    };
    for (CaptureFlow& other : m_flows) {
        other.fec =
            other.transport == MediaPayload::Kind::None && (mediaAt(other, 2) || mediaAt(other, 4));
    }
}

}  // namespace Quendle::detail
