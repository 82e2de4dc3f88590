// SPDX-License-Identifier: MIT
#include "transport/CaptureFlows.h"

#include <cstring>
#include <utility>

namespace Quendle::detail {

// The record's size is what a flow costs; keep it there.
static_assert(sizeof(CaptureFlow) <= 32, "a flow's record outgrew its 32 bytes");

namespace {

// A 64-bit mix of the words of a key (the finaliser of a well-known 64-bit hash, applied
// per word): flows that differ in one byte land far apart.
class KeyHash {
public:
    // The running hash is folded into each step, so the order of calls matters: a pair of
    // addresses and its reverse get different sums. Whoever hashes a key again has to add the same
    // words in the same order.
    void Add(std::uint64_t word) noexcept {
        m_hash ^= word + 0x9E3779B97F4A7C15ULL + (m_hash << 6) + (m_hash >> 2);
        m_hash = (m_hash ^ (m_hash >> 30)) * 0xBF58476D1CE4E5B9ULL;
        m_hash = (m_hash ^ (m_hash >> 27)) * 0x94D049BB133111EBULL;
        m_hash ^= m_hash >> 31;
    }
    void Add(const std::array<std::uint8_t, 16>& address) noexcept {
        std::uint64_t words[2];
        // Copied, not read through a cast, since an array of bytes need not be aligned for 64-bit
        // words. The words follow the machine's byte order, so a hash means something only within
        // the running process.
        std::memcpy(words, address.data(), sizeof words);
        Add(words[0]);
        Add(words[1]);
    }
    [[nodiscard]] std::uint64_t Value() const noexcept { return m_hash; }

private:
    std::uint64_t m_hash = 0;
};

// An IPv4 address's 4 bytes as a word, in the order they have in memory.
std::uint32_t Word(const std::array<std::uint8_t, 16>& address) noexcept {
    // The number itself depends on the machine's byte order. That does no harm as long as it is
    // compared with other such words, hashed, or copied back byte for byte as Destination() and
    // Source() do.
    std::uint32_t word = 0;
    std::memcpy(&word, address.data(), sizeof word);
    return word;
}

// Whether bytes follow an IPv4 address's fourth: the reader leaves none, a host feeding
// datagrams may.
bool Tail(const std::array<std::uint8_t, 16>& address) noexcept {
    static constexpr std::uint8_t kNone[12] = {};
    return std::memcmp(address.data() + 4, kNone, sizeof kNone) != 0;
}

// One address with a tail makes the whole pair wide: a narrow record has room for 4 bytes of each
// address, and two senders that differ only beyond the fourth byte would otherwise fall into one
// flow.
bool Wide(const CaptureDatagram& d) noexcept {
    return d.ipv6 || Tail(d.destination) || Tail(d.source);
}

std::uint64_t PortsWord(std::uint16_t port, std::uint16_t sourcePort, bool ipv6) noexcept {
    // The fields don't overlap: bit 0 is the IPv6 flag, bits 1 to 16 the source port, bits 17 to
    // 32 the destination port. Port 5004 from port 1024 over IPv4 gives 655884288 + 2048 + 0 =
    // 655886336.
    return (std::uint64_t{port} << 17) | (std::uint64_t{sourcePort} << 1) | (ipv6 ? 1U : 0U);
}

// A pair of IPv4 addresses is hashed as one word, any other pair as its 32 bytes.
std::uint64_t NarrowPairHash(std::uint32_t destination, std::uint32_t source, std::uint16_t port,
                             std::uint16_t sourcePort) noexcept {
    KeyHash h;
    h.Add((std::uint64_t{destination} << 32) | source);
    h.Add(PortsWord(port, sourcePort, false));
    return h.Value();
}

// The IPv6 flag is part of this hash because a wide pair may also be IPv4 with a tail, whose 32
// bytes and ports could equal those of an IPv6 pair. SamePair() draws the same distinction.
std::uint64_t WidePairHash(bool ipv6, const std::array<std::uint8_t, 16>& destination,
                           std::uint16_t port, const std::array<std::uint8_t, 16>& source,
                           std::uint16_t sourcePort) noexcept {
    KeyHash h;
    h.Add(destination);
    h.Add(source);
    h.Add(PortsWord(port, sourcePort, ipv6));
    return h.Value();
}

// Starts from the finished pair hash, so Add() works through the addresses once and uses the
// result for both m_byPair and m_bySource.
std::uint64_t WithSsrc(std::uint64_t pairHash, std::uint32_t ssrc) noexcept {
    KeyHash h;
    h.Add(pairHash);
    h.Add(ssrc);
    return h.Value();
}

std::uint64_t DestinationHash(const FlowEndpoint& to) noexcept {
    KeyHash h;
    h.Add(to.address);
    h.Add((std::uint64_t{to.port} << 1) | (to.ipv6 ? 1U : 0U));
    return h.Value();
}

}  // namespace

CaptureFlows::CaptureFlows(Tracks tracks) : m_tracks(std::move(tracks)) {
}

FlowEndpoint CaptureFlows::Destination(const CaptureFlow& flow) const noexcept {
    FlowEndpoint to;
    to.ipv6 = flow.ipv6;
    to.port = flow.port;
    // The flag decides how `destination` is read: as an index into m_wide, or as the four address
    // bytes themselves. In the narrow case only the first four bytes are written and the others
    // keep what FlowEndpoint starts with.
    if (flow.wide) {
        to.address = m_wide[flow.destination].destination;
    } else {
        std::memcpy(to.address.data(), &flow.destination, sizeof flow.destination);
    }
    return to;
}

FlowEndpoint CaptureFlows::Source(const CaptureFlow& flow) const noexcept {
    FlowEndpoint from;
    from.ipv6 = flow.ipv6;
    from.port = flow.sourcePort;
    if (flow.wide) {
        from.address = m_wide[flow.destination].source;
    } else {
        std::memcpy(from.address.data(), &flow.source, sizeof flow.source);
    }
    return from;
}

std::uint64_t CaptureFlows::Datagrams(std::size_t index) const {
    const CaptureFlow& flow = m_flows.at(index);
    // The map is searched only for a flow marked as wrapped, which spares the others the lookup.
    // After 2^32 + 5 datagrams the record holds 5 and the upper word 1, giving 4294967301.
    const std::uint64_t upper =
        flow.wrapped ? m_upper.at(static_cast<std::uint32_t>(index)).datagrams : 0;
    return (upper << 32) | flow.datagrams;
}

std::uint64_t CaptureFlows::Contradicting(std::size_t index) const {
    const CaptureFlow& flow = m_flows.at(index);
    const std::uint64_t upper =
        flow.wrapped ? m_upper.at(static_cast<std::uint32_t>(index)).contradicting : 0;
    return (upper << 32) | flow.contradicting;
}

// To be called right after a 32-bit count has come round to 0. The map entry is created with both
// words at 0, so the count that did not wrap still reads correctly although the two share one
// flag.
void CaptureFlows::Wrap(std::size_t index, bool contradicting) {
    CaptureFlow& flow = m_flows[index];
    flow.wrapped = true;
    UpperWords& upper = m_upper[static_cast<std::uint32_t>(index)];
    ++(contradicting ? upper.contradicting : upper.datagrams);
}

// The tables store flow numbers without their hashes, so a growing table asks for them again here.
// The result has to equal what Add() computed from the datagram, or the flow could no longer be
// found after a growth.
std::uint64_t CaptureFlows::PairHash(const CaptureFlow& flow) const noexcept {
    if (!flow.wide) {
        return NarrowPairHash(flow.destination, flow.source, flow.port, flow.sourcePort);
    }
    const WideAddresses& wide = m_wide[flow.destination];
    return WidePairHash(flow.ipv6, wide.destination, flow.port, wide.source, flow.sourcePort);
}

std::uint64_t CaptureFlows::SourceHash(const CaptureFlow& flow) const noexcept {
    return WithSsrc(PairHash(flow), flow.ssrc);
}

bool CaptureFlows::SamePair(const CaptureFlow& flow, const CaptureDatagram& d,
                            bool wide) const noexcept {
    // The wide flags must agree before any address is compared, since `destination` is an index in
    // one case and an address in the other.
    if (flow.port != d.destinationPort || flow.sourcePort != d.sourcePort || flow.wide != wide) {
        return false;
    }
    // The IPv6 flag needs no check here: Wide() is true for every IPv6 datagram, so a narrow flow
    // and a narrow datagram are both IPv4.
    if (!wide) {
        return flow.destination == Word(d.destination) && flow.source == Word(d.source);
    }
    const WideAddresses& addresses = m_wide[flow.destination];
    return flow.ipv6 == d.ipv6 && addresses.destination == d.destination &&
           addresses.source == d.source;
}

bool CaptureFlows::SameDestination(const CaptureFlow& flow, const FlowEndpoint& to) const noexcept {
    // The ports are compared first because Destination() has to rebuild the whole endpoint.
    return flow.port == to.port && Destination(flow) == to;
}

// What it points to is the flow's number plus one, as the table stores it, so callers subtract 1.
// The pointer leads into the table's slots and is good until the next insertion into
// m_byDestination, which may reallocate them.
const std::uint32_t* CaptureFlows::FirstTo(const FlowEndpoint& to) const noexcept {
    return m_byDestination.Find(DestinationHash(to), [&](std::uint32_t flow) {
        return SameDestination(m_flows[flow], to);
    });
}

CaptureFlow& CaptureFlows::Create(const CaptureDatagram& d, bool wide, bool hasSsrc,
                                  std::uint32_t ssrc, std::uint64_t pairHash) {
    CaptureFlow fresh;
    fresh.ipv6 = d.ipv6;
    fresh.wide = wide;
    if (wide) {
        // The index is taken before the push, so it names the entry about to be added. `source`
        // stays 0 in a wide flow, as both addresses sit in that one entry.
        fresh.destination = static_cast<std::uint32_t>(m_wide.size());
        m_wide.push_back({d.destination, d.source});
    } else {
        fresh.destination = Word(d.destination);
        fresh.source = Word(d.source);
    }
    fresh.port = d.destinationPort;
    fresh.sourcePort = d.sourcePort;
    fresh.hasSsrc = hasSsrc;
    fresh.ssrc = ssrc;
    const auto index = static_cast<std::uint32_t>(m_flows.size());
    m_flows.push_back(fresh);
    const auto pairOf = [this](std::uint32_t flow) { return PairHash(m_flows[flow]); };
    // Only the first flow of a pair enters this table. When a sender changes its SSRC the pair is
    // already there, and adding the new flow too would fill the table with entries no search
    // returns.
    if (m_byPair.Find(pairHash, [&](std::uint32_t flow) {
            return SamePair(m_flows[flow], d, wide);
        }) == nullptr) {
        m_byPair.Insert(pairHash, index, pairOf);
    }
    // A flow without an SSRC stays out of m_bySource; Add() enters it later if an RTP datagram
    // takes the flow over.
    if (hasSsrc) {
        m_bySource.Insert(WithSsrc(pairHash, ssrc), index,
                          [this](std::uint32_t flow) { return SourceHash(m_flows[flow]); });
    }
    return m_flows.back();
}

std::uint32_t CaptureFlows::Sources(const CaptureFlow& flow) const {
    if (flow.transport == MediaPayload::Kind::None) {
        return 0;
    }
    if (m_sources.empty()) {
        return 1;  // no destination has another
    }
    const std::uint32_t* first = FirstTo(Destination(flow));
    if (first == nullptr) {
        return 0;
    }
    // m_sources is keyed by the first media flow to the destination, so all flows to it share one
    // count. A destination missing there has a single source.
    const auto found = m_sources.find(*first - 1);
    return found == m_sources.end() ? 1 : found->second;
}

void CaptureFlows::Track(CaptureFlow& flow, std::uint32_t index) {
    // Runs once per flow, when Add() has just set its transport, so the table of destinations
    // holds media flows only.
    const FlowEndpoint to = Destination(flow);
    const std::uint32_t* first = FirstTo(to);
    if (first == nullptr) {
        m_byDestination.Insert(DestinationHash(to), index, [this](std::uint32_t f) {
            return DestinationHash(Destination(m_flows[f]));
        });
    } else {
        // The entry starts at 1 for the first flow, which was not counted when it came, and then
        // this flow is added: the second source makes 2. For the third, emplace() leaves the
        // existing 2 alone and the count becomes 3.
        auto [at, fresh] = m_sources.emplace(*first - 1, 1);
        at->second += 1;
        static_cast<void>(fresh);
    }
    // The callback sees the transport, the packets per datagram and the SSRC already filled in. A
    // flow it declines keeps kUntracked, and Add() then leaves its sequence numbers uncounted.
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
    const bool wide = Wide(d);
    const std::uint64_t pairHash =
        wide ? WidePairHash(d.ipv6, d.destination, d.destinationPort, d.source, d.sourcePort)
             : NarrowPairHash(Word(d.destination), Word(d.source), d.destinationPort, d.sourcePort);
    const std::uint32_t* slot = nullptr;
    if (rtp) {
        // The SSRC and pair are compared as well as hashed, since different keys can meet in
        // neighbouring slots.
        slot = m_bySource.Find(WithSsrc(pairHash, placed.media.ssrc), [&](std::uint32_t flow) {
            const CaptureFlow& f = m_flows[flow];
            return f.hasSsrc && f.ssrc == placed.media.ssrc && SamePair(f, d, wide);
        });
    }
    if (slot == nullptr) {
        slot = m_byPair.Find(pairHash,
                             [&](std::uint32_t flow) { return SamePair(m_flows[flow], d, wide); });
        if (rtp && slot != nullptr) {
            const std::uint32_t firstIndex = *slot - 1;
            CaptureFlow& first = m_flows[firstIndex];
            // A second SSRC from the same sender ends here: the pair's first flow already has one,
            // so the datagram gets a new flow. The same happens when that first flow carries raw
            // transport packets.
            if (first.hasSsrc || first.transport != MediaPayload::Kind::None) {
                slot = nullptr;  // a flow of its own
            } else {
                first.hasSsrc = true;
                first.ssrc = placed.media.ssrc;
                // `slot` stays valid across this insertion because it points into m_byPair, a
                // different table. The SSRC is stored first, as later growths hash the flow from
                // its own fields.
                m_bySource.Insert(WithSsrc(pairHash, first.ssrc), firstIndex,
                                  [this](std::uint32_t f) { return SourceHash(m_flows[f]); });
            }
        }
    }
    CaptureFlow* flow = nullptr;
    if (slot == nullptr) {
        placed.index = m_flows.size();
        flow = &Create(d, wide, rtp, placed.media.ssrc, pairHash);
    } else {
        placed.index = *slot - 1;
        flow = &m_flows[placed.index];
    }
    // The increment yields 0 exactly when the count passes from 2^32 - 1, the moment its upper
    // word must go up by one.
    if (++flow->datagrams == 0) {
        Wrap(placed.index, false);
    }
    // The first datagram with media fixes the transport for good. This comes before the comparison
    // below, so that datagram already counts as one of the flow's own.
    if (flow->transport == MediaPayload::Kind::None &&
        placed.media.kind != MediaPayload::Kind::None) {
        flow->transport = placed.media.kind;
        flow->tsPerDatagram = static_cast<std::uint16_t>(placed.media.packets);
        Track(*flow, static_cast<std::uint32_t>(placed.index));
    }
    placed.ofFlowTransport =
        flow->transport != MediaPayload::Kind::None && placed.media.kind == flow->transport;
    // The increment sits last in the condition, so it runs only for a datagram that differs from a
    // transport already chosen. Datagrams without media count here too once the flow has one.
    if (flow->transport != MediaPayload::Kind::None && !placed.ofFlowTransport &&
        ++flow->contradicting == 0) {
        Wrap(placed.index, true);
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
        // Without this a low port would wrap in the cast: port 1 less 2 would become 65535 and
        // might match an unrelated flow.
        if (other.port < below) {
            return false;
        }
        FlowEndpoint media = Destination(other);
        media.port = static_cast<std::uint16_t>(other.port - below);
        return FirstTo(media) != nullptr;
    };
    // A flow without media on port 5008 is marked when media goes to the same address on port 5006
    // or 5004. The lookup finds media flows only, so one FEC flow can't vouch for another.
    for (CaptureFlow& other : m_flows) {
        other.fec =
            other.transport == MediaPayload::Kind::None && (mediaAt(other, 2) || mediaAt(other, 4));
    }
}

}  // namespace Quendle::detail
