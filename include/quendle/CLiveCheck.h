// SPDX-License-Identifier: MIT
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <quendle/CCaptureCheck.h>
#include <quendle/CCaptureReader.h>
#include <quendle/CPCRAnalyser.h>
#include <quendle/StreamIndicators.h>
#include <quendle/quendle_export.h>

namespace Quendle {

/// What happened in a flow over a span of time: an interval of the live check, or all of
/// it. A figure with nothing to be computed from is NaN.
struct LiveFigures {
    std::uint64_t datagrams = 0;
    std::uint64_t bytes = 0;    ///< UDP payload
    std::uint64_t packets = 0;  ///< transport packets judged
    /// Transport packets lost or out of order, summed over the delivery index's seconds
    /// (MLR); for a flow without RTP only what the continuity counters show.
    std::uint64_t mediaLoss = 0;
    std::uint64_t mediaLossMax = 0;                                      ///< the most in one second
    double delayFactorMaxMs = std::numeric_limits<double>::quiet_NaN();  ///< the highest DF
    std::uint64_t delaySeconds = 0;  ///< the delivery index's seconds closed
    std::int64_t rtpLost = 0;        ///< RTP datagrams expected but not received
    std::uint64_t rtpDuplicates = 0;
    std::uint64_t rtpReordered = 0;
    /// Errors of the clock check by kind (PCREventKind's order), over every PID.
    std::array<std::uint64_t, kPCREventKinds> errors{};
    /// The farthest PCR from its PID's clock fitted against arrival time over the interval
    /// (see FitArrival's figures in CPCRAnalyser); since the start, of every interval.
    double pcrJitterMaxNs = std::numeric_limits<double>::quiet_NaN();
    /// Errors of the whole stream check (TR 101 290) by indicator (kStreamIndicators'
    /// order), over every PID and program.
    std::array<std::uint64_t, kStreamIndicatorCount> indicators{};
    /// The clock against arrival time, of the PID farthest off: (the slope of PCR time
    /// against arrival time - 1) x 27 MHz, of the clock fitted over the interval's PCRs;
    /// since the start, between the first interval's fitted clock and the last one's.
    double frequencyOffsetHz = std::numeric_limits<double>::quiet_NaN();
};

/// One PID's errors of a flow, over the interval and since the start.
struct LivePidFigures {
    std::uint16_t pid = 0;
    std::array<std::uint64_t, kPCREventKinds> interval{};
    std::array<std::uint64_t, kPCREventKinds> total{};
    double pcrJitterMaxNs = std::numeric_limits<double>::quiet_NaN();  ///< in the interval
    /// The whole stream check's errors of the PID, by indicator.
    std::array<std::uint64_t, kStreamIndicatorCount> indicatorsInterval{};
    std::array<std::uint64_t, kStreamIndicatorCount> indicatorsTotal{};
    /// Its clock against arrival time (see LiveFigures), over the interval and since the
    /// start.
    double pcrJitterTotalMaxNs = std::numeric_limits<double>::quiet_NaN();
    double frequencyOffsetHz = std::numeric_limits<double>::quiet_NaN();
    double frequencyOffsetTotalHz = std::numeric_limits<double>::quiet_NaN();
};

/// A flow of a live source: the datagrams to its address from one sender (and RTP source).
struct LiveFlowReport {
    std::size_t source = 0;  ///< the source's number
    std::string name;        ///< the source's name
    std::string destination;
    std::string sender;     ///< "ADDR:PORT" of its first datagram
    std::string transport;  ///< "rtp", "udp", "fec" or "other" (see CaptureFlowReport)
    double mediaRateBps = std::numeric_limits<double>::quiet_NaN();  ///< from its PCRs
    LiveFigures interval;
    LiveFigures total;
    std::vector<LivePidFigures> pids;  ///< those with errors or judged PCRs, by PID
};

/// One interval's report.
struct LiveReport {
    std::int64_t startNs = 0;  ///< of the arrival clock
    std::int64_t endNs = 0;
    std::vector<LiveFlowReport> flows;  ///< by source, then in the order they appeared
};

/// An error as it was found.
struct LiveEvent {
    std::size_t source = 0;
    const std::string* name = nullptr;  ///< the source's
    std::size_t flow = 0;               ///< among the source's flows
    std::string sender;                 ///< of the datagram being judged, "ADDR:PORT"
    std::string destination;
    /// A clock-check kind's name (see PCREventKindName), a stream indicator's ("PAT_error",
    /// see kStreamIndicators), "media-loss" (value: transport packets lost in a second of
    /// the delivery index) or "delay-factor" (value: a second's DF in ms, above its limit).
    const char* indicator = "";
    std::uint16_t pid = PCREvent::kWholeStream;  ///< kWholeStream for the flow's own
    double value = 0.0;
    std::int64_t arrivalNs = 0;  ///< of the datagram being judged when it was found
};

/// Judges live sources as their datagrams arrive, with the capture check's judgement (see
/// CCaptureCheck) and each flow's whole stream check (see CStreamCheck) run without end,
/// and reports it interval by interval, on the caller's thread or on several (see
/// JudgeOnThreads). The two are one run: each flow's packets go once through one clock
/// check, whose events and PCRs serve both (its repetition limit, the options', is the
/// stream check's PCR_repetition_error limit too). Memory stays bounded however long it
/// runs: clock segments are judged every 4096 PCRs, only the latest delivery seconds are
/// kept, and the arrival figures of an interval are fitted over its PCRs (at most 2048 a
/// PID, thinned evenly beyond).
class QUENDLE_EXPORT CLiveCheck {
public:
    using EventHandler = std::function<void(const LiveEvent&)>;

