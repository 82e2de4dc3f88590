// SPDX-License-Identifier: MIT
#pragma once

// What the parts of the whole stream check share: the packet as each part sees it, the
// ledger every indicator reports its errors to, the knowledge of programs and PIDs drawn
// from the tables, and the interface each part stands behind.

#include <quendle/CStreamCheck.h>

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

#include "transport/PsiSections.h"

namespace Quendle::detail {

inline constexpr std::size_t kPidCount = 8192;
inline constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

/// A packet as the parts see it: sound (neither damaged nor with transport_error_indicator
/// set), its header read once.
struct PacketContext {
    const std::uint8_t* packet = nullptr;
    unsigned pid = 0;
    StreamPlace place;
    bool unitStart = false;
    bool scrambled = false;  ///< transport_scrambling_control not 00
    /// The continuity counters say packets of this PID were lost just before it.
    bool continuityBroken = false;
    /// Its time on the clock of its PID's program (see ProgramClocks); that of the stream's
    /// clock, place.clockMs, for the PIDs judged on it.
    double programMs = kNaN;

    /// Finds the payload after the adaptation field, for the few parts that read it.
    /// @return its first byte, or null when the packet has none; `size` gets its size.
    const std::uint8_t* Payload(std::size_t& size) const noexcept {
        size = 0;
        if ((packet[3] & 0x10U) == 0) {
            return nullptr;
        }
        std::size_t start = 4;
        if ((packet[3] & 0x20U) != 0) {
            start += 1 + std::size_t{packet[4]};
        }
        if (start >= 188) {
            return nullptr;
        }
        size = 188 - start;
        return packet + start;
    }
};

/// Reads the header of a sound packet of PID `pid` into `context` (all but the place and
/// the break).
inline void ReadPacketHeader(const std::uint8_t* packet, unsigned pid,
                             PacketContext& context) noexcept {
    context.packet = packet;
    context.pid = pid;
    context.unitStart = (packet[1] & 0x40U) != 0;
    context.scrambled = (packet[3] & 0xC0U) != 0;
}

/// Counts each indicator's errors over the stream, per PID and per program, keeps the
/// place of the first and last, hands each to the handler and keeps the first ones.
class IndicatorLedger {
public:
    IndicatorLedger(StreamCheckResult& result, const CStreamCheck::EventHandler& onEvent)
        : m_result(result), m_onEvent(onEvent) {
        m_pidSlot.fill(0);
    }

    void Error(StreamIndicator indicator, const StreamPlace& place, unsigned pid,
               std::int32_t program, const char* cause, double value = kNaN);

    /// @return the errors of every indicator for `pid`; null when it has none.
    [[nodiscard]] const std::array<std::uint64_t, kStreamIndicatorCount>* OfPid(
        unsigned pid) const noexcept {
        return m_pidSlot[pid] == 0 ? nullptr : &m_pidErrors[m_pidSlot[pid] - 1U];
    }
    /// @return the errors of every indicator for `program`; null when it has none.
    [[nodiscard]] const std::array<std::uint64_t, kStreamIndicatorCount>* OfProgram(
        std::int32_t program) const noexcept;

private:
    StreamCheckResult& m_result;
    const CStreamCheck::EventHandler& m_onEvent;
    std::array<std::uint64_t, kStreamIndicatorCount> m_kept{};
    std::array<std::uint16_t, kPidCount> m_pidSlot;
    std::vector<std::array<std::uint64_t, kStreamIndicatorCount>> m_pidErrors;
    std::vector<std::pair<std::int32_t, std::array<std::uint64_t, kStreamIndicatorCount>>>
        m_programErrors;
};

/// What a PID is for, as the tables say; several may hold at once.
enum PidRole : std::uint8_t {
    kRolePat = 0x01,
    kRoleCat = 0x02,
    kRolePmt = 0x04,
    kRoleSi = 0x08,      ///< the DVB SI PIDs, and the network PID of the PAT
    kRoleStream = 0x10,  ///< an elementary stream of a PMT
    kRolePcr = 0x20,
    kRoleCa = 0x40,        ///< an ECM or EMM PID of a PMT or the CAT
    kRoleReserved = 0x80,  ///< 0x0000 to 0x001F and the null packets: never unreferenced
};

/// When something that should recur last came, judged against a limit.
struct Recurrence {
    double lastMs = kNaN;  ///< NaN: since the clock's start
    bool seen = false;
    /// Errors already found for the current absence while the stream ran (see
    /// StreamCheckOptions::live): it is not an error again when it ends.
    std::uint32_t overdue = 0;

