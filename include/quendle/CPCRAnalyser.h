// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <vector>

#include <quendle/CPacketSplitter.h>
#include <quendle/quendle_export.h>

namespace Quendle {

namespace detail {
class ClockIndicators;
}  // namespace detail

/// What an event of the clock check reports.
enum class PCREventKind : std::uint8_t {
    Repetition,             ///< an interval above the repetition limit; value: the interval (ms)
    Discontinuity,          ///< an interval below 0 or above 100 ms; value: the interval (ms)
    Accuracy,               ///< a PCR more than 500 ns off the fitted clock; value: that (ns)
    DeclaredDiscontinuity,  ///< an interval across a discontinuity_indicator; value: NaN
    SyncLoss,        ///< two or more wrong sync bytes in a row; value: the first one's offset
    SyncByte,        ///< a packet's place, in sync, without 0x47; value: its stream offset
    Continuity,      ///< a continuity_counter out of order; value: the counter found
    TransportError,  ///< a packet with transport_error_indicator set; value: NaN
    // Against arrival time (see JudgeArrival), one for a segment, at its first PCR:
    FrequencyOffset,  ///< the clock's frequency off its nominal; value: the offset (Hz)
    DriftRate,        ///< that offset changing too fast; value: the rate (Hz/s)
    Jitter,  ///< a PCR beyond the jitter limit, at the farthest one; value: its distance (ns)
    /// A step of whole packets in a constant-bitrate segment's PCRs against their positions
    /// that no continuity counter shows (null packets lost, packets inserted), at the first
    /// PCR after it; value: the packets missing, negative when inserted.
    PacketStep,
};

/// The number of event kinds.
inline constexpr std::size_t kPCREventKinds = 12;

/// @return the kind's name in reports: "repetition", "discontinuity", "accuracy",
///         "declared-discontinuity", "sync-loss", "sync-byte", "continuity",
///         "transport-error", "frequency-offset", "drift-rate", "jitter", "packet-step".
[[nodiscard]] QUENDLE_EXPORT const char* PCREventKindName(PCREventKind kind) noexcept;

/// One error found by the clock check.
struct PCREvent {
    /// The PID of the stream's own events (sync), which belong to no PID.
    static constexpr std::uint16_t kWholeStream = 0xFFFF;

