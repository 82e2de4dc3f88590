#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include <quendle/CPacketSplitter.h>
#include <quendle/quendle_export.h>

namespace Quendle {

/// What an event of the clock check reports.
enum class PCREventKind : std::uint8_t {
    Repetition,             ///< an interval above the repetition limit; value: the interval (ms)
    Discontinuity,          ///< an interval below 0 or above 100 ms; value: the interval (ms)
    Accuracy,               ///< a PCR more than 500 ns off the fitted clock; value: that (ns)
    DeclaredDiscontinuity,  ///< an interval across a discontinuity_indicator; value: NaN
};

/// One error found by the clock check, at the packet holding the PCR concerned.
struct PCREvent {
    std::uint64_t packet = 0;  ///< number of the packet in the stream, from 0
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
    double bitrateBps = 0.0;                    ///< from the PID's longest segment
    std::uint64_t accuracyPcrs = 0;             ///< PCRs whose accuracy was measured
    double accuracyMaxAbsNs = 0.0;
    std::uint64_t accuracyErrors = 0;
};

/// Judges the program clock references of a transport stream as broadcast monitoring does,
/// PID by PID, in one pass.
///
/// The PCRs of a PID are those of its packets whose adaptation field is present, at least 7
/// bytes long and has PCR_flag set. The interval between two consecutive PCRs is their
/// difference modulo 2^33 x 300 ticks, negative when above half of that; an interval across
/// a discontinuity_indicator (in any packet of the PID after the previous PCR's, up to and
/// including this PCR's) is not measured. A measured interval above the repetition limit is
/// a repetition error; one below 0 or above 100 ms a discontinuity error. The PCRs are split
/// into segments at both kinds of discontinuity; in each segment of at least 3, the PCR
/// values are fitted by least squares as a straight line of their byte positions (packet x
/// 188 + 10), and a PCR's accuracy is its distance from that line, an error beyond 500 ns.
/// This assumes a constant bitrate. The bitrate is that of the PID's longest segment (the
/// most PCRs, the first of equals; at least 2 PCRs).
///
/// Memory: fixed, plus 16 bytes for each PCR of each PID's current segment.
class QUENDLE_EXPORT CPCRAnalyser {
public:
    static constexpr double kDefaultMaxIntervalMs = 100.0;
    static constexpr double kDiscontinuityLimitMs = 100.0;
    static constexpr double kAccuracyLimitNs = 500.0;

    using EventHandler = std::function<void(const PCREvent&)>;

    /// @param maxIntervalMs the repetition limit.
    /// @throws std::invalid_argument when maxIntervalMs is not a positive finite number.
    explicit CPCRAnalyser(double maxIntervalMs = kDefaultMaxIntervalMs);
    ~CPCRAnalyser();
    CPCRAnalyser(CPCRAnalyser&&) noexcept;
    CPCRAnalyser& operator=(CPCRAnalyser&&) noexcept;
    CPCRAnalyser(const CPCRAnalyser&) = delete;
    CPCRAnalyser& operator=(const CPCRAnalyser&) = delete;

    /// Hands every error to `onEvent` as it is found. The events of a PID come in packet
    /// order, except the accuracy errors, which come when their segment ends.
    void OnEvent(EventHandler onEvent);
    /// Hands the splitter's reports of skipped bytes to `onResync` (see CPacketSplitter).
    void OnResync(CPacketSplitter::ResyncHandler onResync);

    /// Takes the next `size` bytes of the stream, in packets of 188, 192 or 204 bytes, cut
    /// anywhere. The results do not depend on where it was cut.
    /// @throws std::invalid_argument when bytes is null and size is not 0;
    ///         std::logic_error after Finish().
    void Feed(const std::uint8_t* bytes, std::size_t size);

    /// Takes the next packet, already split: its first 188 bytes are read. Not to be mixed
    /// with Feed().
    void FeedPacket(const std::uint8_t* packet);

    /// Ends the stream: the last segments are fitted and the results become final.
    void Finish();

    /// @return the figures of every PID that has PCRs, by PID; those of the segments ended
    ///         so far until Finish() has been called.
    [[nodiscard]] std::vector<PCRPidReport> Results() const;
    /// @return the packets taken so far.
    [[nodiscard]] std::uint64_t Packets() const noexcept;
    /// @return the packet size found in the bytes fed: 188, 192 or 204; 0 before any.
    [[nodiscard]] std::size_t PacketSize() const noexcept;
    /// @return after Finish(): the bytes at the end that did not make a whole packet.
    [[nodiscard]] std::size_t TrailingBytes() const noexcept;

private:
    struct State;
    std::unique_ptr<State> m_state;
};

}  // namespace Quendle
