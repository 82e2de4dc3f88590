// SPDX-License-Identifier: MIT
#include "transport/MediaDelivery.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace Quendle::detail {

namespace {

// Times packets and measures how evenly datagrams arrive. PacketArrivalNs() spreads a datagram's
// packets back from its arrival, and M2tsArrivalClock adds up wrapping stamps into the time since
// the first. MediaDeliveryIndex gathers datagrams in m_open until one arrives past the interval's
// end; Close() then turns them into an Interval, and Finish() does so for the last.
constexpr double kTsBits = 188 * 8;
constexpr std::uint32_t kStampTicks = 1U << 30;

}  // namespace

std::int64_t PacketsTimeNs(std::uint64_t packets, double nsPerPacket) noexcept {
    // The cap, about 18 minutes, keeps the conversion to an integer in range for any count and
    // rate.
    constexpr double kMost = static_cast<double>(std::int64_t{1} << 40);
    const double ns = std::min(static_cast<double>(packets) * nsPerPacket, kMost);
    // Negated so that a NaN gives 0 as well.
    if (!(ns > 0.0)) {
        return 0;
    }
    // Rounded half away from zero, as llround would, without its call: below 2^52 the
    // whole part and the fraction are exact.
    const auto whole = static_cast<std::int64_t>(ns);
    return ns - static_cast<double>(whole) >= 0.5 ? whole + 1 : whole;
}

std::int64_t PacketArrivalNs(std::int64_t datagramNs, std::size_t index, std::size_t count,
                             double rateBps) noexcept {
    if (!(rateBps > 0.0) || index + 1 >= count) {
        return datagramNs;
    }
    // The datagram's time is that of its last packet. With 7 packets at 15.04 Mbit/s, 100000 ns
    // each, the first lies 600000 ns earlier.
    return datagramNs - PacketsTimeNs(count - 1 - index, kTsBits * 1e9 / rateBps);
}

std::int64_t M2tsArrivalClock::Next(std::uint32_t prefix) noexcept {
    // Only the low 30 bits count. After 0x3FFFFFFF a stamp of 1 is a step of 2.
    const std::uint32_t stamp = prefix & (kStampTicks - 1);
    if (!m_started) {
        m_started = true;
        m_last = stamp;
        return 0;
    }
    // The step forward modulo 2^30.
    m_ticks += (stamp - m_last) & (kStampTicks - 1);
    m_last = stamp;
    // 27 ticks are 1000 ns: exact in integers.
    return m_ticks / 27 * 1000 + m_ticks % 27 * 1000 / 27;
}

void MediaDeliveryIndex::Add(std::int64_t arrivalNs, std::size_t tsBytes) {
    if (!m_started) {
        m_started = true;
        m_firstNs = arrivalNs;
        m_intervalEnd = arrivalNs + kIntervalNs;
    }
    if (arrivalNs >= m_intervalEnd) {
        Close();
        // Intervals without a datagram are passed over, however long the silence.
        if (arrivalNs >= m_intervalEnd) {
            // Close() has already moved the end by one interval. A datagram 2.5 intervals past
            // that end moves it 3 more, keeping the grid laid by the first arrival.
            m_intervalEnd += (arrivalNs - m_intervalEnd) / kIntervalNs * kIntervalNs + kIntervalNs;
        }
    }
    m_open.push_back({arrivalNs, tsBytes});
}

void MediaDeliveryIndex::Finish() {
    // Losses alone are enough to close an interval, or they would go unreported.
    if (m_started && (!m_open.empty() || m_lost != 0 || m_lostSteps != 0 || m_lostCounters != 0)) {
        Close();
    }
}

void MediaDeliveryIndex::Close() {
    Interval interval;
    interval.startS = static_cast<double>(m_intervalEnd - kIntervalNs - m_firstNs) / 1e9;
    interval.lost = m_lost;
    interval.lostSteps = m_lostSteps;
    interval.lostCounters = m_lostCounters;
    if (!(m_rate > 0.0)) {
        interval.delayFactorMs = std::numeric_limits<double>::quiet_NaN();
    } else if (!m_open.empty()) {
        double bits = 0.0;
        double lowestPre = 0.0;
        double highestPost = 0.0;
        const std::int64_t first = m_open.front().ns;
        for (std::size_t i = 0; i < m_open.size(); ++i) {
            // A buffer filled by datagrams and drained at m_rate. At 8 Mbit/s, two datagrams of
            // 1000 bytes 0.5 ms apart give levels from 0 to 12000 bits, a delay factor of 1.5 ms.
            const double drained = m_rate * static_cast<double>(m_open[i].ns - first) / 1e9;
            const double pre = bits - drained;
            const double post = pre + 8.0 * static_cast<double>(m_open[i].bytes);
            lowestPre = i == 0 ? pre : std::min(lowestPre, pre);
            highestPost = i == 0 ? post : std::max(highestPost, post);
            bits += 8.0 * static_cast<double>(m_open[i].bytes);
        }
        interval.delayFactorMs = (highestPost - lowestPre) / m_rate * 1e3;
    }
    m_intervals.push_back(interval);
    ++m_closed;
    // Forgotten in halves, so that the kept ones move once every m_keep intervals.
    if (m_keep != 0 && m_intervals.size() >= 2 * m_keep) {
        // With m_keep 10, the twentieth interval drops the oldest ten; m_closed still counts them.
        m_intervals.erase(m_intervals.begin(),
                          m_intervals.end() - static_cast<std::ptrdiff_t>(m_keep));
    }
    m_open.clear();
    m_lost = 0;
    m_lostSteps = 0;
    m_lostCounters = 0;
    m_intervalEnd += kIntervalNs;
}

}  // namespace Quendle::detail