    /// Number of the packet concerned, counting the packets found from 0; for the stream's
    /// own events, of the last packet found before the place.
    std::uint64_t packet = 0;
    std::uint16_t pid = 0;
    PCREventKind kind = PCREventKind::Repetition;
    double value = 0.0;
};

/// The clock check's figures for one PID. A figure that has nothing to be computed from is NaN.
struct PCRPidReport {
    std::uint16_t pid = 0;
    std::uint64_t pcrs = 0;       ///< PCRs of the PID
    std::uint64_t intervals = 0;  ///< measured intervals that are not negative
    double intervalMinMs = 0.0;   ///< over those intervals
    double intervalMeanMs = 0.0;
    double intervalMaxMs = 0.0;
    std::uint64_t repetitionErrors = 0;
    std::uint64_t discontinuityErrors = 0;
    std::uint64_t declaredDiscontinuities = 0;  ///< intervals left unmeasured because of one
    double bitrateBps = 0.0;         ///< the mean transport rate over the PID's longest segment
    std::uint64_t accuracyPcrs = 0;  ///< PCRs whose accuracy was judged
    double accuracyMaxAbsNs = 0.0;
    std::uint64_t accuracyErrors = 0;
    /// Whether the longest segment runs at a constant bitrate; empty when no segment has
    /// the 3 PCRs that takes.
    std::optional<bool> constantBitrate;
    std::uint64_t continuityErrors = 0;
    std::uint64_t transportErrors = 0;
    std::uint64_t eventsDropped = 0;  ///< found but not kept (see KeepEvents)
};

/// The clock check's figures for the stream as a whole.
struct PCRStreamReport {
    std::uint64_t packets = 0;         ///< packets found, damaged ones included
    std::size_t packetSize = 0;        ///< 188, 192 or 204; 0 before any packet
    std::uint64_t damagedPackets = 0;  ///< found but not to be trusted, so not judged
    std::uint64_t skippedBytes = 0;    ///< in no packet, trailing bytes aside
    std::size_t trailingBytes = 0;     ///< after Finish(): at the end, not a whole packet
    std::uint64_t syncLosses = 0;
    std::uint64_t syncByteErrors = 0;
    std::uint64_t eventsDropped = 0;  ///< of the stream's own events
};

/// The steps of whole packets found in the constant-bitrate segments of one PID's PCRs (see
/// CPCRAnalyser), each bridged, or those of the stream, each loss counted once however many
/// PIDs' PCRs show it.
struct PCRPacketSteps {
    std::uint16_t pid = 0;        ///< PCREvent::kWholeStream for the stream's
    std::uint64_t found = 0;      ///< the steps
    std::uint64_t missing = 0;    ///< the packets they had missing
    std::uint64_t inserted = 0;   ///< and inserted
    std::uint64_t uncounted = 0;  ///< the steps no continuity counter shows: errors (PacketStep)
};

/// Where a packet handed to FeedPacket() was found.
struct PacketPlace {
    std::uint64_t position = 0;  ///< stream offset of its sync byte
    std::size_t stride = 188;    ///< from one packet's sync byte to the next one's
    bool afterGap = false;       ///< bytes were skipped before it
    bool damaged = false;        ///< not to be trusted: counted, not judged
};

/// When a packet handed to FeedPacket() arrived.
struct PacketArrival {
    std::int64_t ns = 0;  ///< of the clock that stamped the arrival
    /// Packets that came after it in the same datagram: the sender is taken to have filled
    /// the datagram at the transport rate, so this packet was ready that many packets' time
    /// before the datagram's stamp.
    std::uint32_t packetsAfter = 0;
};

/// The limits of the clock against arrival time.
struct PCRArrivalLimits {
    /// +-30 ppm of 27 MHz, the tolerance of a system clock in ISO/IEC 13818-1.
    double maxFrequencyOffsetHz = 810.0;
    double maxDriftRateHzPerS = 0.075;
    /// None by default: the jitter a network adds is for the user to bound.
    double maxJitterNs = std::numeric_limits<double>::infinity();
};

/// The clock of one PID against arrival time. A figure with nothing to be computed from is
/// NaN.
struct PCRArrivalReport {
    std::uint16_t pid = 0;
    std::uint64_t pcrs = 0;      ///< PCRs with an arrival time in segments of 3 or more
    std::uint64_t segments = 0;  ///< those segments
    /// Of the longest of them (the most PCRs, the first of equals): (the slope of the
    /// least-squares line of PCR time against arrival time - 1) x 27 MHz.
    double frequencyOffsetHz = std::numeric_limits<double>::quiet_NaN();
    /// The same segment's: the rate of change of that offset, 2 x the quadratic term of the
    /// least-squares parabola of (PCR time - arrival time) against arrival time, x 27 MHz;
    /// NaN when it spans less than 30 s of arrival time.
    double driftRateHzPerS = std::numeric_limits<double>::quiet_NaN();
    /// Overall jitter: each PCR's distance from its segment's parabola, in ns.
    double jitterMaxAbsNs = std::numeric_limits<double>::quiet_NaN();
    double jitterPeakToPeakNs = std::numeric_limits<double>::quiet_NaN();  ///< the widest segment's
    /// counts[k]: the PCRs whose distance is at least k x bin and less than (k + 1) x bin;
    /// the bin is 10 ns, doubled as often as 64 bins need to hold the farthest.
    double jitterHistogramBinNs = 10.0;
    std::vector<std::uint64_t> jitterHistogram;
    std::uint64_t frequencyOffsetErrors = 0;  ///< segments beyond the limit
    std::uint64_t driftRateErrors = 0;
    std::uint64_t jitterErrors = 0;
};

/// How far the figures of one PID against arrival time (those of PCRArrivalReport's
/// segment) can be trusted, and what the fits left out. A limit is judged only where the
/// figure's uncertainty is below a quarter of it; otherwise the figure is shown with its
/// uncertainty and the reason, and no error is counted for it.
struct PCRArrivalPrecision {
    std::uint16_t pid = 0;
    /// The standard error of the frequency offset, from the fit's residuals and the number
    /// and spread of its points.
    double frequencyOffsetUncertaintyHz = std::numeric_limits<double>::quiet_NaN();
    bool frequencyOffsetJudged = false;
    /// Why it was not judged, or null.
    const char* frequencyOffsetReason = nullptr;
    /// The same for the drift rate; NaN with the figure.
    double driftRateUncertaintyHzPerS = std::numeric_limits<double>::quiet_NaN();
    bool driftRateJudged = false;
    const char* driftRateReason = nullptr;
    /// PCRs left out of the fits as off their schedule (a sender's bursts, a stall and its
    /// catch-up), over every segment; their jitter is still measured.
    std::uint64_t offSchedulePcrs = 0;
    /// Steps of the clock that stamped the arrivals (by more than 100 ms, staying there):
    /// the figures are measured on either side, each side a segment of its own.
    std::uint64_t clockSteps = 0;
    /// How far that clock stepped the first time, in ms, forward positive; NaN without a
    /// step.
    double firstClockStepMs = std::numeric_limits<double>::quiet_NaN();
    /// The packet of the first PCR after that step.
    std::uint64_t firstClockStepPacket = 0;
};

/// Judges the program clock references of a transport stream as broadcast monitoring does,
/// PID by PID, in one pass, together with the first checks of a stream's health (sync, the
/// continuity counters, transport errors).
///
/// The PCRs of a PID are those of its undamaged packets whose adaptation field is present, at
/// least 7 bytes long and has PCR_flag set. The interval between two consecutive PCRs is
/// their difference modulo 2^33 x 300 ticks, negative when above half of that; an interval
/// across a discontinuity_indicator (in any packet of the PID after the previous PCR's, up to
/// and including this PCR's) is not measured. A measured interval above the repetition limit
/// is a repetition error; one below 0 or above 100 ms a discontinuity error.
///
/// The PCRs are split into segments at both kinds of discontinuity and where bytes of the
/// stream were skipped. A segment of at least 3 PCRs runs at a constant bitrate when at
/// least 90 % of its intervals carry the stream at a rate within 1 % of their median; only
/// then does a PCR's place in the stream say when it should have been sent, and the accuracy
/// of each PCR is judged: its distance from a line of PCR value against byte position that
/// a minority of faulty PCRs cannot pull (see the README), an error beyond 500 ns. The
/// bitrate is the mean over the PID's longest segment (the most PCRs, the first of equals;
/// at least 2 PCRs).
///
/// Packets lost (or inserted) inside a constant-bitrate segment after the multiplexer
/// stamped its PCRs move every later PCR off the line by a whole number of packets' time.
/// Such a step ends the stretch before it; the next starts after it, and since the clock
/// runs on, the stretches are judged as one segment with the positions after the step
/// moved by the packets missing: accuracy, bitrate and arrival figures are those of the
/// stream as sent, and faulty PCRs either side of the loss are still flagged exactly. A
/// step that no continuity error on any PID shows (null packets, a PID's counter that
/// wrapped to the same value, inserted packets) is an error of its own (PacketStep).
///
/// A packet with transport_error_indicator set is counted for its PID and not used further.
/// The continuity_counter of a PID other than 0x1FFF must advance by 1 from one packet with
/// payload to the next; one copy of a packet (the same bytes, the PCR field aside) is
/// allowed, a jump is excused by a discontinuity_indicator, and packets without payload are
/// not counted. After a packet with transport_error_indicator set, or one left unused
/// because its sync byte was followed by damage, the PID's count starts again.
///
/// With JudgeArrival(), the clock is also judged against the time each packet arrived (see
/// there).
///
/// Memory: fixed, plus 190 bytes for each PID with payload (its last packet), 24 bytes for
/// each PCR of each PID's current segment (40 when arrival times come with the packets, and
/// 40 more while a segment is judged against them), plus the events kept.
class QUENDLE_EXPORT CPCRAnalyser {
public:
    static constexpr double kDefaultMaxIntervalMs = 100.0;
    static constexpr double kDiscontinuityLimitMs = 100.0;
    static constexpr double kAccuracyLimitNs = 500.0;

