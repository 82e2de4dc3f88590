// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <quendle/CCaptureReader.h>
#include <quendle/CPCRAnalyser.h>
#include <quendle/PacketInput.h>
#include <quendle/quendle_export.h>

namespace Quendle {

/// What a capture check judges, and against which limits.
struct CaptureCheckOptions {
    double maxIntervalMs = CPCRAnalyser::kDefaultMaxIntervalMs;  ///< the repetition limit
    PCRArrivalLimits arrival;
    /// The media rate (MR) of the delivery index, in bit/s; 0 takes each flow's transport
    /// rate from its PCRs.
    double mediaRateBps = 0.0;
    /// A delay factor above this is an error; none by default.
    double maxDelayFactorMs = std::numeric_limits<double>::infinity();
    /// Events kept for the report, as CPCRAnalyser::KeepEvents takes them; none when empty.
    std::optional<std::uint64_t> keepEvents;
    /// "ADDR:PORT" or "[ADDR]:PORT": only that destination's flows (from every source) are
    /// judged and reported; "SOURCE->DESTINATION" only that source's; empty for all.
    std::string flow;
    /// The media flows judged: those beyond are listed, not judged, and fail the check.
    std::size_t maxFlows = 1024;
};

/// One interval of the Media Delivery Index.
struct MediaDeliveryInterval {
    double startS = 0.0;  ///< from the flow's first arrival
    double delayFactorMs = 0.0;
    std::uint64_t lost = 0;  ///< transport packets lost or out of order (MLR)
};

/// A flow's intervals summed up; a figure without an interval to come from is NaN.
struct MediaDeliverySummary {
    double delayFactorMinMs = std::numeric_limits<double>::quiet_NaN();
    double delayFactorMeanMs = std::numeric_limits<double>::quiet_NaN();
    double delayFactorMaxMs = std::numeric_limits<double>::quiet_NaN();
    std::uint64_t lossMax = 0;  ///< the most in an interval
    std::uint64_t lossTotal = 0;
    std::uint64_t delayFactorErrors = 0;  ///< intervals above the limit
};

/// A flow of a capture and what was found in it. A figure with nothing to be computed from
/// is NaN.
struct CaptureFlowReport {
    std::string destination;  ///< "239.1.1.1:1234", "[ff0e::1]:1234"
    std::string source;       ///< the sender's address and port
    /// "rtp", "udp" (transport packets straight in the datagrams), "fec" (SMPTE 2022-1
    /// forward error correction beside a media flow) or "other".
    std::string transport;
    std::optional<std::uint32_t> ssrc;
    std::uint64_t datagrams = 0;
    std::uint64_t contradictingDatagrams = 0;  ///< not of the flow's transport
    std::size_t tsPerDatagram = 0;             ///< in its first media datagram
    /// The media flows to its destination, itself included: two or more senders to one
    /// destination are a fault of their own (see SharedDestinations). 0 without media.
    std::uint32_t sources = 0;
    std::uint64_t badStamps = 0;  ///< datagrams stamped beyond +-2^62 ns: no arrival
    /// False for a media flow beyond the most flows judged: listed, not judged.
    bool judged = true;
    /// Its PCRs put its packets at a constant bitrate, so its loss counts every packet.
    bool constantBitrate = false;
    bool rtp = false;
    std::int64_t rtpLost = 0;  ///< expected - distinct datagrams received
    std::uint64_t rtpDuplicates = 0;
    std::uint64_t rtpReordered = 0;
    /// MR: the option's, or the transport rate its PCRs give over its lossless stretches.
    double mediaRateBps = std::numeric_limits<double>::quiet_NaN();
    std::vector<MediaDeliveryInterval> mdi;
    MediaDeliverySummary delivery;
    /// The media loss counts only what the continuity counters show (16 packets of a PID
    /// lost look like none, null packets none at all): a raw flow not at a constant bitrate.
    bool lossLowerBound = false;
    std::uint64_t packets = 0;  ///< transport packets judged
    /// The clock check of the flow's transport packets, with arrival times; null for a
    /// flow without media. Valid as long as the capture check.
    const CPCRAnalyser* clock = nullptr;
};

/// Judges the transport streams of a capture (see CCaptureReader) as they arrived, flow by
/// flow, as the input layer (CPacketInput) hands them on: a flow is the datagrams from one
/// source address and port (and RTP SSRC) to one UDP destination; its transport, raw or
/// RTP, is chosen from its first datagrams carrying transport packets.
///
/// RTP datagrams are put back in sequence order before their packets are judged (a
/// datagram still missing when 16 later ones have come is taken as lost), duplicates
/// dropped; the loss is counted from the sequence numbers. Each transport packet's arrival
/// is its datagram's, less the time its successors in the datagram took at the transport
/// rate. Each flow's packets go through a CPCRAnalyser with arrival judged; the Media
/// Delivery Index (RFC 4445) is taken over 1-second intervals of arrival, each judged with
/// the media rate known when it closes: the rate the flow's PCRs give over its lossless
/// stretches, never the bytes received. Datagrams stamped more than 2^62 ns (146 years) from
/// 1970 are judged without arrival and counted as bad stamps. Flows beyond the first
/// maxFlows with media are listed with their counts, not judged.
///
/// Memory: per flow judged, that of a CPCRAnalyser handed packets (some 40 KiB, and 40
/// bytes a PCR of the current segment), its open interval's datagrams, 24 bytes an interval
/// and up to 16 datagrams held for reordering; some 90 bytes per other flow.
class QUENDLE_EXPORT CCaptureCheck {
public:
    /// Takes every error as it is found, with the number of its flow in Flows().
    using EventHandler = std::function<void(std::size_t flow, const PCREvent& event)>;
    /// Takes every PCR: its flow, its packet (counted in the flow), PID, value in 27 MHz
    /// ticks and arrival in ns of the capture clock (with the transport rate known then).
    using PCRHandler = std::function<void(std::size_t flow, std::uint64_t packet, std::uint16_t pid,
                                          std::uint64_t ticks, std::int64_t arrivalNs)>;
    /// Takes each PCR's overall jitter (see CPCRAnalyser::OnJitter), with its flow.
    using JitterHandler = std::function<void(std::size_t flow, std::uint64_t packet,
                                             std::uint16_t pid, std::int64_t arrivalNs, double ns)>;
    /// Takes each interval of a flow's delivery index as it closes.
    using DeliveryHandler =
        std::function<void(std::size_t flow, const MediaDeliveryInterval& interval)>;

