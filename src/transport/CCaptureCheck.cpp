// SPDX-License-Identifier: MIT
#include <quendle/CCaptureCheck.h>
#include <quendle/detail/PCRField.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <utility>

#include "transport/CaptureFlows.h"
#include "transport/FlowAddress.h"
#include "transport/MediaDelivery.h"
#include "transport/RtpReorder.h"

namespace Quendle {

namespace {

constexpr std::size_t kTsPacket = 188;
constexpr std::int64_t kPCRRange = (std::int64_t{1} << 33) * 300;
constexpr double kTicksPerSecond = 27'000'000.0;
constexpr std::size_t kMostJudgedFlows = 1024;  // each costs some 40 KiB
constexpr std::int64_t kRateBreakTicks =
    std::int64_t{27'000} * 100;  // an interval the rate does not span

// The transport rate of a flow from the PCRs of its first PID that has them: the bits from
// the first PCR since a break to the latest, over the clock's time between them.
class TransportRate {
public:
    void Add(std::uint16_t pid, std::uint64_t position, std::int64_t ticks) noexcept {
        if (!m_hasPid) {
            m_hasPid = true;
            m_pid = pid;
        }
        if (pid != m_pid) {
            return;
        }
        if (m_started) {
            // Both values lie in [0, range): their difference modulo the range.
            std::int64_t step = ticks - m_last;
            step += step < 0 ? kPCRRange : 0;
            if (step != 0 && step <= kRateBreakTicks) {
                m_elapsed += step;
                m_last = ticks;
                m_lastPosition = position;
                return;
            }
            m_before = Bps();  // a discontinuity: the rate is measured anew from here
        }
        m_started = true;
        m_firstPosition = m_lastPosition = position;
        m_last = ticks;
        m_elapsed = 0;
    }
    /// @return the rate in bit/s; 0 before two PCRs.
    [[nodiscard]] double Bps() const noexcept {
        if (m_elapsed == 0) {
            return m_before;
        }
        return static_cast<double>(m_lastPosition - m_firstPosition) * 8.0 /
               (static_cast<double>(m_elapsed) / kTicksPerSecond);
    }

private:
    bool m_hasPid = false;
    std::uint16_t m_pid = 0;
    bool m_started = false;
    std::uint64_t m_firstPosition = 0;
    std::uint64_t m_lastPosition = 0;
    std::int64_t m_last = 0;
    std::int64_t m_elapsed = 0;
    double m_before = 0.0;  // the rate measured before the last discontinuity
};

MediaDeliverySummary Summarise(const std::vector<MediaDeliveryInterval>& intervals,
                               double limitMs) {
    MediaDeliverySummary s;
    double sum = 0.0;
    std::uint64_t judged = 0;
    for (const MediaDeliveryInterval& i : intervals) {
        s.lossMax = std::max(s.lossMax, i.lost);
        s.lossTotal += i.lost;
        if (!std::isfinite(i.delayFactorMs)) {
            continue;
        }
        s.delayFactorMinMs =
            judged == 0 ? i.delayFactorMs : std::min(s.delayFactorMinMs, i.delayFactorMs);
        s.delayFactorMaxMs =
            judged == 0 ? i.delayFactorMs : std::max(s.delayFactorMaxMs, i.delayFactorMs);
        sum += i.delayFactorMs;
        ++judged;
        s.delayFactorErrors += i.delayFactorMs > limitMs ? 1 : 0;
    }
    if (judged != 0) {
        s.delayFactorMeanMs = sum / static_cast<double>(judged);
    }
    return s;
}

// One media flow being judged.
struct FlowCheck {
    explicit FlowCheck(const CaptureCheckOptions& options)
        : clock(options.maxIntervalMs),
          mdi(options.mediaRateBps),
          fixedRate(options.mediaRateBps) {}

    // MR: the one given, or the transport rate measured so far.
    [[nodiscard]] double Rate() const noexcept { return fixedRate > 0.0 ? fixedRate : rate.Bps(); }

    std::size_t flow = 0;  // its number among the flows reported
    std::size_t tsPerDatagram = 0;
    CPCRAnalyser clock;
    detail::MediaDeliveryIndex mdi;
    detail::RtpReorder reorder;
    TransportRate rate;
    std::uint64_t position = 0;  // transport bytes so far, those lost included
    std::uint64_t packets = 0;
    // The packet being judged: its datagram's arrival, its place and their count.
    std::int64_t datagramNs = 0;
    std::size_t indexInDatagram = 0;
    std::size_t inDatagram = 0;
    bool rtp = false;
    bool rtpStarted = false;
    std::uint16_t rtpHighest = 0;
    std::vector<std::uint8_t> counters;  // raw flows: each PID's last continuity_counter
    bool lossSeen = false;               // a continuity error of the packet being judged
    double fixedRate;
};

// Hands the flow's findings on to the capture check's handlers, which stay where they are.
void Connect(FlowCheck& check, const CCaptureCheck::EventHandler& onEvent,
             const CCaptureCheck::PCRHandler& onPCR, const CCaptureCheck::JitterHandler& onJitter) {
    check.clock.OnEvent([&check, &onEvent](const PCREvent& event) {
        if (event.kind == PCREventKind::Continuity) {
            check.lossSeen = true;
        }
        if (onEvent) {
            onEvent(check.flow, event);
        }
    });
    check.clock.OnPCR(
        [&check, &onPCR](std::uint64_t packet, std::uint16_t pid, std::uint64_t ticks) {
            check.rate.Add(pid, check.position, static_cast<std::int64_t>(ticks));
            check.mdi.SetMediaRate(check.Rate());
            if (onPCR) {
                onPCR(check.flow, packet, pid, ticks,
                      detail::PacketArrivalNs(check.datagramNs, check.indexInDatagram,
                                              check.inDatagram, check.Rate()));
            }
        });
    if (onJitter) {
        check.clock.OnJitter(
            [&check, &onJitter](std::uint64_t packet, std::uint16_t pid, std::int64_t arrivalNs,
                                double ns) { onJitter(check.flow, packet, pid, arrivalNs, ns); });
    }
}

}  // namespace

struct CCaptureCheck::State {
    explicit State(CaptureCheckOptions o) : options(std::move(o)) {}