    using EventHandler = std::function<void(const PCREvent&)>;
    /// Takes the accuracy of every PCR judged: its packet, its PID and its distance from the
    /// fitted clock in ns.
    using AccuracyHandler = std::function<void(std::uint64_t packet, std::uint16_t pid, double ns)>;
    /// Takes every PCR used: its packet, its PID and its value in 27 MHz ticks.
    using PCRHandler =
        std::function<void(std::uint64_t packet, std::uint16_t pid, std::uint64_t ticks)>;
    /// Takes the overall jitter of every PCR judged against arrival time: its packet, its
    /// PID, its arrival time in ns and its distance from the fitted clock in ns.
    using JitterHandler = std::function<void(std::uint64_t packet, std::uint16_t pid,
                                             std::int64_t arrivalNs, double ns)>;

    /// @param maxIntervalMs the repetition limit.
    /// @throws std::invalid_argument when maxIntervalMs is not a positive finite number.
    explicit CPCRAnalyser(double maxIntervalMs = kDefaultMaxIntervalMs);
    ~CPCRAnalyser();
    CPCRAnalyser(CPCRAnalyser&&) noexcept;
    CPCRAnalyser& operator=(CPCRAnalyser&&) noexcept;
    CPCRAnalyser(const CPCRAnalyser&) = delete;
    CPCRAnalyser& operator=(const CPCRAnalyser&) = delete;

