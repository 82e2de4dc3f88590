// SPDX-License-Identifier: MIT
#include <quendle/CLiveCheck.h>
#include <quendle/CStreamCheck.h>
#include <quendle/PacketInput.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <stdexcept>
#include <utility>

#include "transport/FlowAddress.h"

namespace Quendle {

namespace {

constexpr std::size_t kTsPacket = 188;
// The delivery seconds kept by each flow's check; the live check takes every one as it
// closes and needs none of them later.
constexpr std::size_t kKeptSeconds = 64;

double Larger(double a, double b) noexcept {
    return std::isnan(a) ? b : (std::isnan(b) ? a : std::max(a, b));
}

struct PidCounts {
    std::array<std::uint64_t, kPCREventKinds> total{};
    std::array<std::uint64_t, kPCREventKinds> before{};             // total at the last close
    double jitterMaxNs = std::numeric_limits<double>::quiet_NaN();  // in the interval
    bool pcrsJudged = false;
    std::array<std::uint64_t, kStreamIndicatorCount> indicators{};
    std::array<std::uint64_t, kStreamIndicatorCount> indicatorsBefore{};
};

// What a flow's handlers gather between two reports, and the totals at the last one.
struct FlowCounts {
    LiveFigures total;   // the figures the handlers sum up; the rest come from Flows()
    LiveFigures before;  // the whole total at the last close
    std::uint64_t intervalLossMax = 0;
    double intervalDelayFactorMaxMs = std::numeric_limits<double>::quiet_NaN();
    double intervalJitterMaxNs = std::numeric_limits<double>::quiet_NaN();
    std::map<std::uint16_t, PidCounts> pids;
};

template <std::size_t N>
std::array<std::uint64_t, N> Minus(const std::array<std::uint64_t, N>& a,
                                   const std::array<std::uint64_t, N>& b) noexcept {
    std::array<std::uint64_t, N> d{};
    for (std::size_t i = 0; i < N; ++i) {
        d[i] = a[i] - b[i];
    }
    return d;
}

// Each flow's packets through a whole stream check of its own, made with its first packet.
struct StreamChecks final : PacketSink {
    using Handler = std::function<void(std::size_t flow, const StreamCheckEvent&)>;

    void OnPacket(const InputPacket& packet) override {
        if (checks.size() <= packet.flow) {
            checks.resize(packet.flow + 1);
        }
        std::unique_ptr<CStreamCheck>& check = checks[packet.flow];
        if (!check) {
            StreamCheckOptions options;
            options.keepEvents = 1;  // the events go to the handler as they come
            check = std::make_unique<CStreamCheck>(options);
            check->LimitSegments(CLiveCheck::kSegmentPcrs);
            const std::size_t flow = packet.flow;
            check->OnEvent([this, flow](const StreamCheckEvent& e) { onEvent(flow, e); });
        }
        check->FeedPacket(packet.bytes, packet.place,
                          packet.hasArrival ? &packet.arrival : nullptr);
    }
    void Finish() {
        for (const auto& check : checks) {
            if (check) {
                check->Finish();
            }
        }
    }

    Handler onEvent;
    std::vector<std::unique_ptr<CStreamCheck>> checks;  // by flow
};

struct SourceCheck {
    SourceCheck(std::string n, const CaptureCheckOptions& options)
        : name(std::move(n)), check(options), streamInput(streams) {
        check.Bound(CLiveCheck::kSegmentPcrs, kKeptSeconds);
    }
    std::string name;
    CCaptureCheck check;
    // The same datagrams, flow by flow in the same order, for the whole stream check.
    StreamChecks streams;
    CPacketInput streamInput;
    std::vector<FlowCounts> flows;
    CaptureDatagram last;  // the datagram judged last (its addresses and arrival)
    bool any = false;

    FlowCounts& Flow(std::size_t flow) {
        if (flows.size() <= flow) {
            flows.resize(flow + 1);
        }
        return flows[flow];
    }
};

// The check's state, out of the exported class so that its handlers stay inside the
// library.
struct LiveState {
    CaptureCheckOptions options;
    std::vector<std::unique_ptr<SourceCheck>> sources;
    CLiveCheck::EventHandler onEvent;
    std::int64_t intervalStartNs = 0;
    bool started = false;
    bool finished = false;

