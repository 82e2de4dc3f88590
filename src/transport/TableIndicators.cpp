// SPDX-License-Identifier: MIT
#include "transport/TableIndicators.h"

#include "transport/ProgramClocks.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <utility>

namespace Quendle::detail {

namespace {

// Sections of one SI table repeated sooner than this are an error (3.1, 3.5, 3.7, 3.8).
constexpr double kMinSectionGapMs = 25.0;

// Gives the text of a CRC error. EIT covers a whole range of table_ids, 0x4E to 0x6F, so it is
// matched in the default branch.
const char* TableName(std::uint8_t tableId) noexcept {
    switch (tableId) {
        case kTablePAT:
            return "PAT";
        case kTableCAT:
            return "CAT";
        case kTablePMT:
            return "PMT";
        case kTableNITActual:
        case kTableNITOther:
            return "NIT";
        case kTableSDTActual:
        case kTableSDTOther:
            return "SDT";
        case kTableBAT:
            return "BAT";
        case kTableTDT:
            return "TDT";
        case kTableTOT:
            return "TOT";
        default:
            return tableId >= 0x4E && tableId <= 0x6F ? "EIT" : "section";
    }
}

double Limit(StreamIndicator indicator) noexcept {
    return Indicator(indicator).limit;
}

}  // namespace

TableIndicators::TableIndicators(const PartContext& context,
                                 const CStreamCheck::VersionHandler& onVersion,
                                 StreamCheckResult& result)
    : m_context(context), m_onVersion(onVersion), m_result(result) {
}

// Takes a packet through its checks in order: scrambling without a CAT, which concerns every PID,
// then the PID's roles, then the payload, which goes to the PID's own assembler. The assembler
// hands each section to OnSection.
void TableIndicators::TakeTables(const PacketContext& packet) {
    StreamModel& model = m_context.model;
    const unsigned pid = packet.pid;
    // OnCat sets catSeen. The bit for a PID is never cleared, so a PID reported once stays silent
    // from then on.
    if (packet.scrambled && !model.catSeen && !m_scrambledReported[pid]) {
        m_scrambledReported.set(pid);
        m_context.ledger.Error(StreamIndicator::Cat, packet.place, pid, -1,
                               "scrambled without CAT");
    }
    const std::uint8_t role = model.role[pid];
    // Take lets in every scrambled packet for the check above, so the roles must be tested again
    // before any table work.
    if ((role & (kRolePat | kRoleCat | kRolePmt | kRoleSi)) == 0) {
        return;
    }
    if (packet.scrambled) {
        // Scrambled sections cannot be read; PSI is always sent in the clear.
        if ((role & kRolePat) != 0) {
            m_context.ledger.Error(StreamIndicator::Pat, packet.place, pid, -1, "scrambled");
        }
        if ((role & kRolePmt) != 0) {
            // Several programs may share one PMT PID. The first match takes the error, so one
            // packet raises one PMT error.
            for (const ModelProgram& program : model.programs) {
                if (program.pmtPid == pid) {
                    m_context.ledger.Error(StreamIndicator::Pmt, packet.place, pid, program.number,
                                           "scrambled");
                    break;
                }
            }
        }
        return;
    }
    std::size_t payloadSize = 0;
    const std::uint8_t* payload = packet.Payload(payloadSize);
    if (payload == nullptr) {
        return;
    }
    // An assembler is made when a PID first brings a payload. The stored value is 1 + index, so
    // the first such PID stores 1 and uses element 0. Both vectors must grow together, as they
    // share the index.
    std::uint16_t& index = m_assemblerOf[pid];
    if (index == 0) {
        m_assemblers.emplace_back();
        m_lastGood.emplace_back();
        index = static_cast<std::uint16_t>(m_assemblers.size());
    }
    // Taken only after the vectors have grown, since growth can move the elements and would leave
    // this reference dangling.
    std::vector<std::uint8_t>& lastGood = m_lastGood[index - 1U];
    m_assemblers[index - 1U].Take(payload, payloadSize, packet.unitStart, packet.continuityBroken,
                                  [&](const std::uint8_t* bytes, std::size_t size) {
                                      OnSection(packet, bytes, size, lastGood);
                                  });
}

// Handles one section: header, then CRC, then the handler for the PID's role. A section whose CRC
// fails stops here, so it neither changes the model nor counts as an arrival in the interval
// checks.
void TableIndicators::OnSection(const PacketContext& packet, const std::uint8_t* bytes,
                                std::size_t size, std::vector<std::uint8_t>& lastGood) {
    SectionHeader header;
    if (!ReadSectionHeader(bytes, size, header)) {
        return;
    }
    const unsigned pid = packet.pid;
    // Bytes equal to the last good section skip the CRC but still go on to the handler, because
    // repetitions feed the interval checks. Only one section is kept for each PID, so a table
    // whose sections alternate is checked each time. Comparing sizes first keeps memcmp within
    // both buffers.
    const bool repeated = lastGood.size() == size && std::memcmp(lastGood.data(), bytes, size) == 0;
    if (!repeated && HasCrc(header)) {
        if (!CrcChecks(bytes, size)) {
            // Only in a PMT is the table_id_extension a program number; other tables are reported
            // with -1, for no program.
            const std::int32_t program = header.tableId == kTablePMT ? header.extension : -1;
            m_context.ledger.Error(StreamIndicator::Crc, packet.place, pid, program,
                                   TableName(header.tableId));
            return;
        }
        // Stored only once the CRC holds, so a damaged section can never become the one that later
        // sections are compared with.
        lastGood.assign(bytes, bytes + size);
    }
    // Read afresh, since an earlier section in the same packet may have rebuilt the roles. The
    // first match wins: PAT before CAT before PMT.
    const std::uint8_t role = m_context.model.role[pid];
    if ((role & kRolePat) != 0) {
        OnPat(packet, header, bytes, size);
    } else if ((role & kRoleCat) != 0) {
        OnCat(packet, header, bytes, size);
    } else if ((role & kRolePmt) != 0) {
        OnPmt(packet, header, bytes, size);
    } else if (pid >= kPidNIT && pid <= kPidTDT) {
        // A network PID from the PAT may lie outside this range. Its sections then have their CRC
        // checked and go no further.
        OnServiceInformation(packet, header);
    }
}

// Judges the sections on the PAT's PID and gathers their entries. The interval comes before the
// version checks, so a section that is not applied still counts as an arrival.
void TableIndicators::OnPat(const PacketContext& packet, const SectionHeader& header,
                            const std::uint8_t* bytes, std::size_t size) {
    IndicatorLedger& ledger = m_context.ledger;
    if (header.tableId != kTablePAT) {
        ledger.Error(StreamIndicator::Pat, packet.place, packet.pid, -1, "table_id",
                     header.tableId);
        return;
    }
    const double late =
        m_pat.Occur(packet.place.clockMs, m_context.clockStartMs, Limit(StreamIndicator::Pat));
    // This arrival moves the PAT's deadline. Comparing with NaN is false, so the next Watch goes
    // on to WatchTables, which works the deadline out again.
    m_nextDueMs = kNaN;
    if (!std::isnan(late)) {
        ledger.Error(StreamIndicator::Pat, packet.place, packet.pid, -1, "interval", late);
    }
    if (!header.longForm || !header.current) {
        return;
    }
    if (header.version != m_patGathering || header.extension != m_context.model.transportStreamId) {
        if (header.version == m_context.model.patVersion &&
            header.extension == m_context.model.transportStreamId) {
            return;  // a repetition of the table applied
        }
        m_patEntries.clear();
        m_patSections.reset();
        m_patGathering = header.version;
    }
    // The bits stay set after ApplyPat, so repetitions of the applied version end here as long as
    // no other version has begun to gather.
    if (m_patSections[header.sectionNumber]) {
        return;
    }
    // Decoded apart from m_patEntries: if it fails, the gathered entries stay whole and the
    // section's bit stays clear, so a later repetition is tried again.
    std::vector<PatEntry> entries;
    if (!DecodePat(bytes, size, entries)) {
        return;
    }
    m_patEntries.insert(m_patEntries.end(), entries.begin(), entries.end());
    m_patSections.set(header.sectionNumber);
    // Section numbers count from 0: with a last_section_number of 2, bits 0, 1 and 2 must all be
    // set.
    for (unsigned n = 0; n <= header.lastSectionNumber; ++n) {
        if (!m_patSections[n]) {
            return;
        }
    }
    ApplyPat(packet.place, header);
}

// Replaces the model's programs with the gathered ones. A program with the same number and PMT PID
// is moved over with its PMT, version and interval state; one that is new or has moved to another
// PID starts afresh, and one no longer listed is dropped.
void TableIndicators::ApplyPat(const StreamPlace& place, const SectionHeader& header) {
    StreamModel& model = m_context.model;
    // A negative version means no PAT was applied before, so the first one is not a change. A new
    // transport stream id under the same version number is not reported as one either.
    if (model.patVersion >= 0 && model.patVersion != header.version) {
        VersionChanged("PAT", -1, model.patVersion, header.version, place);
    }
    model.patVersion = header.version;
    model.transportStreamId = header.extension;
    // Reset first, so that a PAT without an entry for program 0 does not leave the earlier network
    // PID in place.
    model.networkPid = -1;
    // Built apart, because known points into the model's present list, which must stay in place
    // until the loop is done.
    std::vector<ModelProgram> programs;
    for (const PatEntry& entry : m_patEntries) {
        if (entry.program == 0) {
            model.networkPid = entry.pid;
            continue;
        }
        ModelProgram* known = model.Program(entry.program);
        if (known != nullptr && known->pmtPid == entry.pid) {
            programs.push_back(std::move(*known));
        } else {
            ModelProgram program;
            program.number = entry.program;
            program.pmtPid = entry.pid;
            // Gives the wait for the first PMT its starting time: the arrival of the PAT that
            // named the program.
            program.pmtSections.lastMs = place.clockMs;
            programs.push_back(std::move(program));
        }
    }
    model.programs = std::move(programs);
    m_nextDueMs = kNaN;
    // The gathering starts again from the version applied, so that its repetitions are
    // known as such.
    m_patGathering = header.version;
    // Comes last, as it reads the new programs and network PID. Until it has run, Take lets
    // packets on a new PMT PID go by unread.
    model.RebuildRoles();
}

// Finds the program by the section's table_id_extension, judges the interval, and applies a new
// version at once, since a PMT is a single section. A section for a program that the PAT does not
// list, or lists on another PID, is passed over without an error.
void TableIndicators::OnPmt(const PacketContext& packet, const SectionHeader& header,
                            const std::uint8_t* bytes, std::size_t size) {
    if (header.tableId != kTablePMT) {
        return;  // private sections may share a PMT's PID
    }
    ModelProgram* program = m_context.model.Program(header.extension);
    if (program == nullptr || program->pmtPid != packet.pid) {
        return;
    }
    // On the program's own clock: the PMT is its encoder's.
    const double late = program->pmtSections.Occur(packet.programMs, m_context.clockStartMs,
                                                   Limit(StreamIndicator::Pmt));
    m_nextDueMs = kNaN;
    if (!std::isnan(late)) {
        m_context.ledger.Error(StreamIndicator::Pmt, packet.place, packet.pid, program->number,
                               "interval", late);
    }
    // The arrival is already counted above, so a repetition or a PMT not yet current needs no
    // decoding.
    if (!header.longForm || !header.current || header.version == program->version) {
        return;
    }
    // A local table, so that a failed decode leaves the program with its earlier PMT and version.
    PmtTable table;
    if (!DecodePmt(bytes, size, table)) {
        return;
    }
    if (program->version >= 0) {
        VersionChanged("PMT", program->number, program->version, header.version, packet.place);
    }
    // Version and PMT must change together: RebuildRoles and Report read the PMT only when the
    // version is not negative.
    program->version = header.version;
    program->pmt = std::move(table);
    m_context.model.RebuildRoles();
}

void TableIndicators::OnCat(const PacketContext& packet, const SectionHeader& header,
                            const std::uint8_t* bytes, std::size_t size) {
    if (header.tableId != kTableCAT) {
        m_context.ledger.Error(StreamIndicator::Cat, packet.place, packet.pid, -1, "table_id",
                               header.tableId);
        return;
    }
    StreamModel& model = m_context.model;
    // Set before the version checks, so even a CAT not yet current ends the "scrambled without
    // CAT" errors of TakeTables.
    model.catSeen = true;
    if (!header.longForm || !header.current || header.version == m_catVersion) {
        return;
    }
    if (header.sectionNumber == 0) {
        m_catEntries.clear();
    }
    if (!DecodeCat(bytes, size, m_catEntries)) {
        return;
    }
    if (header.sectionNumber == header.lastSectionNumber) {
        m_catVersion = header.version;
        model.catPids.clear();
        for (const CaEntry& entry : m_catEntries) {
            model.catPids.push_back(entry.pid);
        }
        // The kRoleCa bits come from catPids, so they are stale until this has run.
        model.RebuildRoles();
    }
}

// Judges a DVB section by its PID: first whether its table_id belongs there, then the longest gap
// for tables that must recur, then the shortest gap between two arrivals of the same section. It
// leaves the model unchanged.
void TableIndicators::OnServiceInformation(const PacketContext& packet,
                                           const SectionHeader& header) {
    if (!m_context.options.dvb) {
        return;
    }
    const std::uint8_t table = header.tableId;
    StreamIndicator indicator = StreamIndicator::Nit;
    // Stuffing passes the table_id check on each of these PIDs, and returns below before any
    // interval is judged.
    bool allowed = table == kTableStuffing;
    Recurrence* recurrence = nullptr;
    bool spaced = true;  // repetitions sooner than 25 ms are errors
    switch (packet.pid) {
        case kPidNIT:
            allowed = allowed || table == kTableNITActual || table == kTableNITOther;
            // Only the NIT of the actual network is held to a longest gap. The one for other
            // networks has its table_id and shortest gap checked; the SDT below works the same
            // way.
            recurrence = table == kTableNITActual ? &m_nit : nullptr;
            break;
        case kPidSDT:
            indicator = StreamIndicator::Sdt;
            allowed = allowed || table == kTableSDTActual || table == kTableSDTOther ||
                      table == kTableBAT;
            recurrence = table == kTableSDTActual ? &m_sdt : nullptr;
            break;
        case kPidEIT:
            indicator = StreamIndicator::Eit;
            allowed = allowed || (table >= kTableEITPFActual && table <= 0x6F);
            // Section 0 describes the present event and section 1 the following one. Each has its
            // own recurrence, so that regular arrivals of one cannot hide the absence of the
            // other.
            if (table == kTableEITPFActual && header.sectionNumber <= 1) {
                recurrence = header.sectionNumber == 0 ? &m_eitPresent : &m_eitFollowing;
            }
            spaced = false;
            break;
        case kPidRST:
            indicator = StreamIndicator::Rst;
            allowed = allowed || table == kTableRST;
            break;
        // OnSection passes on only the PIDs from kPidNIT to kPidTDT, so this is the PID that TDT
        // and TOT share.
        default:
            indicator = StreamIndicator::Tdt;
            allowed = allowed || table == kTableTDT || table == kTableTOT;
            recurrence = table == kTableTDT ? &m_tdt : nullptr;
            break;
    }
    IndicatorLedger& ledger = m_context.ledger;
    if (!allowed) {
        ledger.Error(indicator, packet.place, packet.pid, -1, "table_id", table);
        return;
    }
    if (table == kTableStuffing) {
        return;
    }
    const double now = packet.place.clockMs;
    if (recurrence != nullptr) {
        const double late = recurrence->Occur(now, m_context.clockStartMs, Limit(indicator));
        if (!std::isnan(late)) {
            ledger.Error(indicator, packet.place, packet.pid, -1, "interval", late);
        }
    }
    // Without a clock there is no gap to measure, and a stored NaN would make the next comparison
    // false.
    if (!spaced || std::isnan(now)) {
        return;
    }
    // Each field has its own bits, so different sections cannot collide: PID 0x11, table 0x42,
    // extension 1, section 0 gives 0x114200000100. The version is left out, so a new version also
    // counts as a repetition.
    const std::uint64_t key = (std::uint64_t{packet.pid} << 40) | (std::uint64_t{table} << 32) |
                              (std::uint64_t{header.extension} << 8) | header.sectionNumber;
    const auto seen = std::find_if(m_sectionsSeen.begin(), m_sectionsSeen.end(),
                                   [key](const SectionSeen& s) { return s.key == key; });
    if (seen == m_sectionsSeen.end()) {
        m_sectionsSeen.push_back({key, now});
        return;
    }
    // Arrivals at 1000 and 1020 ms are 20 ms apart, an error; exactly 25 ms is allowed.
    if (now - seen->ms < kMinSectionGapMs) {
        ledger.Error(indicator, packet.place, packet.pid, -1, "too soon", now - seen->ms);
    }
    // Updated after an error too, so each gap runs from the arrival just before.
    seen->ms = now;
}

// Raises one error for each full limit that an absence has passed; overdue counts those already
// raised. With a limit of 500 ms and a gap of 1200, the loop passes 500 and 1000 and stops at
// 1500: two errors, and none more at 1400.
void TableIndicators::WatchOne(StreamIndicator indicator, Recurrence& recurrence,
                               const StreamPlace& now, unsigned pid, std::int32_t program) {
    const double limitMs = Limit(indicator);
    const double gap = recurrence.Gap(now.clockMs, m_context.clockStartMs);
    while (gap > limitMs * static_cast<double>(recurrence.overdue + 1U)) {
        ++recurrence.overdue;
        m_context.ledger.Error(indicator, now, pid, program,
                               recurrence.seen ? "interval" : "missing", gap);
    }
    m_nextDueMs = std::min(m_nextDueMs, recurrence.DueMs(m_context.clockStartMs, limitMs));
}

void TableIndicators::WatchTables(const StreamPlace& now) {
    if (std::isnan(now.clockMs) || std::isnan(m_context.clockStartMs)) {
        return;
    }
    // std::min would keep a NaN given as its first argument, so the search for the earliest
    // deadline starts from infinity.
    m_nextDueMs = std::numeric_limits<double>::infinity();
    WatchOne(StreamIndicator::Pat, m_pat, now, kPidPAT, -1);
    for (ModelProgram& program : m_context.model.programs) {
        WatchOne(StreamIndicator::Pmt, program.pmtSections, now, program.pmtPid, program.number);
    }
}

// Judges the stretch from a table's last arrival to the end of the stream. With always set, a
// table never seen is an error however short the stream; otherwise a stream of 4 s is let off when
// the limit is 10 s.
void TableIndicators::JudgeEnd(StreamIndicator indicator, const Recurrence& recurrence,
                               double limitMs, const StreamPlace& end, unsigned pid,
                               std::int32_t program, bool always) {
    // OnPmt times arrivals on the program's clock, so a PMT's end is asked of the program clocks
    // too. Other tables pass -1 and use the stream's clock.
    const double now = program >= 0 ? m_context.programClocks.Last(pid, end.clockMs) : end.clockMs;
    const double gap = recurrence.Gap(now, m_context.clockStartMs);
    if (recurrence.overdue != 0) {
        return;  // this absence was found while the stream ran
    }
    if (!recurrence.seen) {
        // A gap of NaN counts as missing here, but raises nothing below for a table that was seen.
        if (always || std::isnan(gap) || gap > limitMs) {
            m_context.ledger.Error(indicator, end, pid, program, "missing", gap);
        }
    } else if (gap > limitMs) {
        m_context.ledger.Error(indicator, end, pid, program, "interval", gap);
    }
}

// For a live stream WatchTables must go first: it counts what fell overdue up to the end, and
// JudgeEnd then leaves those absences alone.
void TableIndicators::Finish(const StreamPlace& end) {
    if (m_context.options.live) {
        WatchTables(end);
    }
    JudgeEnd(StreamIndicator::Pat, m_pat, Limit(StreamIndicator::Pat), end, kPidPAT, -1, true);
    for (const ModelProgram& program : m_context.model.programs) {
        JudgeEnd(StreamIndicator::Pmt, program.pmtSections, Limit(StreamIndicator::Pmt), end,
                 program.pmtPid, program.number, true);
    }
    // PAT and PMT are needed in every stream, the tables below only in DVB ones. RST has no
    // recurrence to judge.
    if (!m_context.options.dvb) {
        return;
    }
    JudgeEnd(StreamIndicator::Nit, m_nit, Limit(StreamIndicator::Nit), end, kPidNIT, -1, false);
    JudgeEnd(StreamIndicator::Sdt, m_sdt, Limit(StreamIndicator::Sdt), end, kPidSDT, -1, false);
    JudgeEnd(StreamIndicator::Eit, m_eitPresent, Limit(StreamIndicator::Eit), end, kPidEIT, -1,
             false);
    JudgeEnd(StreamIndicator::Eit, m_eitFollowing, Limit(StreamIndicator::Eit), end, kPidEIT, -1,
             false);
    JudgeEnd(StreamIndicator::Tdt, m_tdt, Limit(StreamIndicator::Tdt), end, kPidTDT, -1, false);
}

// Records a change and tells the handler, if one is set. Both callers do this before they update
// the model, which still holds the old table while the handler runs.
void TableIndicators::VersionChanged(const char* table, std::int32_t program, int from, int to,
                                     const StreamPlace& place) {
    TableVersionChange change;
    change.table = table;
    change.program = program;
    change.from = from;
    change.to = to;
    change.place = place;
    m_result.versionChanges.push_back(change);
    if (m_onVersion) {
        m_onVersion(change);
    }
}

// Copies the model as it stands into the result. Clearing the programs first lets it be called
// again without listing them twice.
void TableIndicators::Report(StreamCheckResult& result) const {
    const StreamModel& model = m_context.model;
    result.transportStreamId = model.transportStreamId;
    result.patVersion = model.patVersion;
    result.programs.clear();
    for (const ModelProgram& p : model.programs) {
        ProgramInfo info;
        info.number = p.number;
        info.pmtPid = p.pmtPid;
        info.pmtVersion = p.version;
        // Before its first PMT a program is listed without streams, and its PCR PID keeps the
        // default.
        if (p.version >= 0) {
            info.pcrPid = p.pmt.pcrPid;
            info.ownClock = m_context.programClocks.Own(p.pmt.pcrPid);
            for (const PmtStream& s : p.pmt.streams) {
                ProgramStreamInfo stream;
                stream.pid = s.pid;
                stream.streamType = s.type;
                stream.typeName = StreamTypeName(s.type);
                stream.language = s.language;
                info.streams.push_back(std::move(stream));
            }
        }
        if (const auto* errors = m_context.ledger.OfProgram(p.number)) {
            info.errors = *errors;
        }
        result.programs.push_back(std::move(info));
    }
    // The model keeps the PAT's order; the report goes by program number.
    std::sort(result.programs.begin(), result.programs.end(),
              [](const ProgramInfo& a, const ProgramInfo& b) { return a.number < b.number; });
}

}  // namespace Quendle::detail