    CaptureCheckOptions options;
    bool pickFlow = false;
    detail::FlowEndpoint picked;
    EventHandler onEvent;
    PCRHandler onPCR;
    JitterHandler onJitter;
    DeliveryHandler onDelivery;
    std::uint64_t segmentPcrs = 0;
    std::size_t keepIntervals = 0;
    CCaptureReader reader;
    detail::CaptureFlows flows;
    std::vector<std::unique_ptr<FlowCheck>> checks;  // by flow index; null for none
    std::size_t judged = 0;                          // flows with a check
    std::uint64_t packets = 0;
    bool finished = false;

    [[nodiscard]] bool Picked(const detail::CaptureFlow& flow) const noexcept {
        return !pickFlow || detail::FlowEndpoint{flow.ipv6, flow.destination, flow.port} == picked;
    }

    // The flow's check, made with its first datagram of media; null beyond the most flows
    // judged.
    FlowCheck* Check(const detail::CaptureFlow& flow) {
        if (checks.size() <= flow.index) {
            checks.resize(flow.index + 1);
        }
        std::unique_ptr<FlowCheck>& slot = checks[flow.index];
        if (!slot) {
            if (judged == kMostJudgedFlows) {
                return nullptr;
            }
            ++judged;
            slot = std::make_unique<FlowCheck>(options);
            FlowCheck& check = *slot;
            // The handlers number the flows as Flows() lists them: the chosen ones only.
            check.flow = 0;
            for (std::size_t i = 0; i < flow.index; ++i) {
                check.flow += Picked(flows.Flows()[i]) ? 1 : 0;
            }
            check.rtp = flow.transport == detail::MediaPayload::Kind::Rtp;
            check.tsPerDatagram = flow.tsPerDatagram;
            if (!check.rtp) {
                check.counters.assign(8192, 0xFF);
            }
            check.clock.JudgeArrival(options.arrival);
            if (segmentPcrs != 0) {
                check.clock.LimitSegments(segmentPcrs);
            }
            if (keepIntervals != 0) {
                check.mdi.KeepIntervals(keepIntervals);
            }
            if (options.keepEvents) {
                check.clock.KeepEvents(*options.keepEvents);
            }
            Connect(check, onEvent, onPCR, onJitter);
        }
        return slot.get();
    }

    // The transport packets of a datagram, in the flow's order, after `missing` datagrams
    // of `perDatagram` packets were lost.
    void Judge(FlowCheck& check, const detail::RtpReorder::Datagram& d, std::uint16_t missing,
               std::size_t perDatagram) {
        check.position += std::uint64_t{missing} * perDatagram * kTsPacket;
        check.datagramNs = d.arrivalNs;
        check.inDatagram = d.count;
        for (std::size_t j = 0; j < d.count; ++j) {
            const std::uint8_t* packet = d.packets + j * kTsPacket;
            const auto after = static_cast<std::uint32_t>(d.count - 1 - j);
            check.indexInDatagram = j;
            check.lossSeen = false;
            check.clock.FeedPacket(packet, PacketPlace{check.position, kTsPacket, false, false},
                                   PacketArrival{d.arrivalNs, after});
            if (!check.counters.empty()) {
                CountContinuityLoss(check, packet);
            }
            check.position += kTsPacket;
            ++check.packets;
            ++packets;
        }
    }

