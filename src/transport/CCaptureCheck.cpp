// SPDX-License-Identifier: MIT
#include <quendle/CCaptureCheck.h>
#include <quendle/detail/PCRField.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <utility>

#include "transport/MediaDelivery.h"

namespace Quendle {

namespace {

constexpr std::size_t kTsPacket = 188;
constexpr double kTicksPerSecond = 27'000'000.0;
constexpr std::int64_t kRateBreakTicks =
    std::int64_t{27'000} * 100;  // an interval the rate does not span

// The transport rate of a flow from the PCRs of its first PID that has them, over its
// lossless stretches: an interval between two PCRs whose bytes differ from what the rate
// so far gives by half a packet or more lost (or gained) packets, and is left out, its
// missing packets counted. A stream whose intervals mostly agree runs at a constant
// bitrate: its rate is theirs and its loss the packets missing. Otherwise the rate is that
// of every interval and the loss is for the continuity counters to tell.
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
            const std::int64_t step = detail::ForwardTicks(m_last, ticks);
            if (step != 0 && step <= kRateBreakTicks && position > m_lastPosition) {
                Interval(static_cast<double>(position - m_lastPosition), static_cast<double>(step));
            }
        }
        m_started = true;
        m_lastPosition = position;
        m_last = ticks;
    }
    /// @return whether most intervals agree with the rate: a constant bitrate.
    [[nodiscard]] bool Constant() const noexcept {
        return m_agreeing >= 2 && m_disagreeing * 10 <= m_agreeing + m_disagreeing;
    }
    /// @return the rate in bit/s; 0 before two PCRs.
    [[nodiscard]] double Bps() const noexcept {
        const double bytes = Constant() || m_allTicks == 0.0 ? m_bytes : m_allBytes;
        const double ticks = Constant() || m_allTicks == 0.0 ? m_ticks : m_allTicks;
        return ticks > 0.0 ? bytes * 8.0 / (ticks / kTicksPerSecond) : 0.0;
    }
    /// @return the packets found missing between PCRs (none before a rate is known), and
    ///         takes them away.
    [[nodiscard]] std::uint64_t TakeMissing() noexcept { return std::exchange(m_missing, 0); }

private:
    void Interval(double bytes, double ticks) noexcept {
        m_allBytes += bytes;
        m_allTicks += ticks;
        if (m_ticks == 0.0) {
            m_bytes = bytes;  // the first: taken on trust until one disagrees with it
            m_ticks = ticks;
            m_agreeing = 1;
            return;
        }
        const double expected = ticks * m_bytes / m_ticks;
        const double off = expected - bytes;
        if (std::fabs(off) < kTsPacket / 2.0) {
            m_bytes += bytes;
            m_ticks += ticks;
            ++m_agreeing;
            return;
        }
        if (m_agreeing == 1 && off < 0.0) {
            // The first interval had lost packets itself: this one is the rate.
            m_bytes = bytes;
            m_ticks = ticks;
            ++m_disagreeing;
            return;
        }
        ++m_disagreeing;
        if (off > 0.0) {
            m_missing += static_cast<std::uint64_t>(std::llround(off / kTsPacket));
        }
    }

    bool m_hasPid = false;
    std::uint16_t m_pid = 0;
    bool m_started = false;
    std::uint64_t m_lastPosition = 0;
    std::int64_t m_last = 0;
    double m_bytes = 0.0;  // over the intervals that agree
    double m_ticks = 0.0;
    double m_allBytes = 0.0;
    double m_allTicks = 0.0;
    std::uint64_t m_agreeing = 0;
    std::uint64_t m_disagreeing = 0;
    std::uint64_t m_missing = 0;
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
    CPCRAnalyser clock;
    detail::MediaDeliveryIndex mdi;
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
            if (!check.rtp) {
                check.mdi.AddStepLoss(check.rate.TakeMissing());
            }
            check.mdi.SetMediaRate(check.Rate());
            if (onPCR) {
                onPCR(check.flow, packet, pid, ticks,
                      detail::PacketArrivalNs(check.datagramNs, check.indexInDatagram,
                                              check.inDatagram, check.Rate()));
            }
        });
    // Always through the capture check's handler, which may be set at any time.
    check.clock.OnJitter([&check, &onJitter](std::uint64_t packet, std::uint16_t pid,
                                             std::int64_t arrivalNs, double ns) {
        if (onJitter) {
            onJitter(check.flow, packet, pid, arrivalNs, ns);
        }
    });
}