    /// Hands every error to `onEvent` as it is found. The events of a PID come in packet
    /// order, except the accuracy errors and packet steps, which come when their segment
    /// ends.
    void OnEvent(EventHandler onEvent);
    /// Hands the splitter's reports of skipped bytes to `onResync` (see CPacketSplitter).
    void OnResync(CPacketSplitter::ResyncHandler onResync);
    /// Hands the accuracy of every PCR judged to `onAccuracy`, when its segment ends.
    void OnAccuracy(AccuracyHandler onAccuracy);
    /// Hands every PCR used to `onPCR` as it is found.
    void OnPCR(PCRHandler onPCR);

    /// Hands the overall jitter of every PCR judged to `onJitter`, when its segment ends.
    void OnJitter(JitterHandler onJitter);

    /// Judges each PID's clock against arrival time as well, per segment of at least 3 PCRs
    /// with arrival times: its frequency offset, drift rate and overall jitter (see
    /// PCRArrivalReport), a segment beyond a limit being one error. The arrival times are
    /// those handed to FeedPacket() with the packet, or, for 192-byte packets fed with
    /// Feed(), their 27 MHz arrival_time_stamp. The figures are relative to the clock that
    /// stamped the arrivals; times more than 2^62 ns from its origin are not used. Call
    /// before the first packet.
    void JudgeArrival(const PCRArrivalLimits& limits = PCRArrivalLimits{});

    /// Bounds the memory of a stream that never ends: a PID's segment is closed and judged
    /// once it holds `pcrs` PCRs (at least 3), and the next begins with the PCR after; its
    /// accuracy and arrival figures then come every `pcrs` PCRs. 0 (the default) never
    /// closes one for its length. Call before the first packet.
    /// @throws std::invalid_argument for 1 or 2.
    void LimitSegments(std::uint64_t pcrs);

