// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>

namespace Quendle::detail {

/// The transport rate of a flow from the PCRs of its first PID that has them, over its
/// lossless stretches: an interval between two PCRs whose bytes differ from what the rate
/// so far gives by half a packet or more lost (or gained) packets, and is left out, its
/// missing packets counted. A stream whose intervals mostly agree runs at a constant
/// bitrate: its rate is theirs and its loss the packets missing. Otherwise the rate is that
/// of every interval and the loss is for the continuity counters to tell.
class TransportRate {
public:
    /// Takes a PCR of `pid` (27 MHz ticks) whose packet begins at `position` in the flow.
    void Add(std::uint16_t pid, std::uint64_t position, std::int64_t ticks) noexcept;
    /// @return whether most intervals agree with the rate: a constant bitrate.
    [[nodiscard]] bool Constant() const noexcept;
    /// @return the rate in bit/s; 0 before two PCRs.
    [[nodiscard]] double Bps() const noexcept;
    /// @return the packets found missing between PCRs (none before a rate is known), and
    ///         takes them away.
    [[nodiscard]] std::uint64_t TakeMissing() noexcept;

private:
    void Interval(double bytes, double ticks) noexcept;

    bool m_hasPid = false;
    std::uint16_t m_pid = 0;
    bool m_started = false;
    std::uint64_t m_lastPosition = 0;
    std::int64_t m_last = 0;
    double m_bytes = 0.0;  // over the intervals that agree
    double m_ticks = 0.0;
    double m_allBytes = 0.0;
    double m_allTicks = 0.0;
    std::uint64_t m_agreeing = 0;
    std::uint64_t m_disagreeing = 0;
    std::uint64_t m_missing = 0;
};

}  // namespace Quendle::detail