// The capture check itself: a sink of the input layer that judges each flow it is handed.
struct Judge final : PacketSink {
    using EventHandler = CCaptureCheck::EventHandler;
    using PCRHandler = CCaptureCheck::PCRHandler;
    using JitterHandler = CCaptureCheck::JitterHandler;
    using DeliveryHandler = CCaptureCheck::DeliveryHandler;

    explicit Judge(CaptureCheckOptions o)
        : options(std::move(o)), input(*this, InputOptions(options)) {}

    static PacketInputOptions InputOptions(const CaptureCheckOptions& o) {
        PacketInputOptions i;
        i.maxFlows = o.maxFlows;
        i.flow = o.flow;
        i.captureOnly = true;  // the reader tells what is not a capture
        return i;
    }

    CaptureCheckOptions options;
    EventHandler onEvent;
    PCRHandler onPCR;
    JitterHandler onJitter;
    DeliveryHandler onDelivery;
    std::uint64_t segmentPcrs = 0;
    std::size_t keepIntervals = 0;
    CPacketInput input;
    std::vector<std::unique_ptr<FlowCheck>> checks;  // by flow number in the input
    std::uint64_t packets = 0;
    bool finished = false;
    // With a flow named: the input's numbers of the flows chosen among those before
    // `scanned`, for the numbers of Flows(). Without, the numbers are the input's.
    mutable std::vector<std::size_t> chosen;
    mutable std::size_t scanned = 0;

    void ScanTo(std::size_t end) const {
        for (; scanned < end; ++scanned) {
            if (input.Chosen(scanned)) {
                chosen.push_back(scanned);
            }
        }
    }
    // The input's number of the flow listed at `number`, or FlowCount() for none.
    [[nodiscard]] std::size_t IndexOf(std::size_t number) const {
        if (options.flow.empty()) {
            return number;
        }
        if (number >= chosen.size()) {
            ScanTo(input.FlowCount());
        }
        return number < chosen.size() ? chosen[number] : input.FlowCount();
    }
    [[nodiscard]] std::size_t Listed() const {
        if (options.flow.empty()) {
            return input.FlowCount();
        }
        ScanTo(input.FlowCount());
        return chosen.size();
    }

    [[nodiscard]] FlowCheck* CheckOf(std::size_t flow) const noexcept {
        return flow < checks.size() ? checks[flow].get() : nullptr;
    }

