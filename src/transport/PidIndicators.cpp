// SPDX-License-Identifier: MIT
#include "transport/PidIndicators.h"

#include "transport/ProgramClocks.h"

#include <limits>

namespace Quendle::detail {

namespace {

// Turns per-PID arrival times and counters into errors for PIDs that stay away, PIDs without a
// role and PTS that come too far apart, and into the figures of the PID report. Packets update the
// arrays, Finish judges the intervals still open at the end, and Report copies the counts out. The
// PID report must be built before the PTS counts are added, as these go into its entries, and the
// program list must already be filled for its scrambled flags to be set. Where a PID has several
// roles, the first match names it, so a video PID that also carries the PCR shows its stream type.
const char* RoleName(std::uint8_t role, unsigned pid, const StreamModel& model) {
    if ((role & kRolePat) != 0) {
        return "PAT";
    }
    if ((role & kRoleCat) != 0) {
        return "CAT";
    }
    if ((role & kRolePmt) != 0) {
        return "PMT";
    }
    if (pid == kPidNull) {
        return "null";
    }
    if ((role & kRoleStream) != 0) {
        for (const ModelProgram& program : model.programs) {
            for (const PmtStream& stream : program.pmt.streams) {
                if (stream.pid == pid) {
                    return StreamTypeName(stream.type);
                }
            }
        }
    }
    if ((role & kRolePcr) != 0) {
        return "PCR";
    }
    if ((role & kRoleCa) != 0) {
        return "ECM/EMM";
    }
    switch (pid) {
        case kPidNIT:
            return "NIT";
        case kPidSDT:
            return "SDT/BAT";
        case kPidEIT:
            return "EIT";
        case kPidRST:
            return "RST";
        case kPidTDT:
            return "TDT/TOT";
        default:
            break;
    }
    if ((role & kRoleSi) != 0) {
        return "NIT";
    }
    return (role & kRoleReserved) != 0 ? "reserved" : "unreferenced";
}

}  // namespace

PidIndicators::PidIndicators(const PartContext& context) : m_context(context) {
    // Minus infinity makes the gap before a first packet infinite, so that packet is judged too,
    // and lets any known naming time count as later. The NaN in the arrays below makes comparisons
    // false until a real time is stored.
    m_lastMs.fill(-std::numeric_limits<double>::infinity());
    m_absenceReportedMs.fill(kNaN);
    m_firstMs.fill(kNaN);
    m_namedMs.fill(kNaN);
}

void PidIndicators::TakeUnreferenced(const PacketContext& packet, bool first) {
    const unsigned pid = packet.pid;
    const double now = packet.place.clockMs;
    if (first) {
        m_firstMs[pid] = now;
    }
    // The first time stays NaN when the first packet came before the clock was known or was only
    // counted; the wait then runs from the clock's start. With a limit of 500 ms and a first
    // packet at 1000, one at 1500 passes and one at 1501 is reported.
    const double since = std::isnan(m_firstMs[pid]) ? m_context.clockStartMs : m_firstMs[pid];
    if (now - since > Indicator(StreamIndicator::UnreferencedPid).limit) {
        m_unreferencedReported.set(pid);
        m_context.ledger.Error(StreamIndicator::UnreferencedPid, packet.place, pid, -1,
                               "unreferenced", now - since);
    }
}

void PidIndicators::NoteNamed(double streamMs) {
    const StreamModel& model = m_context.model;
    // Stored so that Take() does not come back here until the tables change again.
    m_generation = model.generation;
    std::bitset<kPidCount> named;
    for (const std::uint16_t pid : model.streamPids) {
        named.set(pid);
        // A PID that was already named keeps its earlier time; otherwise every table change would
        // restart its absence.
        if (!m_named[pid]) {
            // Now on the clock its program has from this generation on.
            m_namedMs[pid] = m_context.programClocks.Last(pid, streamMs);
        }
    }
    // Replaces the set instead of adding to it, so a PID that is dropped and named again later
    // gets a new time.
    m_named = named;
}

void PidIndicators::JudgeAbsence(unsigned pid, double now, const StreamPlace& at, bool ends) {
    const double last = m_lastMs[pid];
    if (m_absenceReportedMs[pid] >= last) {
        return;  // this absence was reported, and no packet came since (NaN: none was)
    }
    // Absent since its last packet, or since a PMT named it if that came later (NaN: named
    // before the clock was known), or since the clock's start.
    double since = last;
    const double named = m_namedMs[pid];
    if (!std::isnan(named) && named > last) {
        since = named;
    }
    // Still infinite only if no packet gave a time and no naming time is known.
    if (std::isinf(since)) {
        since = m_context.clockStartMs;
    }
    const double gap = now - since;
    if (gap > m_context.options.maxPidGapMs) {
        // An absence that goes on is not an error again until a packet has come.
        m_absenceReportedMs[pid] = ends ? kNaN : now;
        // Take() judges before it counts the packet, so a very first packet that comes too late is
        // still reported as "missing".
        m_context.ledger.Error(StreamIndicator::Pid, at, pid, -1,
                               m_packets[pid] != 0 ? "interval" : "missing", gap);
    }
}

void PidIndicators::Sweep(const StreamPlace& at) {
    for (const std::uint16_t pid : m_context.model.streamPids) {
        JudgeAbsence(pid, m_context.programClocks.Last(pid, at.clockMs), at, false);
    }
}

void PidIndicators::Finish(const StreamPlace& end) {
    const StreamModel& model = m_context.model;
    if (std::isnan(end.clockMs)) {
        // No clock to measure by: a PID named but never sent is still an error.
        for (const std::uint16_t pid : model.streamPids) {
            if (m_packets[pid] == 0) {
                m_context.ledger.Error(StreamIndicator::Pid, end, pid, -1, "missing");
            }
        }
    } else {
        Sweep(end);
    }
    for (unsigned pid = 0; pid < kPidCount; ++pid) {
        // No waiting time applies at the end: a single packet on a PID without a role is enough,
        // unless that PID was reported earlier.
        if (model.role[pid] == 0 && m_packets[pid] != 0 && !m_unreferencedReported[pid]) {
            m_context.ledger.Error(StreamIndicator::UnreferencedPid, end, pid, -1, "unreferenced");
        }
    }
}

void PidIndicators::Report(StreamCheckResult& result) const {
    const StreamModel& model = m_context.model;
    result.pids.clear();
    result.unreferencedPids.clear();
    const double seconds = m_durationMs / 1000.0;
    for (unsigned pid = 0; pid < kPidCount; ++pid) {
        if (m_packets[pid] == 0) {
            continue;
        }
        PidInfo info;
        info.pid = static_cast<std::uint16_t>(pid);
        info.packets = m_packets[pid];
        info.scrambledPackets = m_scrambled[pid];
        // False for a NaN duration too, which leaves the bitrate at its default. For example, 1000
        // packets in 2 s give 752000 bit/s.
        if (seconds > 0.0) {
            info.bitrateBps = static_cast<double>(m_packets[pid]) * 188.0 * 8.0 / seconds;
        }
        const std::uint8_t role = model.role[pid];
        info.role = RoleName(role, pid, model);
        info.referenced = role != 0;
        if (role == 0) {
            result.unreferencedPids.push_back(info.pid);
        }
        if (const auto* errors = m_context.ledger.OfPid(pid)) {
            info.errors = *errors;
        }
        result.pids.push_back(std::move(info));
    }
    for (ProgramInfo& program : result.programs) {
        for (ProgramStreamInfo& stream : program.streams) {
            // One scrambled packet marks the whole stream.
            stream.scrambled = m_scrambled[stream.pid] != 0;
        }
    }
}

PtsIndicators::PtsIndicators(const PartContext& context) : m_context(context) {
    m_lastMs.fill(kNaN);
}

void PtsIndicators::TakePes(const PacketContext& packet) {
    std::size_t size = 0;
    const std::uint8_t* pes = packet.Payload(size);
    // Nine bytes of fixed PES header and five of PTS must lie in this packet; a header that
    // continues in the next one is not counted.
    if (packet.scrambled || size < 14) {
        return;
    }
    if (pes[0] != 0 || pes[1] != 0 || pes[2] != 1) {
        return;
    }
    // Stream ids without the optional header: program_stream_map, padding_stream,
    // private_stream_2, ECM, EMM, program_stream_directory, DSMCC, H.222.1 type E.
    const std::uint8_t id = pes[3];
    // Byte 6 must begin with the bits 10 that mark the optional header, and the top bit of byte 7
    // says that a PTS follows, with or without a DTS.
    if (id == 0xBC || id == 0xBE || id == 0xBF || id == 0xF0 || id == 0xF1 || id == 0xFF ||
        id == 0xF2 || id == 0xF8 || (pes[6] & 0xC0U) != 0x80U || (pes[7] & 0x80U) == 0) {
        return;
    }
    const unsigned pid = packet.pid;
    // Counted even while the time is unknown; only the interval needs a clock.
    ++m_pts[pid];
    const double now = packet.programMs;  // a PTS is of its program's clock
    if (!std::isnan(m_lastMs[pid]) && now - m_lastMs[pid] > m_context.options.maxPtsIntervalMs) {
        m_context.ledger.Error(StreamIndicator::Pts, packet.place, pid, -1, "interval",
                               now - m_lastMs[pid]);
    }
    // An unknown time must not erase the last known one, or the next interval would go unjudged.
    if (!std::isnan(now)) {
        m_lastMs[pid] = now;
    }
}

void PtsIndicators::Finish(const StreamPlace& end) {
    for (unsigned pid = 0; pid < kPidCount; ++pid) {
        // A stream that never carried a PTS is no error, and neither is a PID that the tables no
        // longer name as a stream.
        if (m_pts[pid] == 0 || (m_context.model.role[pid] & kRoleStream) == 0) {
            continue;
        }
        const double gap = m_context.programClocks.Last(pid, end.clockMs) - m_lastMs[pid];
        // False when either time is NaN, so nothing is reported without a clock.
        if (gap > m_context.options.maxPtsIntervalMs) {
            m_context.ledger.Error(StreamIndicator::Pts, end, pid, -1, "interval", gap);
        }
    }
}

void PtsIndicators::Report(StreamCheckResult& result) const {
    for (PidInfo& info : result.pids) {
        info.pts = m_pts[info.pid];
    }
}

}  // namespace Quendle::detail