    /// Keeps the events for KeptEvents(): at most `perPidAndKind` of each kind for each PID
    /// (and for the stream's own), the first ones found; 0 keeps them all. The others are
    /// counted as dropped. Without this call none is kept.
    void KeepEvents(std::uint64_t perPidAndKind);

    /// Takes the next `size` bytes of the stream, in packets of 188, 192 or 204 bytes, cut
    /// anywhere. The results do not depend on where it was cut.
    /// @throws std::invalid_argument when bytes is null and size is not 0;
    ///         std::logic_error after Finish().
    void Feed(const std::uint8_t* bytes, std::size_t size);

    /// Takes the next packet, already split: its first 188 bytes are read, and it is taken
    /// to follow the packet before it directly. Not to be mixed with Feed().
    void FeedPacket(const std::uint8_t* packet);
    /// The same, for a packet found at `place`.
    void FeedPacket(const std::uint8_t* packet, const PacketPlace& place);

    /// The same, for a packet that arrived at `arrival` (see JudgeArrival).
    void FeedPacket(const std::uint8_t* packet, const PacketPlace& place,
                    const PacketArrival& arrival);

    /// Ends the stream: the last segments are judged and the results become final.
    void Finish();

    /// @return the figures of every PID that has PCRs or errors, by PID; those of the
    ///         segments ended so far until Finish() has been called.
    [[nodiscard]] std::vector<PCRPidReport> Results() const;
    /// @return when JudgesArrival(), the figures against arrival time of every PID that has
    ///         PCRs, by PID; else nothing.
    [[nodiscard]] std::vector<PCRArrivalReport> ArrivalResults() const;
    /// @return when JudgesArrival(), the precision of the figures against arrival time of
    ///         every PID that ArrivalResults() lists, in its order; else nothing.
    [[nodiscard]] std::vector<PCRArrivalPrecision> ArrivalPrecision() const;
    /// @return whether JudgeArrival() was called and packets came with arrival times.
    [[nodiscard]] bool JudgesArrival() const noexcept;
    /// @return the figures of the stream as a whole.
    [[nodiscard]] PCRStreamReport Stream() const noexcept;
    /// @return the steps of whole packets of every PID that Results() lists, in its order.
    [[nodiscard]] std::vector<PCRPacketSteps> PacketSteps() const;
    /// @return the steps of whole packets of the stream, each loss once.
    [[nodiscard]] PCRPacketSteps StreamPacketSteps() const noexcept;
    /// @return the events kept (see KeepEvents), the stream's own first, then by PID, each
    ///         in packet order.
    [[nodiscard]] std::vector<PCREvent> KeptEvents() const;
    /// @return the packets taken so far.
    [[nodiscard]] std::uint64_t Packets() const noexcept;
    /// @return the packet size found in the bytes fed: 188, 192 or 204; 0 before any.
    [[nodiscard]] std::size_t PacketSize() const noexcept;
    /// @return after Finish(): the bytes at the end that did not make a whole packet.
    [[nodiscard]] std::size_t TrailingBytes() const noexcept;

private:
    // The part of the whole stream check that runs this check on every packet.
    friend class detail::ClockIndicators;
    // FeedPacket() for that part, which has checked its call already.
    // `lasting`: the packet's bytes stay valid until SettlePackets(), so that the last
    // packet of each PID is kept by its address rather than copied.
    QUENDLE_NO_EXPORT void TakePacket(const std::uint8_t* packet, const PacketPlace& place,
                                      const PacketArrival* arrival, bool lasting);
    // The bytes of the packets taken as lasting are about to go.
    QUENDLE_NO_EXPORT void SettlePackets();

    struct State;
    std::unique_ptr<State> m_state;
};

}  // namespace Quendle