    void OnFlow(std::size_t flow) override {
        if (checks.size() <= flow) {
            checks.resize(flow + 1);
        }
        checks[flow] = std::make_unique<FlowCheck>(options);
        FlowCheck& check = *checks[flow];
        // The handlers number the flows as Flows() lists them: the chosen ones only.
        if (options.flow.empty()) {
            check.flow = flow;
        } else {
            ScanTo(flow + 1);
            check.flow = chosen.size() - 1;
        }
        check.rtp = input.Flow(flow).transport == "rtp";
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

    void OnDatagram(const InputDatagram& d) override {
        FlowCheck* check = CheckOf(d.flow);
        if (check == nullptr || !d.stamped) {
            return;
        }
        if (check->mdi.Closes(d.arrivalNs)) {
            check->mdi.SetMediaRate(check->Rate());  // the interval is judged with it
        }
        const std::uint64_t closed = check->mdi.Closed();
        check->mdi.Add(d.arrivalNs, d.packets * kTsPacket);
        Deliver(*check, closed);
        // RFC 4445 counts the packets lost or out of order, as the sequence shows them.
        check->mdi.AddLoss(d.skipped * d.packets);
    }

    void OnPacket(const InputPacket& p) override {
        FlowCheck* judging = CheckOf(p.flow);
        if (judging == nullptr) {
            return;
        }
        FlowCheck& check = *judging;
        check.position = p.place.position;
        check.datagramNs = p.arrival.ns;
        check.indexInDatagram = 0;
        check.inDatagram = std::size_t{p.arrival.packetsAfter} + 1;
        check.lossSeen = false;
        if (p.hasArrival) {
            check.clock.FeedPacket(p.bytes, p.place, p.arrival);
        } else {
            check.clock.FeedPacket(p.bytes, p.place);
        }
        if (!check.counters.empty()) {
            CountContinuityLoss(check, p.bytes);
        }
        ++check.packets;
        ++packets;
    }

    // The loss of an interval: RTP's from the sequence numbers; a raw flow's from its clock
    // line while it runs at a constant bitrate, else from its counters.
    static std::uint64_t Lost(const FlowCheck& check,
                              const detail::MediaDeliveryIndex::Interval& i) noexcept {
        const bool steps = !check.rtp && check.rate.Constant();
        return i.lost + (check.rtp ? 0 : steps ? i.lostSteps : i.lostCounters);
    }

    // Hands the delivery intervals closed since `closed` were to the handler.
    void Deliver(const FlowCheck& check, std::uint64_t closed) const {
        if (!onDelivery || check.mdi.Closed() == closed) {
            return;
        }
        const auto& intervals = check.mdi.Intervals();
        const auto fresh = static_cast<std::size_t>(check.mdi.Closed() - closed);
        for (std::size_t i = intervals.size() - fresh; i < intervals.size(); ++i) {
            onDelivery(check.flow, {intervals[i].startS, intervals[i].delayFactorMs,
                                    Lost(check, intervals[i])});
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
            check.mdi.AddCounterLoss((counter - last - 1U) & 0x0FU);
        }
        last = static_cast<std::uint8_t>(counter);
    }

    CaptureFlowReport Report(std::size_t index) const {
        const InputFlow flow = input.Flow(index);
        CaptureFlowReport r;
        r.destination = flow.destination;
        r.source = flow.source;
        r.transport = flow.transport;
        if (flow.hasSsrc) {
            r.ssrc = flow.ssrc;
        }
        r.datagrams = flow.datagrams;
        r.contradictingDatagrams = flow.contradictingDatagrams;
        r.tsPerDatagram = flow.tsPerDatagram;
        r.sources = flow.sources;
        r.badStamps = flow.badStamps;
        r.rtp = flow.transport == "rtp";
        r.judged = flow.delivered || flow.transport == "fec" || flow.transport == "other";
        if (r.rtp) {
            r.rtpLost = flow.rtpLost;
            r.rtpDuplicates = flow.rtpDuplicates;
            r.rtpReordered = flow.rtpReordered;
        }
        const FlowCheck* check = CheckOf(index);
        if (check != nullptr) {
            const double rate = check->Rate();
            r.mediaRateBps = rate > 0.0 ? rate : std::numeric_limits<double>::quiet_NaN();
            // A raw flow at a constant bitrate shows every packet lost in its clock line;
            // otherwise only its continuity counters tell, and not of every packet.
            const bool steps = !check->rtp && check->rate.Constant();
            for (const auto& i : check->mdi.Intervals()) {
                r.mdi.push_back({i.startS, i.delayFactorMs, Lost(*check, i)});
            }
            r.delivery = Summarise(r.mdi, options.maxDelayFactorMs);
            r.lossLowerBound = !check->rtp && !steps;
            r.constantBitrate = steps || check->rate.Constant();
            r.packets = check->packets;
            r.clock = &check->clock;
        }
        return r;
    }
};

}  // namespace

struct CCaptureCheck::State {
    explicit State(CaptureCheckOptions o) : judge(std::move(o)) {}
    Judge judge;
};

