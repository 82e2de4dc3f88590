// SPDX-License-Identifier: MIT
#include "transport/ProgramClocks.h"

#include <cmath>

#include <quendle/detail/PCRField.h>

namespace Quendle::detail {

void ProgramClocks::Rebuild(const StreamModel& model) {
    std::vector<PcrTimeline> clocks;
    std::vector<std::uint16_t> pcrPids;
    m_clockOf.fill(0);
    for (const ModelProgram& program : model.programs) {
        const std::uint16_t pcrPid = program.pmt.pcrPid;
        if (program.version < 0 || pcrPid == kPidNull) {
            continue;
        }
        std::size_t index = 0;
        while (index < pcrPids.size() && pcrPids[index] != pcrPid) {
            ++index;
        }
        if (index == pcrPids.size()) {
            pcrPids.push_back(pcrPid);
            clocks.emplace_back();
            for (std::size_t k = 0; k < m_pcrPids.size(); ++k) {
                if (m_pcrPids[k] == pcrPid) {
                    clocks.back() = m_clocks[k];
                }
            }
        }
        // A PID that several programs name keeps the clock of the first.
        const auto slot = static_cast<std::uint16_t>(index + 1);
        if (m_clockOf[program.pmtPid] == 0) {
            m_clockOf[program.pmtPid] = slot;
        }
        for (const PmtStream& stream : program.pmt.streams) {
            if (m_clockOf[stream.pid] == 0) {
                m_clockOf[stream.pid] = slot;
            }
        }
    }
    m_clocks = std::move(clocks);
    m_pcrPids = std::move(pcrPids);
    m_clockOfPcr.fill(0);
    for (std::size_t k = 0; k < m_pcrPids.size(); ++k) {
        m_clockOfPcr[m_pcrPids[k]] = static_cast<std::uint16_t>(k + 1);
    }
    Route();
}

// A clock matters only while the stream's clock is PCRs, and only when its PCR PID is not
// the stream's: Used() reads no other. Before the stream's clock is known none can start,
// as a clock starts at the stream's time; arrival time is every program's.
void ProgramClocks::Route() noexcept {
    m_routedFor = m_stream.Kind();
    m_routed.fill(0);
    if (m_routedFor != StreamClockKind::PCR) {
        return;
    }
    const auto own = [&](std::uint16_t slot) {
        return slot != 0 && m_pcrPids[slot - 1U] != m_stream.Pid();
    };
    for (std::size_t pid = 0; pid < kPidCount; ++pid) {
        m_routed[pid] = own(m_clockOf[pid]) || own(m_clockOfPcr[pid]) ? 1 : 0;
    }
}

double ProgramClocks::TakeRouted(const std::uint8_t* packet, unsigned pid, std::uint64_t position,
                                 double streamMs) noexcept {
    if (m_stream.Kind() != m_routedFor) {
        Route();
    }
    if (m_clocks.empty() || m_stream.Kind() != StreamClockKind::PCR) {
        return streamMs;
    }
    // Only a PCR of its own PID moves a clock on; the others read it where they are.
    if (const std::uint16_t slot = m_clockOfPcr[pid]; slot != 0) {
        PcrTimeline& clock = m_clocks[slot - 1U];
        if (clock.Started()) {
            clock.Take(packet, pid, position);
        } else if (CarriesPCR(packet) && !std::isnan(streamMs)) {
            clock.Start(packet, position, streamMs);
        }
    }
    const PcrTimeline* used = Used(pid);
    return used != nullptr ? used->At(position) : streamMs;
}

const PcrTimeline* ProgramClocks::Used(unsigned pid) const noexcept {
    const std::uint16_t slot = m_clockOf[pid];
    if (slot == 0 || m_stream.Kind() != StreamClockKind::PCR) {
        return nullptr;
    }
    const PcrTimeline& clock = m_clocks[slot - 1U];
    if (!clock.Started() || m_pcrPids[slot - 1U] == m_stream.Pid()) {
        return nullptr;
    }
    return &clock;
}

double ProgramClocks::Last(unsigned pid, double streamMs) const noexcept {
    const PcrTimeline* used = Used(pid);
    return used != nullptr ? used->At(m_position) : streamMs;
}

bool ProgramClocks::Own(std::uint16_t pcrPid) const noexcept {
    if (m_stream.Kind() != StreamClockKind::PCR || pcrPid == m_stream.Pid()) {
        return false;
    }
    for (std::size_t k = 0; k < m_clocks.size(); ++k) {
        if (m_pcrPids[k] == pcrPid) {
            return m_clocks[k].Started();
        }
    }
    return false;
}

}  // namespace Quendle::detail
