// SPDX-License-Identifier: MIT
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <quendle/CPCRAnalyser.h>
#include <quendle/StreamIndicators.h>
#include <quendle/quendle_export.h>

namespace Quendle {

namespace detail {
struct StreamCheckClock;
}  // namespace detail

/// What the whole stream check judges, and against which limits (see kStreamIndicators).
struct StreamCheckOptions {
    /// Judges the indicators of priority 3 as well: for deliveries to DVB networks, which
    /// carry a NIT, SDT, EIT and TDT. Without it they are shown as information only.
    bool dvb = false;
    double maxPcrIntervalMs = Indicator(StreamIndicator::PcrRepetition).limit;
    double maxPidGapMs = Indicator(StreamIndicator::Pid).limit;
    double maxPtsIntervalMs = Indicator(StreamIndicator::Pts).limit;
    /// Events kept for the report: the first of each indicator; 0 keeps them all.
    std::uint64_t keepEvents = 100;
    /// For a stream judged as it comes (a live input): a PAT, or a PMT of a program of the
    /// PAT, that has not come for longer than its limit is an error as soon as the limit
    /// has passed on the stream's clock, and again for each further limit without one,
    /// instead of once when it comes at last or the stream ends.
    bool live = false;
};

/// Where an error was found: the packet (counting from 0), the stream offset of its sync
/// byte, and the time on the stream's clock (NaN where the clock was not known yet).
struct StreamPlace {
    static constexpr std::uint64_t kUnknown = std::numeric_limits<std::uint64_t>::max();
    std::uint64_t packet = kUnknown;
    std::uint64_t position = kUnknown;
    double clockMs = std::numeric_limits<double>::quiet_NaN();
};

/// One indicator's figures over the stream, a program or a PID.
struct IndicatorTally {
    std::uint64_t errors = 0;
    StreamPlace first;  ///< of the first error
    StreamPlace last;   ///< of the last error
};

/// An error found, as it is found.
struct StreamCheckEvent {
    static constexpr std::uint16_t kNoPid = 0xFFFF;
    StreamIndicator indicator = StreamIndicator::TsSyncLoss;
    StreamPlace place;
    std::uint16_t pid = kNoPid;  ///< the PID concerned, if any
    std::int32_t program = -1;   ///< the program concerned, if any
    const char* cause = "";      ///< "interval", "missing", "table_id", "scrambled", ...
    double value = std::numeric_limits<double>::quiet_NaN();  ///< an interval (ms), a counter...
};

/// A table's version changed (a PAT, or a program's PMT).
struct TableVersionChange {
    const char* table = "PAT";  ///< "PAT" or "PMT"
    std::int32_t program = -1;  ///< of a PMT
    int from = -1;
    int to = -1;
    StreamPlace place;
};

/// An elementary stream of a program, from its PMT.
struct ProgramStreamInfo {
    std::uint16_t pid = 0;
    std::uint8_t streamType = 0;
    std::string typeName;    ///< "H.264 video", "AAC audio (ADTS)", ...
    std::string language;    ///< ISO 639 code of its language descriptor, or empty
    bool scrambled = false;  ///< packets with transport_scrambling_control not 00 were seen
};

/// A program of the PAT.
struct ProgramInfo {
    std::uint16_t number = 0;
    std::uint16_t pmtPid = 0;
    std::uint16_t pcrPid = 0x1FFF;  ///< 0x1FFF: no PCR, or no PMT seen
    /// Its PMT and PTS intervals and the absences of its PIDs were measured on its own PCRs,
    /// which are not the stream's clock; else on the stream's (StreamCheckResult::clock).
    bool ownClock = false;
    int pmtVersion = -1;  ///< -1 while no PMT was seen
    std::vector<ProgramStreamInfo> streams;
    std::array<std::uint64_t, kStreamIndicatorCount> errors{};  ///< by indicator
};

/// What is known of one PID that had packets.
struct PidInfo {
    std::uint16_t pid = 0;
    std::uint64_t packets = 0;
    std::uint64_t scrambledPackets = 0;
    double bitrateBps = std::numeric_limits<double>::quiet_NaN();  ///< on the stream's clock
    /// "PAT", "CAT", "PMT", "NIT", "SDT/BAT", "EIT", "RST", "TDT/TOT", "null", "PCR",
    /// a stream's type name, "ECM/EMM", or "unreferenced".
    std::string role;
    bool referenced = false;  ///< by the PSI/SI PIDs, a PMT or the CAT
    std::uint64_t pts = 0;    ///< PES headers with a PTS
    std::array<std::uint64_t, kStreamIndicatorCount> errors{};  ///< by indicator
};

/// The clock that intervals were measured on.
enum class StreamClockKind : std::uint8_t {
    None,     ///< no PCR and no arrival time: intervals were not judged
    PCR,      ///< the PCRs of one PID, between them by the bytes of the stream
    Arrival,  ///< the arrival time of each packet (a capture, 192-byte packets' prefixes)
};

/// The result of the whole stream check.
struct StreamCheckResult {
    StreamCheckOptions options;
    StreamClockKind clock = StreamClockKind::None;
    /// The 4-byte prefixes of 192-byte packets were not taken as their arrival: they do not
    /// advance with the PCRs within 1 % (a writer's own counter), or there were no PCRs to
    /// hold them to.
    bool prefixesNotAClock = false;
    std::uint16_t clockPid = 0x1FFF;  ///< the PID whose PCRs were the clock
    double durationMs = std::numeric_limits<double>::quiet_NaN();  ///< on that clock
    std::uint64_t packets = 0;
    std::size_t packetSize = 0;
    std::uint64_t damagedPackets = 0;
    std::array<IndicatorTally, kStreamIndicatorCount> indicators{};
    std::int32_t transportStreamId = -1;  ///< of the PAT; -1 while none was seen
    int patVersion = -1;
    std::vector<ProgramInfo> programs;  ///< by program number
    std::vector<PidInfo> pids;          ///< by PID
    std::vector<std::uint16_t> unreferencedPids;
    std::vector<TableVersionChange> versionChanges;
    std::vector<StreamCheckEvent> events;  ///< kept (see StreamCheckOptions::keepEvents)
    std::uint64_t eventsDropped = 0;
    /// Whether an indicator that counts found an error: priorities 1 and 2, and 3 with dvb.
    bool failed = false;
};

/// Judges a transport stream by the indicators of ETSI TR 101 290 (see kStreamIndicators) in
/// one pass, and draws its programs view from the PAT and PMTs.
///
/// The clock checks (sync, continuity, transport errors, PCRs) are those of CPCRAnalyser; the
/// tables are read from their sections, of which only whole ones with a good CRC count. An
/// interval is measured on the arrival time of the packets where they have one (a capture,
/// 192-byte packets whose prefixes advance with the PCRs within 1 %), else on the PCRs of
/// the first PID that carries them, between two PCRs in proportion to the bytes; on PCRs, a
/// program's PMT sections, PTSs and the absences of its PIDs are measured on the PCRs of its
/// own PCR PID (ProgramInfo::ownClock). Without either, intervals are not judged and only
/// what is missing altogether is an error. A table or PID that should recur is late once for
/// each interval above its limit, counted from the clock's first time, and once more when the
/// stream ends that long after its last.
///
/// Memory: fixed (some 600 KiB), plus what each PID and program needs, plus that of the
/// CPCRAnalyser and the events kept; for 192-byte packets, up to 4096 packets held at the
/// start until 100 ms of PCRs tell whether their prefixes are an arrival clock.
class QUENDLE_EXPORT CStreamCheck {
public:
    using EventHandler = std::function<void(const StreamCheckEvent&)>;
    using VersionHandler = std::function<void(const TableVersionChange&)>;