    /// The PCRs after which a PID's clock segment is judged and a new one begun.
    static constexpr std::uint64_t kSegmentPcrs = 4096;
    /// The shortest report interval a probe takes, in seconds: below it the reports would
    /// outnumber what they could show.
    static constexpr double kShortestIntervalS = 0.05;
    /// The longest report interval or run a probe takes, in seconds (some 31 years).
    static constexpr double kLongestSpanS = 1e9;

    /// @param names one per source, for the reports.
    /// @param options the check's limits (its flow and kept events are not used).
    /// @throws std::invalid_argument as CCaptureCheck does.
    CLiveCheck(std::vector<std::string> names, CaptureCheckOptions options = {});
    ~CLiveCheck();
    CLiveCheck(const CLiveCheck&) = delete;
    CLiveCheck& operator=(const CLiveCheck&) = delete;

    /// Takes every error as it is found, on the thread that calls Feed(), CloseInterval()
    /// or Finish(). Set before the first datagram.
    void OnEvent(EventHandler onEvent);

    /// Judges on `threads` threads of the check's own (2 or more; fewer judges on the
    /// caller's thread, as by default): the sources go to the threads in turn, and Feed()
    /// only copies the datagram into a queue they share, waiting when it is full. The figures
    /// and events are the same as on one thread; events found by a thread are handed on at
    /// the next call. Call before the first datagram.
    /// @throws std::logic_error after the first datagram.
    void JudgeOnThreads(std::size_t threads);
    /// @return the threads that judge (1 for the caller's own).
    [[nodiscard]] std::size_t Threads() const noexcept;
    /// @return the judging threads worth having for `sources` sources on this machine: one
    ///         per source, as many as the processors beside two (those of a receiving
    ///         thread and the caller), at most 8; 1 (the caller's) for one source, or where
    ///         there are no more than 2 processors.
    [[nodiscard]] static std::size_t SuggestedThreads(std::size_t sources) noexcept;

    /// Takes a datagram of source `source`, in arrival order within the source.
    /// @throws std::out_of_range for a source that was not named; std::runtime_error when a
    ///         judging thread failed.
    void Feed(std::size_t source, const CaptureDatagram& datagram);

    /// Ends the interval at `endNs` and starts the next.
    /// @return the interval's figures and those since the start, flow by flow.
    LiveReport CloseInterval(std::int64_t endNs);

    /// Ends the check: what is held for reordering and the open segments are judged.
    /// @return the last interval's report, as CloseInterval().
    LiveReport Finish(std::int64_t endNs);

private:
    struct State;
    std::unique_ptr<State> m_state;
};

}  // namespace Quendle