    /// @throws std::invalid_argument for a flow that is not ADDR:PORT or [ADDR]:PORT, or a
    ///         limit that is not a positive number.
    explicit CCaptureCheck(CaptureCheckOptions options = CaptureCheckOptions{});
    ~CCaptureCheck();
    CCaptureCheck(CCaptureCheck&&) noexcept;
    CCaptureCheck& operator=(CCaptureCheck&&) noexcept;
    CCaptureCheck(const CCaptureCheck&) = delete;
    CCaptureCheck& operator=(const CCaptureCheck&) = delete;

    void OnEvent(EventHandler onEvent);
    void OnPCR(PCRHandler onPCR);
    void OnJitter(JitterHandler onJitter);
    void OnDelivery(DeliveryHandler onDelivery);

    /// For a check that runs for days: a PID's clock segment is judged and a new one begun
    /// every `pcrs` PCRs (see CPCRAnalyser::LimitSegments; 0 never), and only the latest
    /// `intervals` seconds of each flow's delivery index are kept for Flows() (each also
    /// goes to OnDelivery() as it closes; 0 keeps them all). Call before the first datagram.
    /// @throws std::invalid_argument for 1 or 2 PCRs.
    void Bound(std::uint64_t pcrs, std::size_t intervals);

    /// Takes the next `size` bytes of the capture.
    void Feed(const std::uint8_t* bytes, std::size_t size);
    /// Takes one datagram received without a capture (a live source, a host's own socket),
    /// as the capture's would be taken: arrivals in order within a flow. Not to be mixed
    /// with Feed().
    /// @throws std::logic_error after Finish().
    void FeedDatagram(const CaptureDatagram& datagram);
    /// Ends the capture: the last datagrams and segments are judged.
    void Finish();

    /// @return why the capture cannot be read, or empty.
    [[nodiscard]] const std::string& Error() const noexcept;
    [[nodiscard]] const CCaptureReader& Reader() const noexcept;
    /// @return the flows in the order they first appeared (only the chosen ones when a flow
    ///         was named).
    [[nodiscard]] std::vector<CaptureFlowReport> Flows() const;
    /// @return how many flows Flows() lists, without making their reports.
    [[nodiscard]] std::size_t FlowCount() const;
    /// @return the report of the flow listed at `flow`.
    /// @throws std::out_of_range beyond FlowCount().
    [[nodiscard]] CaptureFlowReport Flow(std::size_t flow) const;
    /// @return the flow's name for messages: its destination, or "SOURCE->DESTINATION" (and
    ///         the SSRC) when the destination has several sources. Cheap enough per event.
    /// @throws std::out_of_range beyond FlowCount().
    [[nodiscard]] std::string FlowName(std::size_t flow) const;
    /// @return the media flows chosen but not judged, beyond the most judged.
    [[nodiscard]] std::uint64_t UnjudgedFlows() const noexcept;
    /// @return the input layer the capture is read through.
    [[nodiscard]] const CPacketInput& Input() const noexcept;
    /// @return the transport packets judged, over every flow.
    [[nodiscard]] std::uint64_t Packets() const noexcept;
    [[nodiscard]] const CaptureCheckOptions& Options() const noexcept;

private:
    struct State;
    std::unique_ptr<State> m_state;
};

/// @return the check of a finished capture as one JSON document, with "file" first when a
///         name is given; the layout the README documents for `quendle pcr --check --json`
///         of a capture.
[[nodiscard]] QUENDLE_EXPORT std::string CaptureCheckJson(const CCaptureCheck& check,
                                                          std::optional<std::string_view> file);

/// Senders to one destination: the destination and each source's name and datagrams.
struct SharedDestination {
    std::string destination;
    struct Source {
        std::string name;  ///< "10.0.0.1:4000", with " ssrc 0000abcd" for RTP
        std::uint64_t datagrams = 0;
    };
    std::vector<Source> sources;
};

/// @return the destinations of the listed flows that receive media from more than one
///         source, in the order their first flow appeared, each with every source that
///         sends to it (also those that a flow named SOURCE->DESTINATION leaves out).
[[nodiscard]] QUENDLE_EXPORT std::vector<SharedDestination> SharedDestinations(
    const CCaptureCheck& check);

/// @return "2 sources send to 239.1.1.1:1234: 10.0.0.1:4000 (3000 datagrams), 10.0.0.2:4000
///         (3000)".
[[nodiscard]] QUENDLE_EXPORT std::string SharedDestinationMessage(const SharedDestination& shared);

/// @return whether the check found an error: of a flow's clock or transport packets, a
///         delay factor above its limit, any media loss, a destination with several
///         sources, or media flows left unjudged.
[[nodiscard]] QUENDLE_EXPORT bool CaptureCheckFailed(const CCaptureCheck& check);

}  // namespace Quendle
