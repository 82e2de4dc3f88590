// SPDX-License-Identifier: MIT
#pragma once

#include <array>
#include <bitset>
#include <cmath>
#include <cstdint>

#include "platform/Inlining.h"
#include "transport/StreamCheckParts.h"

namespace Quendle::detail {

/// The indicators of PIDs coming and going: PID_error (1.6), a PID a PMT names without a
/// packet for longer than the limit, and Unreferenced_PID (3.4), a PID no table names
/// within 0.5 s of its first packet. Counts every PID's packets and scrambled packets for
/// the programs view, and their bitrates on the stream's clock.
///
/// A PID's absence is measured on the clock of its program (ProgramClocks), whose encoder
/// sent it: a program whose clock runs apart from the stream's has its own idea of how long
/// a PID was away. A packet notes when its PID was last seen, and is itself an error when it
/// ends an absence longer than the limit; the PIDs the PMTs name are also looked over every
/// 100 ms of the stream's clock, so that an absence is found while it lasts. Either way an
/// absence is one error until its PID's next packet comes.
class PidIndicators final : public StreamCheckPart {
public:
    explicit PidIndicators(const PartContext& context);

    /// Most packets only count and note their time: their PID is referenced, and came
    /// within the limit.
    QUENDLE_ALWAYS_INLINE void Take(const PacketContext& packet) override {
        const unsigned pid = packet.pid;
        const double now = packet.place.clockMs;
        const StreamModel& model = m_context.model;
        if (model.generation != m_generation) {
            NoteNamed(now);
        }
        // The packet that ends an absence judges it, whenever the last look over the PIDs
        // was. Since its last packet it cannot have been away longer than the limit (NaN:
        // the clock or that packet is not known).
        if ((model.role[pid] & kRoleStream) != 0 &&
            !(packet.programMs - m_lastMs[pid] <= m_context.options.maxPidGapMs)) {
            JudgeAbsence(pid, packet.programMs, packet.place, true);
        }
        const bool first = m_packets[pid]++ == 0;
        m_scrambled[pid] += packet.scrambled ? 1U : 0U;
        if (!std::isnan(now)) {
            m_lastMs[pid] = packet.programMs;
            if (now >= m_nextSweepMs) {
                m_nextSweepMs = now + kSweepMs;
                Sweep(packet.place);
            }
        }
        if (model.role[pid] == 0 && !m_unreferencedReported[pid]) {
            TakeUnreferenced(packet, first);
        }
    }
    void Finish(const StreamPlace& end) override;
    void Report(StreamCheckResult& result) const override;

    /// Counts a packet that no part judges (damaged, or with a transport error).
    void Count(unsigned pid) noexcept { ++m_packets[pid]; }
    /// Sets the duration over which the bitrates are taken.
    void SetDuration(double durationMs) noexcept { m_durationMs = durationMs; }

private:
    // How often the PIDs the PMTs name are looked over.
    static constexpr double kSweepMs = 100.0;

    void Sweep(const StreamPlace& at);
    // A packet of a PID no table names; `first`: the PID's first packet.
    void TakeUnreferenced(const PacketContext& packet, bool first);
    /// Judges the absence of `pid` up to `now`, on its program's clock; `ends` when a packet
    /// of it came at `now`.
    void JudgeAbsence(unsigned pid, double now, const StreamPlace& at, bool ends);
    /// Notes when the PIDs that a new generation of the tables names were named.
    void NoteNamed(double streamMs);

    PartContext m_context;
    std::array<std::uint64_t, kPidCount> m_packets{};
    std::array<std::uint64_t, kPidCount> m_scrambled{};
    std::array<double, kPidCount> m_lastMs{};   // of the last packet; -inf before
    std::array<double, kPidCount> m_firstMs{};  // of the first packet; NaN before
    std::bitset<kPidCount> m_unreferencedReported;
    std::array<double, kPidCount> m_absenceReportedMs{};  // when its last PID_error was; NaN before
    // When a PMT named it, on its program's clock (NaN: named before the clock was known),
    // for the PIDs of m_named: those the tables of m_generation name.
    std::array<double, kPidCount> m_namedMs{};
    std::bitset<kPidCount> m_named;
    std::uint64_t m_generation = 0;
    double m_nextSweepMs = 0.0;
    double m_durationMs = kNaN;
};

/// PTS_error (2.5): on each elementary stream of a PMT that carries PTS, an interval
/// between two PES headers with a PTS above the limit.
class PtsIndicators final : public StreamCheckPart {
public:
    explicit PtsIndicators(const PartContext& context);

    /// Only the start of a PES packet of a stream can carry a PTS.
    void Take(const PacketContext& packet) override {
        if (packet.unitStart && (m_context.model.role[packet.pid] & kRoleStream) != 0) {
            TakePes(packet);
        }
    }
    void Finish(const StreamPlace& end) override;
    void Report(StreamCheckResult& result) const override;

private:
    void TakePes(const PacketContext& packet);

    PartContext m_context;
    std::array<std::uint64_t, kPidCount> m_pts{};
    std::array<double, kPidCount> m_lastMs{};
};

}  // namespace Quendle::detail
