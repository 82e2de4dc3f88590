// SPDX-License-Identifier: MIT
#pragma once

#include <array>
#include <bitset>
#include <cstdint>

#include "transport/StreamCheckParts.h"

namespace Quendle::detail {

/// The indicators of PIDs coming and going: PID_error (1.6), a PID a PMT names without a
/// packet for longer than the limit, and Unreferenced_PID (3.4), a PID no table names
/// within 0.5 s of its first packet. Counts every PID's packets and scrambled packets for
/// the programs view, and their bitrates on the stream's clock.
///
/// A packet only notes when its PID was last seen; the PIDs the PMTs name are looked over
/// every 100 ms of the clock, and a PID found absent for longer than the limit is one
/// error until its next packet comes.
class PidIndicators final : public StreamCheckPart {
public:
    explicit PidIndicators(const PartContext& context);

    void Take(const PacketContext& packet) override;
    void Finish(const StreamPlace& end) override;
    void Report(StreamCheckResult& result) const override;

    /// Counts a packet that no part judges (damaged, or with a transport error).
    void Count(unsigned pid) noexcept { ++m_packets[pid]; }
    /// Sets the duration over which the bitrates are taken.
    void SetDuration(double durationMs) noexcept { m_durationMs = durationMs; }

private:
    void Sweep(const StreamPlace& at);

    PartContext m_context;
    std::array<std::uint64_t, kPidCount> m_packets{};
    std::array<std::uint64_t, kPidCount> m_scrambled{};
    std::array<double, kPidCount> m_lastMs{};   // of the last packet; -inf before
    std::array<double, kPidCount> m_firstMs{};  // of the first packet; NaN before
    std::bitset<kPidCount> m_unreferencedReported;
    std::array<double, kPidCount> m_absenceReportedMs{};  // when its last PID_error was; NaN before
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
