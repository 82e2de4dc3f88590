// SPDX-License-Identifier: MIT
#include "transport/CaptureFlows.h"

#include <cstring>
#include <utility>

namespace Quendle::detail {

namespace {

// A 64-bit mix of the words of a key (the finaliser of a well-known 64-bit hash, applied
// per word): flows that differ in one byte land far apart.
class KeyHash {
public:
    void Add(std::uint64_t word) noexcept {
        m_hash ^= word + 0x9E3779B97F4A7C15ULL + (m_hash << 6) + (m_hash >> 2);
        m_hash = (m_hash ^ (m_hash >> 30)) * 0xBF58476D1CE4E5B9ULL;
        m_hash = (m_hash ^ (m_hash >> 27)) * 0x94D049BB133111EBULL;
        m_hash ^= m_hash >> 31;
    }
    void Add(const std::array<std::uint8_t, 16>& address) noexcept {
        std::uint64_t words[2];
        std::memcpy(words, address.data(), sizeof words);
        Add(words[0]);
        Add(words[1]);
    }
    [[nodiscard]] std::uint64_t Value() const noexcept { return m_hash; }

private:
    std::uint64_t m_hash = 0;
};

std::uint64_t HashPair(bool ipv6, const std::array<std::uint8_t, 16>& destination,
                       std::uint16_t port, const std::array<std::uint8_t, 16>& source,
                       std::uint16_t sourcePort) noexcept {
    KeyHash h;
    h.Add(destination);
    h.Add(source);
    h.Add((std::uint64_t{port} << 17) | (std::uint64_t{sourcePort} << 1) | (ipv6 ? 1U : 0U));
    return h.Value();
}

std::uint64_t WithSsrc(std::uint64_t pairHash, std::uint32_t ssrc) noexcept {
    KeyHash h;
    h.Add(pairHash);
    h.Add(ssrc);
    return h.Value();
}

bool SamePair(const CaptureFlow& flow, const CaptureDatagram& d) noexcept {
    return flow.port == d.destinationPort && flow.sourcePort == d.sourcePort &&
           flow.ipv6 == d.ipv6 && flow.destination == d.destination && flow.source == d.source;
}

}  // namespace

bool SameDestination(const CaptureFlow& a, const CaptureFlow& b) noexcept {
    return a.port == b.port && a.ipv6 == b.ipv6 && a.destination == b.destination;
}

CaptureFlows::CaptureFlows(Tracks tracks) : m_tracks(std::move(tracks)) {
}

std::uint64_t CaptureFlows::PairHash(const CaptureFlow& flow) noexcept {
    return HashPair(flow.ipv6, flow.destination, flow.port, flow.source, flow.sourcePort);
}

std::uint64_t CaptureFlows::DestinationHash(const CaptureFlow& flow) noexcept {
    KeyHash h;
    h.Add(flow.destination);
    h.Add((std::uint64_t{flow.port} << 1) | (flow.ipv6 ? 1U : 0U));
    return h.Value();
}

std::uint64_t CaptureFlows::SourceHash(const CaptureFlow& flow) noexcept {
    return WithSsrc(PairHash(flow), flow.ssrc);
}

CaptureFlow& CaptureFlows::Create(const CaptureDatagram& d, bool hasSsrc, std::uint32_t ssrc,
                                  std::uint64_t pairHash) {
    CaptureFlow fresh;
    fresh.ipv6 = d.ipv6;
    fresh.destination = d.destination;
    fresh.port = d.destinationPort;
    fresh.source = d.source;
    fresh.sourcePort = d.sourcePort;
    fresh.hasSsrc = hasSsrc;
    fresh.ssrc = ssrc;
    const auto index = static_cast<std::uint32_t>(m_flows.size());
    m_flows.push_back(fresh);
    const auto pairOf = [this](std::uint32_t flow) { return PairHash(m_flows[flow]); };
    if (m_byPair.Find(pairHash, [&](std::uint32_t flow) { return SamePair(m_flows[flow], d); }) ==
        nullptr) {
        m_byPair.Insert(pairHash, index, pairOf);
    }
    if (hasSsrc) {
        m_bySource.Insert(WithSsrc(pairHash, ssrc), index,
                          [this](std::uint32_t flow) { return SourceHash(m_flows[flow]); });
    }
    return m_flows.back();
}

std::uint32_t CaptureFlows::Sources(const CaptureFlow& flow) const {
    if (flow.firstOfDestination == CaptureFlow::kUntracked) {
        return 0;
    }
    const auto found = m_sources.find(flow.firstOfDestination);
    return found == m_sources.end() ? 1 : found->second;
}

void CaptureFlows::Track(CaptureFlow& flow, std::uint32_t index) {
    const std::uint64_t hash = DestinationHash(flow);
    const std::uint32_t* first = m_byDestination.Find(
        hash, [&](std::uint32_t other) { return SameDestination(m_flows[other], flow); });
    if (first == nullptr) {
        flow.firstOfDestination = index;
        m_byDestination.Insert(hash, index,
                               [this](std::uint32_t f) { return DestinationHash(m_flows[f]); });
    } else {
        flow.firstOfDestination = *first - 1;
        auto [at, fresh] = m_sources.emplace(flow.firstOfDestination, 1);
        at->second += 1;
        static_cast<void>(fresh);
    }
    if (!m_tracks || m_tracks(flow)) {
        flow.tracked = static_cast<std::uint32_t>(m_rtp.size());
        m_rtp.emplace_back();
    }
}

// An RTP datagram belongs to the flow of its source and SSRC, or takes over the first flow
// of its source that carried no media yet; any other datagram goes to the first flow of its
// source (which it contradicts when that flow is RTP).
CaptureFlows::Placed CaptureFlows::Add(const CaptureDatagram& d) {
    Placed placed;
    placed.media = ClassifyPayload(d.payload, d.size);
    const bool rtp = placed.media.kind == MediaPayload::Kind::Rtp;
    const std::uint64_t pairHash =
        HashPair(d.ipv6, d.destination, d.destinationPort, d.source, d.sourcePort);
    std::uint32_t* slot = nullptr;
    if (rtp) {
        slot = m_bySource.Find(WithSsrc(pairHash, placed.media.ssrc), [&](std::uint32_t flow) {
            const CaptureFlow& f = m_flows[flow];
            return f.hasSsrc && f.ssrc == placed.media.ssrc && SamePair(f, d);
        });
    }
    if (slot == nullptr) {
        slot =
            m_byPair.Find(pairHash, [&](std::uint32_t flow) { return SamePair(m_flows[flow], d); });
        if (rtp && slot != nullptr) {
            CaptureFlow& first = m_flows[*slot - 1];
            if (first.hasSsrc || first.transport != MediaPayload::Kind::None) {
                slot = nullptr;  // a flow of its own
            } else {
                first.hasSsrc = true;
                first.ssrc = placed.media.ssrc;
                m_bySource.Insert(WithSsrc(pairHash, first.ssrc), *slot - 1,
                                  [this](std::uint32_t f) { return SourceHash(m_flows[f]); });
            }
        }
    }
    CaptureFlow* flow = nullptr;
    if (slot == nullptr) {
        placed.index = m_flows.size();
        flow = &Create(d, rtp, placed.media.ssrc, pairHash);
    } else {
        placed.index = *slot - 1;
        flow = &m_flows[placed.index];
    }
    ++flow->datagrams;
    if (flow->transport == MediaPayload::Kind::None &&
        placed.media.kind != MediaPayload::Kind::None) {
        flow->transport = placed.media.kind;
        flow->tsPerDatagram = static_cast<std::uint16_t>(placed.media.packets);
        Track(*flow, static_cast<std::uint32_t>(placed.index));
    }
    placed.ofFlowTransport =
        flow->transport != MediaPayload::Kind::None && placed.media.kind == flow->transport;
    if (flow->transport != MediaPayload::Kind::None && !placed.ofFlowTransport) {
        ++flow->contradicting;
    }
    if (placed.ofFlowTransport && rtp && flow->tracked != CaptureFlow::kUntracked) {
        placed.counted = true;
        placed.step = m_rtp[flow->tracked].Take(placed.media.sequence);
    }
    placed.flow = flow;
    return placed;
}

void CaptureFlows::Finish() {
    // FEC flows lie 2 and 4 ports above a media flow's destination.
    const auto mediaAt = [&](const CaptureFlow& other, int below) {
        if (other.port < below) {
            return false;
        }
        CaptureFlow media;
        media.ipv6 = other.ipv6;
        media.destination = other.destination;
        media.port = static_cast<std::uint16_t>(other.port - below);
        return m_byDestination.Find(DestinationHash(media), [&](std::uint32_t m) {
            return SameDestination(m_flows[m], media);
        }) != nullptr;
    };
    for (CaptureFlow& other : m_flows) {
        other.fec =
            other.transport == MediaPayload::Kind::None && (mediaAt(other, 2) || mediaAt(other, 4));
    }
}

}  // namespace Quendle::detail
