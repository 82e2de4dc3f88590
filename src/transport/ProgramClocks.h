// SPDX-License-Identifier: MIT
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "transport/ReferenceClock.h"
#include "transport/StreamCheckParts.h"

namespace Quendle::detail {

/// The clock of each program, on which its own tables and streams are judged: the PCRs of
/// its PCR PID. Each program's encoder has a clock of its own, which need not run with the
/// one the stream's clock follows (the first PCR PID's).
///
/// A program's clock starts at its first PCR at the time the stream's clock has there, and
/// then runs on its own PCRs, so that an interval that spans the start is measured on one
/// scale. A PID that several programs name (a shared audio stream, one PID carrying the PMT
/// sections of several programs) is timed on the clock of the first of them in the PAT's
/// order: one time for each packet, whichever program's view asks. The stream's time is used for
/// the PIDs of no program, of a program without PCR or whose PCRs are the stream's clock, until the
/// program's first PCR, and for every PID when the stream's clock is arrival time (a capture, M2TS
/// stamps), which every program shares.
class ProgramClocks {
public:
    explicit ProgramClocks(const ReferenceClock& stream) : m_stream(stream) {}

    /// Sets again which PIDs belong to which program's clock, from the PMTs applied; the
    /// clocks of PCR PIDs that stay go on.
    void Rebuild(const StreamModel& model);
    /// Takes a sound packet at `position`, whose time on the stream's clock is `streamMs`.
    /// @return its time on the clock of the program of `pid`.
    double Take(const std::uint8_t* packet, unsigned pid, std::uint64_t position,
                double streamMs) noexcept {
        m_position = position;
        // Most packets neither move a clock that is read nor read one: those of programs
        // on the stream's clock, and every packet while the stream's clock is not PCRs.
        if (m_routed[pid] == 0 && m_stream.Kind() == m_routedFor) {
            return streamMs;
        }
        return TakeRouted(packet, pid, position, streamMs);
    }
    /// @return the time of the last packet on the clock of the program of `pid`, or
    ///         `streamMs` where that is the stream's.
    [[nodiscard]] double Last(unsigned pid, double streamMs) const noexcept;
    /// @return whether the program whose PCR PID is `pcrPid` was judged on its own clock.
    [[nodiscard]] bool Own(std::uint16_t pcrPid) const noexcept;

private:
    double TakeRouted(const std::uint8_t* packet, unsigned pid, std::uint64_t position,
                      double streamMs) noexcept;
    // Marks again the PIDs whose packets Take() must look at, for the stream's clock as it
    // is now.
    void Route() noexcept;
    [[nodiscard]] const PcrTimeline* Used(unsigned pid) const noexcept;

    const ReferenceClock& m_stream;
    std::vector<PcrTimeline> m_clocks;                    // one for each PCR PID of the PMTs
    std::vector<std::uint16_t> m_pcrPids;                 // theirs, while not started
    std::array<std::uint16_t, kPidCount> m_clockOf{};     // 1 + index, 0 for the stream's
    std::array<std::uint16_t, kPidCount> m_clockOfPcr{};  // 1 + index of the clock it moves on
    // 1 for a PID that moves on or reads a clock other than the stream's, as marked for the
    // stream's clock of kind m_routedFor.
    std::array<std::uint8_t, kPidCount> m_routed{};
    StreamClockKind m_routedFor = StreamClockKind::None;
    std::uint64_t m_position = 0;  // of the last packet taken
};

}  // namespace Quendle::detail