    /// Takes an occurrence at `now`. @return the interval above `limitMs` since the last one
    /// (or the clock's start), or NaN when it was within the limit, cannot be told or was
    /// found overdue already.
    double Occur(double now, double clockStart, double limitMs) noexcept {
        const double gap = Gap(now, clockStart);
        const bool reported = overdue != 0;
        seen = true;
        overdue = 0;
        if (!std::isnan(now)) {
            lastMs = now;
        }
        return gap > limitMs && !reported ? gap : kNaN;
    }
    /// @return when the next overdue error falls due: a whole limit after the last one
    ///         found, or after the last occurrence; NaN while the clock is not known.
    [[nodiscard]] double DueMs(double clockStart, double limitMs) const noexcept {
        return (std::isnan(lastMs) ? clockStart : lastMs) +
               limitMs * static_cast<double>(overdue + 1U);
    }
    /// @return the time since the last occurrence (or the clock's start); NaN when unknown.
    [[nodiscard]] double Gap(double now, double clockStart) const noexcept {
        return now - (std::isnan(lastMs) ? clockStart : lastMs);
    }
};

/// A program of the PAT and what its PMT said.
struct ModelProgram {
    std::uint16_t number = 0;
    std::uint16_t pmtPid = 0;
    int version = -1;  ///< of the PMT applied; -1 before one
    PmtTable pmt;
    Recurrence pmtSections;  ///< from when the PAT first named the program
};

/// The knowledge of the programs and PIDs drawn from the tables, shared by the parts.
struct StreamModel {
    StreamModel() { role.fill(0); }

    /// Sets the roles again from the PAT, PMTs and CAT (a new generation).
    void RebuildRoles();

    [[nodiscard]] ModelProgram* Program(std::uint16_t number) noexcept {
        for (ModelProgram& p : programs) {
            if (p.number == number) {
                return &p;
            }
        }
        return nullptr;
    }

    std::array<std::uint8_t, kPidCount> role{};
    std::vector<std::uint16_t> streamPids;  ///< every PID of kRoleStream
    std::vector<ModelProgram> programs;     ///< in the PAT's order
    std::vector<std::uint16_t> catPids;     ///< EMM PIDs of the CAT
    std::int32_t networkPid = -1;
    std::uint64_t generation = 0;  ///< of the roles
    std::int32_t transportStreamId = -1;
    int patVersion = -1;
    bool catSeen = false;
};

class ProgramClocks;

/// What every part can reach: the options, the ledger, the model, the stream clock's start
/// and the programs' clocks.
struct PartContext {
    const StreamCheckOptions& options;
    IndicatorLedger& ledger;
    StreamModel& model;
    const double& clockStartMs;  ///< NaN until the clock is known
    const ProgramClocks& programClocks;
};

/// A part of the whole check: one indicator or a small family of them.
class StreamCheckPart {
public:
    StreamCheckPart() = default;
    virtual ~StreamCheckPart() = default;
    StreamCheckPart(const StreamCheckPart&) = delete;
    StreamCheckPart& operator=(const StreamCheckPart&) = delete;

    /// Takes a sound packet.
    virtual void Take(const PacketContext& packet) = 0;
    /// The stream ended at `end` (the last packet's place, at the clock's last time).
    virtual void Finish(const StreamPlace& end) = 0;
    /// Adds the part's figures to the result.
    virtual void Report(StreamCheckResult& result) const = 0;
};

}  // namespace Quendle::detail
