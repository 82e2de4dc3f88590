// SPDX-License-Identifier: MIT
#include "transport/CaptureFlows.h"

#include <algorithm>

namespace Quendle::detail {

// An RTP datagram belongs to the flow of its source, or takes over a flow of its address
// that carried no media yet; any other datagram to the first flow of its address (which it
// contradicts when that flow is RTP).
CaptureFlow* CaptureFlows::Find(const CaptureDatagram& d, bool hasSsrc, std::uint32_t ssrc) {
    CaptureFlow* fallback = nullptr;
    for (CaptureFlow& flow : m_flows) {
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
    for (CaptureFlow& other : m_flows) {
        if (other.transport != MediaPayload::Kind::None) {
            continue;
        }
        other.fec = std::any_of(m_flows.begin(), m_flows.end(), [&](const CaptureFlow& media) {
            return media.transport != MediaPayload::Kind::None && media.ipv6 == other.ipv6 &&
                   media.destination == other.destination &&
                   (other.port == media.port + 2 || other.port == media.port + 4);
        });
    }
}

}  // namespace Quendle::detail
