// SPDX-License-Identifier: MIT
#pragma once

#include <quendle/CStreamCheck.h>

#include <cstdint>

#include <quendle/detail/PCRField.h>

#include "transport/StreamCheckParts.h"

namespace Quendle::detail {

/// Time from the PCRs of one PID, packet by packet: the packets between two PCRs placed in
/// proportion to their bytes at the rate of the last interval. A PCR step that is negative
/// or longer than a second (a discontinuity, or a gap in the stream) does not move the time
/// back or forward by its size: it goes on from where the bytes put it.
class PcrTimeline {
public:
    /// Starts at the PCR of `packet`, found at `position`, as the time `ms`.
    void Start(const std::uint8_t* packet, std::uint64_t position, double ms) noexcept;
    /// @return the time of a packet of PID `pid` at `position`, after Start(); a sound packet
    ///         of the timeline's PID with a PCR moves it on.
    double Take(const std::uint8_t* packet, unsigned pid, std::uint64_t position) noexcept {
        // Most packets are of other PIDs: they only read the time where their bytes put it.
        return pid == m_pid ? TakeOwn(packet, position) : At(position);
    }

    [[nodiscard]] bool Started() const noexcept { return m_started; }
    [[nodiscard]] std::uint16_t Pid() const noexcept { return m_pid; }
    /// @return the time of a packet at `position`, no earlier than the last PCR taken, as
    ///         Take() would give it for a packet that moves nothing on.
    [[nodiscard]] double At(std::uint64_t position) const noexcept {
        return m_pcrMs + static_cast<double>(position - m_lastPosition) * m_msPerByte;
    }

private:
    double TakeOwn(const std::uint8_t* packet, std::uint64_t position) noexcept;

    bool m_started = false;
    std::uint16_t m_pid = 0x1FFF;
    std::int64_t m_lastTicks = 0;      // the last PCR, modulo its range
    std::uint64_t m_lastPosition = 0;  // of that PCR's packet
    double m_pcrMs = 0.0;              // its time
    double m_msPerByte = 0.0;          // over the last interval; 0 before one
};

/// The time on which the stream check measures intervals, packet by packet: the arrival
/// time where packets have one, else the PCRs of the first PID that carries them, with the
/// packets between two PCRs placed in proportion to their bytes at the rate of the last
/// interval (PcrTimeline).
class ReferenceClock {
public:
    /// @return the time of the packet at `position`, whose PID is `pid`, in ms from the
    ///         clock's origin; NaN while the clock is not known.
    double Take(const std::uint8_t* packet, unsigned pid, std::uint64_t position,
                const PacketArrival* arrival) noexcept {
        // Once the clock is a PID's PCRs it stays so, arrival or not: every packet then only
        // reads the timeline, and the few of its PID move it on.
        if (m_kind == StreamClockKind::PCR) {
            m_lastMs = m_pcr.Take(packet, pid, position);
            return m_lastMs;
        }
        return TakeUnsettled(packet, position, arrival);
    }
    double Take(const std::uint8_t* packet, std::uint64_t position,
                const PacketArrival* arrival) noexcept {
        return Take(packet, PacketPID(packet), position, arrival);
    }

    [[nodiscard]] StreamClockKind Kind() const noexcept { return m_kind; }
    [[nodiscard]] std::uint16_t Pid() const noexcept { return m_pid; }
    /// The time of the first packet that had one.
    [[nodiscard]] const double& Start() const noexcept { return m_startMs; }
    [[nodiscard]] double Last() const noexcept { return m_lastMs; }

private:
    // Before the clock is known, and while it is arrival time.
    double TakeUnsettled(const std::uint8_t* packet, std::uint64_t position,
                         const PacketArrival* arrival) noexcept;

    StreamClockKind m_kind = StreamClockKind::None;
    std::uint16_t m_pid = 0x1FFF;
    std::int64_t m_firstArrivalNs = 0;
    PcrTimeline m_pcr;
    double m_startMs = kNaN;
    double m_lastMs = kNaN;
};

/// Whether the 4-byte prefixes of a stream's 192-byte packets are its arrival clock, by the
/// rule of PrefixClock.h: the PCRs of the first PID that carries them are followed against
/// the prefixes until they span kTrialMs, and the frequency offset between the two decides.
/// A PCR step that is not forward or longer than a second starts the span again.
class PrefixTrial {
public:
    enum class Verdict : std::uint8_t { Open, Clock, NotClock };

    /// The PCRs' span at which the prefixes are judged: several intervals of any stream's
    /// PCRs, over which 1 % is far above the stamps' own jitter.
    static constexpr double kTrialMs = 100.0;

    /// Takes a sound packet with its prefix's arrival. @return the verdict so far.
    Verdict Take(const std::uint8_t* packet, const PacketArrival& arrival) noexcept;
    /// No more packets to wait for: decides on the span there is, the prefixes being no
    /// clock when there is none (no PCRs to hold them to).
    Verdict Close() noexcept;
    [[nodiscard]] Verdict Result() const noexcept { return m_verdict; }

private:
    Verdict Decide() noexcept;

    Verdict m_verdict = Verdict::Open;
    bool m_started = false;
    std::uint16_t m_pid = 0x1FFF;
    std::int64_t m_lastTicks = 0;       // the last PCR, modulo its range
    std::int64_t m_spanTicks = 0;       // from the span's first PCR
    std::int64_t m_firstArrivalNs = 0;  // of the span's first PCR
    std::int64_t m_lastArrivalNs = 0;   // of its last
};

}  // namespace Quendle::detail