    // A raw flow's loss, as far as the continuity counters tell: the counters skipped where
    // the clock check found a continuity error.
    static void CountContinuityLoss(FlowCheck& check, const std::uint8_t* packet) {
        const unsigned pid = detail::PacketPID(packet);
        if ((packet[1] & 0x80U) != 0 || (packet[3] & 0x10U) == 0) {
            return;
        }
        const unsigned counter = packet[3] & 0x0FU;
        std::uint8_t& last = check.counters[pid];
        if (check.lossSeen && last != 0xFF && counter != last) {
            check.mdi.AddLoss((counter - last - 1U) & 0x0FU);
        }
        last = static_cast<std::uint8_t>(counter);
    }

    void Take(const CaptureDatagram& d) {
        const detail::CaptureFlows::Placed placed = flows.Add(d);
        const detail::CaptureFlow& flow = *placed.flow;
        if (!placed.ofFlowTransport || !Picked(flow) || d.arrivalNs > detail::kLatestArrivalNs ||
            d.arrivalNs < -detail::kLatestArrivalNs) {
            return;
        }
        FlowCheck* const judging = Check(flow);
        if (judging == nullptr) {
            return;
        }
        FlowCheck& check = *judging;
        const std::size_t count = placed.media.packets;
        if (check.mdi.Closes(d.arrivalNs)) {
            check.mdi.SetMediaRate(check.Rate());  // the interval is judged with it
        }
        const std::uint64_t closed = check.mdi.Closed();
        check.mdi.Add(d.arrivalNs, count * kTsPacket);
        Deliver(check, closed);
        const detail::RtpReorder::Datagram datagram{placed.media.sequence, d.arrivalNs,
                                                    d.payload + placed.media.offset, count};
        const std::size_t perDatagram = flow.tsPerDatagram;
        if (!check.rtp) {
            Judge(check, datagram, 0, perDatagram);
            return;
        }
        // Media loss: the datagrams skipped over when the sequence moves past a gap. A step
        // of 3000 or more ahead, or more than 100 back, is the source starting anew.
        const auto ahead = static_cast<std::int16_t>(
            static_cast<std::uint16_t>(datagram.sequence - check.rtpHighest - 1U));
        if (!check.rtpStarted || ahead >= 0 || ahead < -100) {
            if (check.rtpStarted && ahead > 0 && ahead < 3000) {
                check.mdi.AddLoss(static_cast<std::uint64_t>(ahead) * perDatagram);
            }
            check.rtpStarted = true;
            check.rtpHighest = datagram.sequence;
        }
        check.reorder.Add(datagram,
                          [&](const detail::RtpReorder::Datagram& next, std::uint16_t missing) {
                              Judge(check, next, missing, perDatagram);
                          });
    }

    // Hands the delivery intervals closed since `closed` were to the handler.
    void Deliver(const FlowCheck& check, std::uint64_t closed) const {
        if (!onDelivery || check.mdi.Closed() == closed) {
            return;
        }
        const auto& intervals = check.mdi.Intervals();
        const auto fresh = static_cast<std::size_t>(check.mdi.Closed() - closed);
        for (std::size_t i = intervals.size() - fresh; i < intervals.size(); ++i) {
            onDelivery(check.flow,
                       {intervals[i].startS, intervals[i].delayFactorMs, intervals[i].lost});
        }
    }

