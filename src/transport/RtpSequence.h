// SPDX-License-Identifier: MIT
#pragma once

// What a UDP datagram of a media flow carries, and the loss an RTP flow's sequence numbers
// tell of.

#include <bitset>
#include <cstddef>
#include <cstdint>

namespace Quendle::detail {

/// The transport packets in a datagram's payload: raw, or behind an RTP header.
struct MediaPayload {
    enum class Kind : std::uint8_t { None, RawTs, Rtp };
    Kind kind = Kind::None;
    std::size_t offset = 0;      ///< where the first transport packet starts
    std::size_t packets = 0;     ///< whole 188-byte packets from there
    std::uint16_t sequence = 0;  ///< RTP only
    std::uint32_t ssrc = 0;      ///< RTP only
};

/// Raw TS when the payload is whole 188-byte packets, each starting with 0x47; RTP when its
/// version is 2 and what follows the header (12 + 4 x CSRC count bytes, the extension when X
/// is set, less the padding when P is set) is that. A raw payload cannot be mistaken for
/// RTP: 0x47 is version 1.
[[nodiscard]] MediaPayload ClassifyPayload(const std::uint8_t* payload, std::size_t size) noexcept;

/// What the sequence number of a packet says of it.
enum class RtpVerdict : std::uint8_t {
    Next,       ///< ahead of every packet so far (by `skipped` + 1)
    Late,       ///< fills a place left open before: reordered
    Duplicate,  ///< a place already filled, however late it comes
    TooLate,    ///< from before the source's first packet: placed nowhere
    Stray,      ///< far from the others: a restart only if the next packet follows it
    Restart,    ///< the source started again: this packet begins a new run
};

/// The sequence numbers of one RTP source, after RFC 3550 appendix A.1: a step below 3000 is
/// an advance, one within 100 behind is late, anything else a jump, which two packets in
/// order make a restart of the source (its probation); the first packet of a source is on
/// probation too, a jump from it taken for its restart. Every place of the last 4096 is
/// remembered, so that a copy of a packet is a duplicate even when it comes far too late
/// for reordering. lost = expected - distinct packets received, over every run.
class RtpSequence {
public:
    struct Step {
        RtpVerdict verdict = RtpVerdict::Next;
        std::uint32_t skipped = 0;  ///< Next: the numbers passed over (lost or to come late)
    };

    /// Counts the packet.
    Step Take(std::uint16_t sequence) noexcept;
    /// @return whether the packet is new and should be passed on: false for a duplicate or
    ///         one too late to place.
    bool Add(std::uint16_t sequence) noexcept {
        const RtpVerdict v = Take(sequence).verdict;
        return v != RtpVerdict::Duplicate && v != RtpVerdict::TooLate;
    }

    [[nodiscard]] std::uint64_t Expected() const noexcept;
    [[nodiscard]] std::uint64_t Received() const noexcept;  ///< distinct packets
    [[nodiscard]] std::int64_t Lost() const noexcept {
        return static_cast<std::int64_t>(Expected()) - static_cast<std::int64_t>(Received());
    }
    [[nodiscard]] std::uint64_t Duplicates() const noexcept { return m_duplicates; }
    [[nodiscard]] std::uint64_t Reordered() const noexcept { return m_reordered; }

private:
    static constexpr std::uint32_t kMaxDropout = 3000;
    static constexpr std::uint32_t kMaxMisorder = 100;
    static constexpr std::size_t kWindow = 4096;  // seen bits, more than dropout + misorder

    void Start(std::uint16_t sequence) noexcept;
    void Mark(std::uint64_t extended) noexcept {
        m_seen.set(static_cast<std::size_t>(extended % kWindow));
    }
    [[nodiscard]] bool Seen(std::uint64_t extended) const noexcept {
        return m_seen.test(static_cast<std::size_t>(extended % kWindow));
    }

    bool m_started = false;
    bool m_probation = false;     // only the run's first packet so far
    std::uint64_t m_base = 0;     // extended number of the run's first packet
    std::uint64_t m_highest = 0;  // extended number of the run's highest packet
    std::uint64_t m_runReceived = 0;
    std::uint64_t m_pastExpected = 0;  // the runs before a restart
    std::uint64_t m_pastReceived = 0;
    std::uint32_t m_jumpNext = 0x10000;  // the number after a jump, or none
    std::uint64_t m_duplicates = 0;
    std::uint64_t m_reordered = 0;
    std::bitset<kWindow> m_seen;
};

}  // namespace Quendle::detail
