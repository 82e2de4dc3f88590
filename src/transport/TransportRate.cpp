// SPDX-License-Identifier: MIT
#include "transport/TransportRate.h"

#include <quendle/detail/PCRField.h>

#include <cmath>
#include <utility>

namespace Quendle::detail {

namespace {

// Turns successive PCRs of one PID into a bitrate and a count of missing packets. Add forms the
// intervals, and Interval sorts them into agreeing and disagreeing. Constant weighs the two
// counts, which decides whether Bps uses the agreeing sums or those of all intervals.
constexpr double kTsPacket = 188.0;
constexpr double kTicksPerSecond = 27'000'000.0;
constexpr std::int64_t kRateBreakTicks =
    std::int64_t{27'000} * 100;  // an interval the rate does not span

}  // namespace

void TransportRate::Add(std::uint16_t pid, std::uint64_t position, std::int64_t ticks) noexcept {
    if (!m_hasPid) {
        m_hasPid = true;
        m_pid = pid;
    }
    if (pid != m_pid) {
        return;
    }
    if (m_started) {
        const std::int64_t step = ForwardTicks(m_last, ticks);
        // Skips repeated PCRs, steps over 100 ms and positions that do not advance; the new PCR
        // still starts the next interval.
        if (step != 0 && step <= kRateBreakTicks && position > m_lastPosition) {
            Interval(static_cast<double>(position - m_lastPosition), static_cast<double>(step));
        }
    }
    m_started = true;
    m_lastPosition = position;
    m_last = ticks;
}

bool TransportRate::Constant() const noexcept {
    // At most one in ten may disagree: 18 against 2 passes (20 <= 20), 17 against 2 does not (20 >
    // 19).
    return m_agreeing >= 2 && m_disagreeing * 10 <= m_agreeing + m_disagreeing;
}

double TransportRate::Bps() const noexcept {
    const double bytes = Constant() || m_allTicks == 0.0 ? m_bytes : m_allBytes;
    const double ticks = Constant() || m_allTicks == 0.0 ? m_ticks : m_allTicks;
    return ticks > 0.0 ? bytes * 8.0 / (ticks / kTicksPerSecond) : 0.0;
}

std::uint64_t TransportRate::TakeMissing() noexcept {
    return std::exchange(m_missing, 0);
}

void TransportRate::Interval(double bytes, double ticks) noexcept {
    m_allBytes += bytes;
    m_allTicks += ticks;
    if (m_ticks == 0.0) {
        m_bytes = bytes;  // the first: taken on trust until one disagrees with it
        m_ticks = ticks;
        m_agreeing = 1;
        return;
    }
    // If 18,800 bytes are expected and 18,424 came, off is 376: two packets missing.
    const double expected = ticks * m_bytes / m_ticks;
    const double off = expected - bytes;
    if (std::fabs(off) < kTsPacket / 2.0) {
        m_bytes += bytes;
        m_ticks += ticks;
        ++m_agreeing;
        return;
    }
    if (m_agreeing == 1 && off < 0.0) {
        // The first interval had lost packets itself: this one is the rate.
        m_bytes = bytes;
        m_ticks = ticks;
        ++m_disagreeing;
        return;
    }
    ++m_disagreeing;
    if (off > 0.0) {
        m_missing += static_cast<std::uint64_t>(std::llround(off / kTsPacket));
    }
}

}  // namespace Quendle::detail
