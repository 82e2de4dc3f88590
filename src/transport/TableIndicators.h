// SPDX-License-Identifier: MIT
#pragma once

#include <bitset>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "transport/SectionAssembler.h"
#include "transport/StreamCheckParts.h"

namespace Quendle::detail {

/// The indicators judged on the tables' sections: PAT_error (1.3), PMT_error (1.5),
/// CRC_error (2.2), CAT_error (2.6) and, for DVB deliveries, NIT_error (3.1), SDT_error
/// (3.5), EIT_error (3.6), RST_error (3.7) and TDT_error (3.8). It reads the PAT, PMTs and
/// CAT into the model, version by version: a section whose current_next_indicator is 0
/// counts as present but is not applied, and a table is applied once all its sections of
/// a version have come.
class TableIndicators final : public StreamCheckPart {
public:
    TableIndicators(const PartContext& context, const CStreamCheck::VersionHandler& onVersion,
                    StreamCheckResult& result);

    /// Most packets carry no section and are not scrambled: they are let by here.
    void Take(const PacketContext& packet) override {
        if (packet.scrambled ||
            (m_context.model.role[packet.pid] & (kRolePat | kRoleCat | kRolePmt | kRoleSi)) != 0) {
            TakeTables(packet);
        }
    }
    void Finish(const StreamPlace& end) override;
    void Report(StreamCheckResult& result) const override;

    /// For a live stream: finds the PAT and PMTs overdue at `now`, a packet's place, as
    /// soon as they are; every packet passes here, and most only compare one time.
    void Watch(const StreamPlace& now) {
        if (!(now.clockMs < m_nextDueMs)) {
            WatchTables(now);
        }
    }

private:
    void WatchTables(const StreamPlace& now);
    void WatchOne(StreamIndicator indicator, Recurrence& recurrence, const StreamPlace& now,
                  unsigned pid, std::int32_t program);
    void TakeTables(const PacketContext& packet);
    void OnSection(const PacketContext& packet, const std::uint8_t* bytes, std::size_t size,
                   std::vector<std::uint8_t>& lastGood);
    void OnPat(const PacketContext& packet, const SectionHeader& header, const std::uint8_t* bytes,
               std::size_t size);
    void ApplyPat(const StreamPlace& place, const SectionHeader& header);
    void OnPmt(const PacketContext& packet, const SectionHeader& header, const std::uint8_t* bytes,
               std::size_t size);
    void OnCat(const PacketContext& packet, const SectionHeader& header, const std::uint8_t* bytes,
               std::size_t size);
    void OnServiceInformation(const PacketContext& packet, const SectionHeader& header);
    void JudgeEnd(StreamIndicator indicator, const Recurrence& recurrence, double limitMs,
                  const StreamPlace& end, unsigned pid, std::int32_t program, bool always);
    void VersionChanged(const char* table, std::int32_t program, int from, int to,
                        const StreamPlace& place);

    PartContext m_context;
    const CStreamCheck::VersionHandler& m_onVersion;
    StreamCheckResult& m_result;

    std::array<std::uint16_t, kPidCount> m_assemblerOf{};  // 1 + index, 0 for none
    std::vector<SectionAssembler> m_assemblers;
    // The last section of each assembler's PID whose CRC checked: tables are repeated
    // unchanged many times a second, and the same bytes need not be checked again.
    std::vector<std::vector<std::uint8_t>> m_lastGood;
    std::bitset<kPidCount> m_scrambledReported;  // CAT_error: one for each PID

    Recurrence m_pat;
    // When the next PAT or PMT falls overdue (see Watch); NaN: to be worked out again.
    double m_nextDueMs = kNaN;
    std::vector<PatEntry> m_patEntries;  // of the version being gathered
    std::bitset<256> m_patSections;
    int m_patGathering = -1;  // its version
    int m_catVersion = -1;
    std::vector<CaEntry> m_catEntries;

    Recurrence m_nit;
    Recurrence m_sdt;
    Recurrence m_eitPresent;
    Recurrence m_eitFollowing;
    Recurrence m_tdt;
    // When each SI section last came, by PID, table_id, table_id_extension and number.
    struct SectionSeen {
        std::uint64_t key;
        double ms;
    };
    std::vector<SectionSeen> m_sectionsSeen;
};

}  // namespace Quendle::detail
