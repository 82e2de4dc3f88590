// SPDX-License-Identifier: MIT
#pragma once

// The flows of a capture: datagrams grouped by destination and source address and port
// (and RTP source), each flow's transport chosen from its first datagrams, and the forward
// error correction flows beside a media flow told apart from media.

#include <quendle/CCaptureReader.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <unordered_map>
#include <vector>

#include "transport/FlowAddress.h"
#include "transport/RtpSequence.h"

namespace Quendle::detail {

/// One flow: 32 bytes, and some 8 to 16 more in each table that finds it (one for a flow
/// that is not media). An IPv4 flow holds its addresses; any other holds the number of its
/// pair of addresses in a table beside the flows. Counts are kept in 32 bits here and their
/// upper words apart, for the rare flow that passes 2^32. What a judged flow needs beyond
/// that (its RTP count, its clock check) lives apart from it.
struct CaptureFlow {
    static constexpr std::uint32_t kUntracked = 0xFFFFFFFF;

    /// An IPv4 flow's addresses as their 4 bytes are in memory; for a wide flow,
    /// `destination` numbers its pair of addresses.
    std::uint32_t destination = 0;
    std::uint32_t source = 0;
    std::uint32_t ssrc = 0;
    std::uint32_t tracked = kUntracked;  ///< its number among the flows tracked
    std::uint32_t datagrams = 0;         ///< modulo 2^32: CaptureFlows::Datagrams()
    std::uint32_t contradicting = 0;     ///< not of the flow's transport, modulo 2^32
    std::uint16_t port = 0;
    std::uint16_t sourcePort = 0;
    std::uint16_t tsPerDatagram = 0;  ///< in its first media datagram
    /// RawTs or Rtp once its first datagram carrying transport packets came; None for a
    /// flow that never carried any.
    MediaPayload::Kind transport = MediaPayload::Kind::None;
    bool ipv6 : 1;
    bool hasSsrc : 1;
    bool fec : 1;  ///< None, on the port 2 or 4 above a media flow's: SMPTE 2022-1 FEC
    /// IPv6, or IPv4 with bytes beyond an address's fourth: its addresses kept apart
    bool wide : 1;
    bool wrapped : 1;  ///< a count passed 2^32: its upper words are kept apart

    CaptureFlow() : ipv6(false), hasSsrc(false), fec(false), wide(false), wrapped(false) {}
};

/// The flows of a capture in the order they first appeared, found in constant time however
/// many there are and however often a sender changes its SSRC. Flows stay where they are
/// (their addresses are stable) while more are added.
class CaptureFlows {
public:
    /// Whether a media flow is to be tracked (its RTP sequence counted): the flows judged.
    using Tracks = std::function<bool(const CaptureFlow&)>;

    /// @param tracks asked once for each flow, when it turns out to carry media; all of them
    ///        when empty.
    explicit CaptureFlows(Tracks tracks = {});

    struct Placed {
        CaptureFlow* flow = nullptr;  ///< never null
        std::size_t index = 0;        ///< the flow's, in the order flows first appeared
        MediaPayload media;
        /// of the flow's transport: its packets are to be read, unless the RTP count says
        /// otherwise
        bool ofFlowTransport = false;
        /// for an RTP datagram of a tracked flow, what its sequence number says
        bool counted = false;
        RtpSequence::Step step;
    };

    Placed Add(const CaptureDatagram& datagram);
    /// Marks the FEC flows, once every flow is known.
    void Finish();

    /// @return the number of flows so far.
    [[nodiscard]] std::size_t Count() const noexcept { return m_flows.size(); }
    /// @return the flow numbered `index` in the order flows first appeared.
    [[nodiscard]] const CaptureFlow& operator[](std::size_t index) const noexcept {
        return m_flows[index];
    }
    /// @throws std::out_of_range for a number past the flows
    [[nodiscard]] const CaptureFlow& At(std::size_t index) const { return m_flows.at(index); }

    /// @return the flow's destination and its source, addresses and ports.
    [[nodiscard]] FlowEndpoint Destination(const CaptureFlow& flow) const noexcept;
    [[nodiscard]] FlowEndpoint Source(const CaptureFlow& flow) const noexcept;
    /// @return the whole counts of the flow numbered `index`.
    [[nodiscard]] std::uint64_t Datagrams(std::size_t index) const;
    [[nodiscard]] std::uint64_t Contradicting(std::size_t index) const;