    void Drain() {
        while (const CaptureDatagram* d = reader.Next()) {
            Take(*d);
        }
    }
};

CCaptureCheck::CCaptureCheck(CaptureCheckOptions options)
    : m_state(std::make_unique<State>(std::move(options))) {
    State& state = *m_state;
    const CaptureCheckOptions& o = state.options;
    if (!(o.maxIntervalMs > 0.0) || !std::isfinite(o.maxIntervalMs)) {
        throw std::invalid_argument("the repetition limit must be a positive number of ms");
    }
    if (!(o.mediaRateBps >= 0.0) || !std::isfinite(o.mediaRateBps)) {
        throw std::invalid_argument("the media rate must be a positive number of bit/s");
    }
    if (!(o.maxDelayFactorMs > 0.0) || !(o.arrival.maxJitterNs > 0.0) ||
        !(o.arrival.maxFrequencyOffsetHz > 0.0) || !(o.arrival.maxDriftRateHzPerS > 0.0)) {
        throw std::invalid_argument("a limit must be a positive number");
    }
    if (!o.flow.empty()) {
        if (!detail::ParseEndpoint(o.flow, state.picked)) {
            throw std::invalid_argument("not a flow (ADDR:PORT or [ADDR]:PORT): " + o.flow);
        }
        state.pickFlow = true;
    }
}

CCaptureCheck::~CCaptureCheck() = default;
CCaptureCheck::CCaptureCheck(CCaptureCheck&&) noexcept = default;
CCaptureCheck& CCaptureCheck::operator=(CCaptureCheck&&) noexcept = default;

void CCaptureCheck::OnEvent(EventHandler onEvent) {
    m_state->onEvent = std::move(onEvent);
}

void CCaptureCheck::OnPCR(PCRHandler onPCR) {
    m_state->onPCR = std::move(onPCR);
}

void CCaptureCheck::OnJitter(JitterHandler onJitter) {
    m_state->onJitter = std::move(onJitter);
}

void CCaptureCheck::OnDelivery(DeliveryHandler onDelivery) {
    m_state->onDelivery = std::move(onDelivery);
}

void CCaptureCheck::Bound(std::uint64_t pcrs, std::size_t intervals) {
    if (pcrs == 1 || pcrs == 2) {
        throw std::invalid_argument("a segment needs at least 3 PCRs to be judged");
    }
    m_state->segmentPcrs = pcrs;
    m_state->keepIntervals = intervals;
}

void CCaptureCheck::FeedDatagram(const CaptureDatagram& datagram) {
    if (m_state->finished) {
        throw std::logic_error("a datagram fed after the end of the capture");
    }
    m_state->Take(datagram);
}

void CCaptureCheck::Feed(const std::uint8_t* bytes, std::size_t size) {
    if (m_state->finished) {
        throw std::logic_error("capture bytes fed after the end of the capture");
    }
    m_state->reader.Feed(bytes, size);
    m_state->Drain();
}

void CCaptureCheck::Finish() {
    State& state = *m_state;
    if (state.finished) {
        return;
    }
    state.finished = true;
    state.reader.Finish();
    state.Drain();
    state.flows.Finish();
    for (const std::unique_ptr<FlowCheck>& check : state.checks) {
        if (!check) {
            continue;
        }
        const std::size_t perDatagram = check->tsPerDatagram;
        check->reorder.Flush([&](const detail::RtpReorder::Datagram& next, std::uint16_t missing) {
            state.Judge(*check, next, missing, perDatagram);
        });
        check->clock.Finish();
        check->mdi.SetMediaRate(check->Rate());
        const std::uint64_t closed = check->mdi.Closed();
        check->mdi.Finish();
        state.Deliver(*check, closed);
    }
}

const std::string& CCaptureCheck::Error() const noexcept {
    return m_state->reader.Error();
}

const CCaptureReader& CCaptureCheck::Reader() const noexcept {
    return m_state->reader;
}

std::uint64_t CCaptureCheck::Packets() const noexcept {
    return m_state->packets;
}

const CaptureCheckOptions& CCaptureCheck::Options() const noexcept {
    return m_state->options;
}

std::vector<CaptureFlowReport> CCaptureCheck::Flows() const {
    const State& state = *m_state;
    std::vector<CaptureFlowReport> reports;
    for (const detail::CaptureFlow& flow : state.flows.Flows()) {
        if (!state.Picked(flow)) {
            continue;
        }
        CaptureFlowReport r;
        r.destination = detail::FormatEndpoint({flow.ipv6, flow.destination, flow.port});
        r.source = detail::FormatEndpoint({flow.ipv6, flow.source, flow.sourcePort});
        switch (flow.transport) {
            case detail::MediaPayload::Kind::Rtp:
                r.transport = "rtp";
                break;
            case detail::MediaPayload::Kind::RawTs:
                r.transport = "udp";
                break;
            case detail::MediaPayload::Kind::None:
                r.transport = flow.fec ? "fec" : "other";
                break;
        }
        if (flow.hasSsrc) {
            r.ssrc = flow.ssrc;
        }
        r.datagrams = flow.datagrams;
        r.contradictingDatagrams = flow.contradicting;
        r.tsPerDatagram = flow.tsPerDatagram;
        r.rtp = flow.transport == detail::MediaPayload::Kind::Rtp;
        if (r.rtp) {
            r.rtpLost = flow.rtp.Lost();
            r.rtpDuplicates = flow.rtp.Duplicates();
            r.rtpReordered = flow.rtp.Reordered();
        }
        const FlowCheck* check =
            flow.index < state.checks.size() ? state.checks[flow.index].get() : nullptr;
        if (check != nullptr) {
            const double rate = check->Rate();
            r.mediaRateBps = rate > 0.0 ? rate : std::numeric_limits<double>::quiet_NaN();
            for (const auto& i : check->mdi.Intervals()) {
                r.mdi.push_back({i.startS, i.delayFactorMs, i.lost});
            }
            r.delivery = Summarise(r.mdi, state.options.maxDelayFactorMs);
            r.lossLowerBound = !check->rtp;
            r.packets = check->packets;
            r.clock = &check->clock;
        }
        reports.push_back(std::move(r));
    }
    return reports;
}

}  // namespace Quendle