    void Emit(std::size_t source, std::size_t flow, const char* indicator, std::uint16_t pid,
              double value) const {
        if (!onEvent) {
            return;
        }
        const SourceCheck& s = *sources[source];
        LiveEvent event;
        event.source = source;
        event.name = &s.name;
        event.flow = flow;
        event.indicator = indicator;
        event.pid = pid;
        event.value = value;
        if (s.any) {
            const CaptureDatagram& d = s.last;
            event.arrivalNs = d.arrivalNs;
            event.sender = detail::FormatEndpoint({d.ipv6, d.source, d.sourcePort});
            event.destination = detail::FormatEndpoint({d.ipv6, d.destination, d.destinationPort});
        }
        onEvent(event);
    }

    void Connect(std::size_t index) {
        SourceCheck& s = *sources[index];
        s.check.OnEvent([this, index, &s](std::size_t flow, const PCREvent& e) {
            FlowCounts& f = s.Flow(flow);
            const auto kind = static_cast<std::size_t>(e.kind);
            ++f.total.errors[kind];
            ++f.pids[e.pid].total[kind];
            Emit(index, flow, PCREventKindName(e.kind), e.pid, e.value);
        });
        s.streams.onEvent = [this, index, &s](std::size_t flow, const StreamCheckEvent& e) {
            FlowCounts& f = s.Flow(flow);
            const auto indicator = static_cast<std::size_t>(e.indicator);
            ++f.total.indicators[indicator];
            const std::uint16_t pid =
                e.pid == StreamCheckEvent::kNoPid ? PCREvent::kWholeStream : e.pid;
            ++f.pids[pid].indicators[indicator];
            Emit(index, flow, kStreamIndicators[indicator].name, pid, e.value);
        };
        s.check.OnDelivery([this, index, &s](std::size_t flow, const MediaDeliveryInterval& i) {
            FlowCounts& f = s.Flow(flow);
            ++f.total.delaySeconds;
            f.total.mediaLoss += i.lost;
            f.total.mediaLossMax = std::max(f.total.mediaLossMax, i.lost);
            f.intervalLossMax = std::max(f.intervalLossMax, i.lost);
            f.total.delayFactorMaxMs = Larger(f.total.delayFactorMaxMs, i.delayFactorMs);
            f.intervalDelayFactorMaxMs = Larger(f.intervalDelayFactorMaxMs, i.delayFactorMs);
            if (i.lost != 0) {
                Emit(index, flow, "media-loss", PCREvent::kWholeStream,
                     static_cast<double>(i.lost));
            }
            if (i.delayFactorMs > options.maxDelayFactorMs) {
                Emit(index, flow, "delay-factor", PCREvent::kWholeStream, i.delayFactorMs);
            }
        });
        s.check.OnJitter(
            [&s](std::size_t flow, std::uint64_t, std::uint16_t pid, std::int64_t, double ns) {
                FlowCounts& f = s.Flow(flow);
                const double distance = std::fabs(ns);
                f.total.pcrJitterMaxNs = Larger(f.total.pcrJitterMaxNs, distance);
                f.intervalJitterMaxNs = Larger(f.intervalJitterMaxNs, distance);
                PidCounts& p = f.pids[pid];
                p.jitterMaxNs = Larger(p.jitterMaxNs, distance);
                p.pcrsJudged = true;
            });
    }