    /// @return the RTP count of the flow, or null when it is not RTP or not tracked.
    [[nodiscard]] const RtpSequence* Rtp(const CaptureFlow& flow) const noexcept {
        return flow.tracked == CaptureFlow::kUntracked || !flow.hasSsrc ? nullptr
                                                                        : &m_rtp[flow.tracked];
    }
    /// @return the media flows to the flow's destination so far: its sources (0 for a flow
    ///         without media).
    [[nodiscard]] std::uint32_t Sources(const CaptureFlow& flow) const;

private:
    // Open addressing over flow numbers (+1, 0 for free): 4 bytes a slot, at most half
    // full. Keys are the flows' own fields, hashed again when the table grows.
    class Table {
    public:
        template <class Matches>
        const std::uint32_t* Find(std::uint64_t hash, Matches&& matches) const {
            if (m_slots.empty()) {
                return nullptr;
            }
            for (std::size_t at = static_cast<std::size_t>(hash) & m_mask;;
                 at = (at + 1) & m_mask) {
                if (m_slots[at] == 0) {
                    return nullptr;
                }
                if (matches(m_slots[at] - 1)) {
                    return &m_slots[at];
                }
            }
        }
        template <class HashOf>
        void Insert(std::uint64_t hash, std::uint32_t flow, HashOf&& hashOf) {
            if ((m_used + 1) * 2 > m_slots.size()) {
                Grow(hashOf);
            }
            Put(hash, flow + 1);
            ++m_used;
        }

    private:
        void Put(std::uint64_t hash, std::uint32_t value) {
            std::size_t at = static_cast<std::size_t>(hash) & m_mask;
            while (m_slots[at] != 0) {
                at = (at + 1) & m_mask;
            }
            m_slots[at] = value;
        }
        template <class HashOf>
        void Grow(HashOf& hashOf) {
            std::vector<std::uint32_t> old(m_slots.empty() ? 64 : m_slots.size() * 2, 0);
            old.swap(m_slots);
            m_mask = m_slots.size() - 1;
            for (const std::uint32_t value : old) {
                if (value != 0) {
                    Put(hashOf(value - 1), value);
                }
            }
        }
        std::vector<std::uint32_t> m_slots;
        std::size_t m_mask = 0;
        std::size_t m_used = 0;
    };

    using Address = std::array<std::uint8_t, 16>;
    // The addresses of a wide flow.
    struct WideAddresses {
        Address destination;
        Address source;
    };
    // The upper words of a flow's counts, once one passed 2^32.
    struct UpperWords {
        std::uint32_t datagrams = 0;
        std::uint32_t contradicting = 0;
    };

    [[nodiscard]] std::uint64_t PairHash(const CaptureFlow& flow) const noexcept;
    [[nodiscard]] std::uint64_t SourceHash(const CaptureFlow& flow) const noexcept;
    [[nodiscard]] bool SamePair(const CaptureFlow& flow, const CaptureDatagram& d,
                                bool wide) const noexcept;
    [[nodiscard]] bool SameDestination(const CaptureFlow& flow,
                                       const FlowEndpoint& to) const noexcept;
    // The first media flow to a destination, or null.
    [[nodiscard]] const std::uint32_t* FirstTo(const FlowEndpoint& to) const noexcept;
    CaptureFlow& Create(const CaptureDatagram& d, bool wide, bool hasSsrc, std::uint32_t ssrc,
                        std::uint64_t pairHash);
    void Track(CaptureFlow& flow, std::uint32_t index);
    void Wrap(std::size_t index, bool contradicting);

    std::deque<CaptureFlow> m_flows;
    std::deque<WideAddresses> m_wide;  // of the wide flows, by their `destination`
    std::deque<RtpSequence> m_rtp;     // of the tracked RTP flows
    Table m_byPair;         // the first flow from a source address and port to a destination
    Table m_bySource;       // RTP flows by their destination, source and SSRC
    Table m_byDestination;  // the first media flow to a destination
    // The destinations with more than one source: their first flow -> their sources.
    std::unordered_map<std::uint32_t, std::uint32_t> m_sources;
    std::unordered_map<std::uint32_t, UpperWords> m_upper;  // of the wrapped flows
    Tracks m_tracks;
};

}  // namespace Quendle::detail
