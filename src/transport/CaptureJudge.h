// SPDX-License-Identifier: MIT
#pragma once

#include <quendle/CCaptureCheck.h>
#include <quendle/CPCRAnalyser.h>
#include <quendle/CStreamCheck.h>
#include <quendle/PacketInput.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "transport/MediaDelivery.h"
#include "transport/TransportRate.h"

namespace Quendle::detail {

/// One media flow being judged: its clock check (its own, or that of the flow's whole
/// stream check when there is one: one run of every packet serves both), its delivery index
/// and its transport rate.
struct FlowJudge {
    /// @param stream the options of the flow's whole stream check; none for the clock check
    ///        alone.
    FlowJudge(const CaptureCheckOptions& options, const std::optional<StreamCheckOptions>& stream);

    /// MR: the one given, or the transport rate measured so far.
    [[nodiscard]] double Rate() const noexcept { return fixedRate > 0.0 ? fixedRate : rate.Bps(); }
    /// Takes the flow's next transport packet through the clock check (and the stream check).
    void Judge(const InputPacket& packet);
    /// Ends the flow's clock check (and stream check).
    void Finish();

    std::size_t flow = 0;                  // its number among the flows reported
    std::optional<CPCRAnalyser> ownClock;  // without a stream check
    std::unique_ptr<CStreamCheck> stream;
    CPCRAnalyser* clock = nullptr;  // the one the packets go through
    MediaDeliveryIndex mdi;
    TransportRate rate;
    std::uint64_t position = 0;  // of the packet being judged
    std::uint64_t packets = 0;
    // The packet being judged: its datagram's arrival, its place and their count.
    std::int64_t datagramNs = 0;
    std::size_t indexInDatagram = 0;
    std::size_t inDatagram = 0;
    bool rtp = false;
    std::vector<std::uint8_t> counters;  // raw flows: each PID's last continuity_counter
    bool lossSeen = false;               // a continuity error of the packet being judged
    double fixedRate;
};

/// The capture check's judgement: a sink of the input layer that judges each flow it is
/// handed, through the input it owns. CCaptureCheck is its face; the live check holds one
/// per source with a whole stream check in each flow (WithStreamChecks).
struct CaptureJudge final : PacketSink {
    using EventHandler = CCaptureCheck::EventHandler;
    using PCRHandler = CCaptureCheck::PCRHandler;
    using JitterHandler = CCaptureCheck::JitterHandler;
    using DeliveryHandler = CCaptureCheck::DeliveryHandler;
    /// Takes every error of a flow's whole stream check, with the flow's number.
    using StreamEventHandler = std::function<void(std::size_t flow, const StreamCheckEvent&)>;

    explicit CaptureJudge(CaptureCheckOptions o);

    /// Judges each flow by the whole stream check as well, with `stream`'s limits but for
    /// the PCR repetition limit, which is the capture check's (the two read one clock
    /// check). Call before the first datagram.
    void WithStreamChecks(StreamCheckOptions stream);

    CaptureCheckOptions options;
    EventHandler onEvent;
    PCRHandler onPCR;
    JitterHandler onJitter;
    DeliveryHandler onDelivery;
    StreamEventHandler onStreamEvent;
    std::optional<StreamCheckOptions> streamOptions;
    std::uint64_t segmentPcrs = 0;
    std::size_t keepIntervals = 0;
    CPacketInput input;
    std::vector<std::unique_ptr<FlowJudge>> checks;  // by flow number in the input
    std::uint64_t packets = 0;
    bool finished = false;

    /// @return the input's number of the flow listed at `number`, or FlowCount() for none.
    [[nodiscard]] std::size_t IndexOf(std::size_t number) const;
    /// @return how many flows are listed.
    [[nodiscard]] std::size_t Listed() const;
    [[nodiscard]] FlowJudge* CheckOf(std::size_t flow) const noexcept {
        return flow < checks.size() ? checks[flow].get() : nullptr;
    }
    /// @return the report of the input's flow `index`.
    [[nodiscard]] CaptureFlowReport Report(std::size_t index) const;
    /// Takes a datagram received without a capture (see CCaptureCheck::FeedDatagram).
    /// @throws std::logic_error after Finish().
    void FeedDatagram(const CaptureDatagram& datagram);
    /// Ends the input and every flow's judgement; the delivery intervals still open close.
    void Finish();

    void OnFlow(std::size_t flow) override;
    void OnDatagram(const InputDatagram& d) override;
    void OnPacket(const InputPacket& p) override;

private:
    void Connect(FlowJudge& check);
    void ScanTo(std::size_t end) const;
    // Hands the delivery intervals closed since `closed` were to the handler.
    void Deliver(const FlowJudge& check, std::uint64_t closed) const;

    // With a flow named: the input's numbers of the flows chosen among those before
    // `scanned`, for the numbers of Flows(). Without, the numbers are the input's.
    mutable std::vector<std::size_t> m_chosen;
    mutable std::size_t m_scanned = 0;
};

}  // namespace Quendle::detail