    LiveReport Report(std::int64_t endNs) {
        LiveReport report;
        report.startNs = intervalStartNs;
        report.endNs = endNs;
        for (std::size_t index = 0; index < sources.size(); ++index) {
            SourceCheck& s = *sources[index];
            const std::vector<CaptureFlowReport> flows = s.check.Flows();
            for (std::size_t i = 0; i < flows.size(); ++i) {
                const CaptureFlowReport& c = flows[i];
                FlowCounts& f = s.Flow(i);
                LiveFlowReport r;
                r.source = index;
                r.name = s.name;
                r.destination = c.destination;
                r.sender = c.source;
                r.transport = c.transport;
                r.mediaRateBps = c.mediaRateBps;
                LiveFigures total = f.total;
                total.datagrams = c.datagrams;
                total.packets = c.packets;
                total.bytes = c.packets * kTsPacket;
                total.rtpLost = c.rtpLost;
                total.rtpDuplicates = c.rtpDuplicates;
                total.rtpReordered = c.rtpReordered;
                const LiveFigures& b = f.before;
                LiveFigures& n = r.interval;
                n.datagrams = total.datagrams - b.datagrams;
                n.packets = total.packets - b.packets;
                n.bytes = total.bytes - b.bytes;
                n.mediaLoss = total.mediaLoss - b.mediaLoss;
                n.mediaLossMax = f.intervalLossMax;
                n.delayFactorMaxMs = f.intervalDelayFactorMaxMs;
                n.delaySeconds = total.delaySeconds - b.delaySeconds;
                n.rtpLost = total.rtpLost - b.rtpLost;
                n.rtpDuplicates = total.rtpDuplicates - b.rtpDuplicates;
                n.rtpReordered = total.rtpReordered - b.rtpReordered;
                n.errors = Minus(total.errors, b.errors);
                n.indicators = Minus(total.indicators, b.indicators);
                n.pcrJitterMaxNs = f.intervalJitterMaxNs;
                r.total = total;
                f.before = total;
                f.intervalLossMax = 0;
                f.intervalDelayFactorMaxMs = std::numeric_limits<double>::quiet_NaN();
                f.intervalJitterMaxNs = std::numeric_limits<double>::quiet_NaN();
                for (auto& [pid, p] : f.pids) {
                    LivePidFigures figures;
                    figures.pid = pid;
                    figures.total = p.total;
                    figures.interval = Minus(p.total, p.before);
                    figures.indicatorsTotal = p.indicators;
                    figures.indicatorsInterval = Minus(p.indicators, p.indicatorsBefore);
                    p.indicatorsBefore = p.indicators;
                    figures.pcrJitterMaxNs = p.jitterMaxNs;
                    p.before = p.total;
                    p.jitterMaxNs = std::numeric_limits<double>::quiet_NaN();
                    r.pids.push_back(figures);
                }
                report.flows.push_back(std::move(r));
            }
        }
        intervalStartNs = endNs;
        return report;
    }
};

}  // namespace

struct CLiveCheck::State : LiveState {};

CLiveCheck::CLiveCheck(std::vector<std::string> names, CaptureCheckOptions options)
    : m_state(std::make_unique<State>()) {
    State& s = *m_state;
    options.flow.clear();
    options.keepEvents.reset();
    s.options = options;
    for (std::string& name : names) {
        s.sources.push_back(std::make_unique<SourceCheck>(std::move(name), s.options));
    }
    for (std::size_t i = 0; i < s.sources.size(); ++i) {
        s.Connect(i);
    }
}

CLiveCheck::~CLiveCheck() = default;

void CLiveCheck::OnEvent(EventHandler onEvent) {
    m_state->onEvent = std::move(onEvent);
}

void CLiveCheck::Feed(std::size_t source, const CaptureDatagram& datagram) {
    State& s = *m_state;
    if (source >= s.sources.size()) {
        throw std::out_of_range("no source " + std::to_string(source));
    }
    if (!s.started) {
        s.started = true;
        s.intervalStartNs = datagram.arrivalNs;
    }
    SourceCheck& check = *s.sources[source];
    check.last = datagram;
    check.last.payload = nullptr;
    check.any = true;
    check.check.FeedDatagram(datagram);
    check.streamInput.FeedDatagram(datagram);
}

LiveReport CLiveCheck::CloseInterval(std::int64_t endNs) {
    State& s = *m_state;
    if (!s.started) {
        s.started = true;
        s.intervalStartNs = endNs;
    }
    return s.Report(endNs);
}

LiveReport CLiveCheck::Finish(std::int64_t endNs) {
    State& s = *m_state;
    if (!s.finished) {
        s.finished = true;
        for (const auto& source : s.sources) {
            source->check.Finish();
            source->streamInput.Finish();
            source->streams.Finish();
        }
    }
    return CloseInterval(endNs);
}

}  // namespace Quendle