    /// @throws std::invalid_argument when a limit is not a positive finite number.
    explicit CStreamCheck(StreamCheckOptions options = StreamCheckOptions{});
    ~CStreamCheck();
    CStreamCheck(CStreamCheck&&) noexcept;
    CStreamCheck& operator=(CStreamCheck&&) noexcept;
    CStreamCheck(const CStreamCheck&) = delete;
    CStreamCheck& operator=(const CStreamCheck&) = delete;

    /// Hands every error to `onEvent` as it is found.
    void OnEvent(EventHandler onEvent);
    /// Hands every PAT or PMT version change to `onVersion`.
    void OnVersion(VersionHandler onVersion);
    /// Hands the reports of skipped bytes to `onResync` (see CPacketSplitter).
    void OnResync(CPacketSplitter::ResyncHandler onResync);

    /// Takes the next `size` bytes of the stream, in packets of 188, 192 or 204 bytes, cut
    /// anywhere; the arrival_time_stamp of 192-byte packets is their arrival when it
    /// advances with the PCRs within 1 % (see StreamCheckResult::prefixesNotAClock).
    /// @throws std::logic_error after Finish().
    void Feed(const std::uint8_t* bytes, std::size_t size);
    /// Takes the next packet, already split, found at `place`, arrived at `arrival` if known.
    /// Not to be mixed with Feed().
    void FeedPacket(const std::uint8_t* packet, const PacketPlace& place,
                    const PacketArrival* arrival = nullptr);
    /// For a stream that never ends: the clock check's segments are judged every `pcrs`
    /// PCRs (see CPCRAnalyser::LimitSegments). Call before the first packet.
    /// @throws std::invalid_argument for 1 or 2.
    void LimitSegments(std::uint64_t pcrs);
    /// Ends the stream: what is still missing or late is judged, the results become final.
    void Finish();

    /// @return the result; final after Finish().
    [[nodiscard]] const StreamCheckResult& Result() const;
    /// @return the clock check of the same run.
    [[nodiscard]] const CPCRAnalyser& Clock() const noexcept;
    /// @return the bytes at the end that did not make a whole packet, after Finish().
    [[nodiscard]] std::size_t TrailingBytes() const noexcept;

private:
    friend struct detail::StreamCheckClock;  // the library's own reading of Clock()'s run
    struct State;
    std::unique_ptr<State> m_state;
};

/// The clock on which a program's PMT and PTS intervals and its PIDs' absences were measured.
struct ProgramClock {
    StreamClockKind kind = StreamClockKind::None;
    std::uint16_t pid = 0x1FFF;  ///< the PID whose PCRs it is; 0x1FFF for another kind
};

/// @return the clock of `program`, one of the programs of `result`: its own PCRs, or the
///         stream's clock.
[[nodiscard]] inline ProgramClock ClockOf(const StreamCheckResult& result,
                                          const ProgramInfo& program) noexcept {
    if (program.ownClock) {
        return {StreamClockKind::PCR, program.pcrPid};
    }
    if (result.clock == StreamClockKind::PCR) {
        return {StreamClockKind::PCR, result.clockPid};
    }
    return {result.clock, 0x1FFF};
}

/// @return the result as one JSON document, with "file" first when a name is given.
[[nodiscard]] QUENDLE_EXPORT std::string StreamCheckJson(const StreamCheckResult& result,
                                                         std::optional<std::string_view> file);

/// @return the name of a clock kind in reports: "none", "pcr" or "arrival".
[[nodiscard]] QUENDLE_EXPORT const char* StreamClockName(StreamClockKind kind) noexcept;

}  // namespace Quendle
