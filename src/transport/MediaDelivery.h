// SPDX-License-Identifier: MIT
#pragma once

// When the transport packets of a flow arrived: each packet's own arrival inside its
// datagram or M2TS prefix, and the Media Delivery Index of RFC 4445 over 1-second intervals.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace Quendle::detail {

/// Arrival times within +-2^62 ns can be subtracted from each other and corrected without
/// overflow; the capture check and the analyser use no others.
inline constexpr std::int64_t kLatestArrivalNs = std::int64_t{1} << 62;

/// @return the time `packets` packets take at `nsPerPacket` each, in whole ns, at most
///         2^40 ns (18 minutes: more is no datagram's).
[[nodiscard]] std::int64_t PacketsTimeNs(std::uint64_t packets, double nsPerPacket) noexcept;

/// The arrival of packet `index` of `count` in a datagram that arrived at `datagramNs`:
/// earlier by the time the packets after it took to send at `rateBps`, the sender being
/// taken to fill its datagrams at the transport rate. A rate of 0 or less leaves the
/// datagram's time.
[[nodiscard]] std::int64_t PacketArrivalNs(std::int64_t datagramNs, std::size_t index,
                                           std::size_t count, double rateBps) noexcept;

/// The 30-bit, 27 MHz arrival_time_stamp of 192-byte packets as a time that keeps growing:
/// each step back is taken for a wrap modulo 2^30 (a writer that wraps at 2^30 - 1 loses a
/// tick a wrap, no more).
class M2tsArrivalClock {
public:
    /// @param prefix the 4 bytes before the packet, big-endian.
    /// @return the packet's arrival in ns from the first packet's.
    std::int64_t Next(std::uint32_t prefix) noexcept;

private:
    bool m_started = false;
    std::uint32_t m_last = 0;
    std::int64_t m_ticks = 0;  // since the first packet
};

/// The delay factor and media loss of a flow, interval by interval of 1 s from its first
/// arrival. In an interval: VB_pre(i) = 8 x (TS bytes of its datagrams before i) - MR x
/// (T_i - T of its first datagram), VB_post(i) = VB_pre(i) + 8 x S_i, and DF = (max VB_post -
/// min VB_pre) / MR. Intervals in which no datagram arrived are not listed.
class MediaDeliveryIndex {
public:
    struct Interval {
        double startS = 0.0;             ///< from the flow's first arrival
        double delayFactorMs = 0.0;      ///< NaN while the media rate is not known
        std::uint64_t lost = 0;          ///< TS packets lost or out of order (RTP)
        std::uint64_t lostSteps = 0;     ///< missing from the clock line of a raw flow
        std::uint64_t lostCounters = 0;  ///< the continuity counters skipped in a raw flow
    };

    /// @param mediaRateBps MR; may be changed with SetMediaRate() as it becomes better known,
    ///        the interval open at the time being judged with the new one.
    explicit MediaDeliveryIndex(double mediaRateBps) noexcept : m_rate(mediaRateBps) {}

    void SetMediaRate(double mediaRateBps) noexcept { m_rate = mediaRateBps; }
    /// Keeps only the latest `intervals` (at least; at most twice as many) of Intervals().
    void KeepIntervals(std::size_t intervals) noexcept { m_keep = intervals; }
    /// @return whether a datagram arriving at `arrivalNs` closes the open interval.
    [[nodiscard]] bool Closes(std::int64_t arrivalNs) const noexcept {
        return m_started && arrivalNs >= m_intervalEnd;
    }
    /// A datagram of `tsBytes` bytes of transport packets arrived at `arrivalNs`; arrivals
    /// come in order.
    void Add(std::int64_t arrivalNs, std::size_t tsBytes);
    /// `packets` TS packets lost or out of order in the interval now open.
    void AddLoss(std::uint64_t packets) noexcept { m_lost += packets; }
    /// The same, as the two measures of a raw flow tell them; the report takes one.
    void AddStepLoss(std::uint64_t packets) noexcept { m_lostSteps += packets; }
    void AddCounterLoss(std::uint64_t packets) noexcept { m_lostCounters += packets; }
    /// Closes the last interval.
    void Finish();

    [[nodiscard]] const std::vector<Interval>& Intervals() const noexcept { return m_intervals; }
    /// @return the intervals closed so far, those no longer kept included.
    [[nodiscard]] std::uint64_t Closed() const noexcept { return m_closed; }

private:
    static constexpr std::int64_t kIntervalNs = 1'000'000'000;

    void Close();

    struct Arrival {
        std::int64_t ns;
        std::size_t bytes;
    };
    double m_rate;
    bool m_started = false;
    std::int64_t m_firstNs = 0;      // the flow's first arrival
    std::int64_t m_intervalEnd = 0;  // where the open interval ends
    std::vector<Arrival> m_open;     // the open interval's datagrams
    std::uint64_t m_lost = 0;
    std::uint64_t m_lostSteps = 0;
    std::uint64_t m_lostCounters = 0;
    std::vector<Interval> m_intervals;
    std::size_t m_keep = 0;  // 0: all
    std::uint64_t m_closed = 0;
};

}  // namespace Quendle::detail