CCaptureCheck::CCaptureCheck(CaptureCheckOptions options) {
    const CaptureCheckOptions& o = options;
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
    if (o.maxFlows == 0) {
        throw std::invalid_argument("the most flows judged must be at least 1");
    }
    m_state = std::make_unique<State>(std::move(options));
}

CCaptureCheck::~CCaptureCheck() = default;
CCaptureCheck::CCaptureCheck(CCaptureCheck&&) noexcept = default;
CCaptureCheck& CCaptureCheck::operator=(CCaptureCheck&&) noexcept = default;

void CCaptureCheck::OnEvent(EventHandler onEvent) {
    m_state->judge.onEvent = std::move(onEvent);
}

void CCaptureCheck::OnPCR(PCRHandler onPCR) {
    m_state->judge.onPCR = std::move(onPCR);
}

void CCaptureCheck::OnJitter(JitterHandler onJitter) {
    m_state->judge.onJitter = std::move(onJitter);
}

void CCaptureCheck::OnDelivery(DeliveryHandler onDelivery) {
    m_state->judge.onDelivery = std::move(onDelivery);
}

void CCaptureCheck::Bound(std::uint64_t pcrs, std::size_t intervals) {
    if (pcrs == 1 || pcrs == 2) {
        throw std::invalid_argument("a segment needs at least 3 PCRs to be judged");
    }
    m_state->judge.segmentPcrs = pcrs;
    m_state->judge.keepIntervals = intervals;
}

void CCaptureCheck::FeedDatagram(const CaptureDatagram& datagram) {
    if (m_state->judge.finished) {
        throw std::logic_error("a datagram fed after the end of the capture");
    }
    m_state->judge.input.FeedDatagram(datagram);
}

void CCaptureCheck::Feed(const std::uint8_t* bytes, std::size_t size) {
    if (m_state->judge.finished) {
        throw std::logic_error("capture bytes fed after the end of the capture");
    }
    m_state->judge.input.Feed(bytes, size);
}

void CCaptureCheck::Finish() {
    Judge& state = m_state->judge;
    if (state.finished) {
        return;
    }
    state.finished = true;
    state.input.Finish();
    for (const std::unique_ptr<FlowCheck>& check : state.checks) {
        if (!check) {
            continue;
        }
        check->clock.Finish();
        check->mdi.SetMediaRate(check->Rate());
        const std::uint64_t closed = check->mdi.Closed();
        check->mdi.Finish();
        state.Deliver(*check, closed);
    }
}

const std::string& CCaptureCheck::Error() const noexcept {
    return m_state->judge.input.Error();
}

const CCaptureReader& CCaptureCheck::Reader() const noexcept {
    return m_state->judge.input.Capture();
}

const CPacketInput& CCaptureCheck::Input() const noexcept {
    return m_state->judge.input;
}

std::uint64_t CCaptureCheck::Packets() const noexcept {
    return m_state->judge.packets;
}

const CaptureCheckOptions& CCaptureCheck::Options() const noexcept {
    return m_state->judge.options;
}

std::size_t CCaptureCheck::FlowCount() const {
    return m_state->judge.Listed();
}

CaptureFlowReport CCaptureCheck::Flow(std::size_t flow) const {
    const std::size_t index = m_state->judge.IndexOf(flow);
    if (index >= m_state->judge.input.FlowCount()) {
        throw std::out_of_range("no such flow");
    }
    return m_state->judge.Report(index);
}

std::string CCaptureCheck::FlowName(std::size_t flow) const {
    const std::size_t index = m_state->judge.IndexOf(flow);
    if (index >= m_state->judge.input.FlowCount()) {
        throw std::out_of_range("no such flow");
    }
    return m_state->judge.input.FlowName(index);
}

std::uint64_t CCaptureCheck::UnjudgedFlows() const noexcept {
    return m_state->judge.input.UndeliveredFlows();
}

std::vector<CaptureFlowReport> CCaptureCheck::Flows() const {
    std::vector<CaptureFlowReport> reports;
    const std::size_t count = FlowCount();
    reports.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        reports.push_back(Flow(i));
    }
    return reports;
}

}  // namespace Quendle
