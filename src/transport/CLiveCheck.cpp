// SPDX-License-Identifier: MIT
#include <quendle/CLiveCheck.h>
#include <quendle/CStreamCheck.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <utility>

#include "transport/ArrivalWindow.h"
#include "transport/CaptureJudge.h"
#include "transport/FlowAddress.h"
#include "transport/JudgingThreads.h"

namespace Quendle {

namespace {

// Judges datagrams from several sources as they arrive and reports each flow's figures both since
// the start and since the last report. Each source has one judge whose callbacks add to per-flow
// and per-PID counts; a report subtracts the snapshot taken at the last one from the running
// totals, then replaces it. Sources are judged on the caller's thread or spread over judging
// threads, whose events queue per source until the caller's thread delivers them. Threads have to
// be chosen before the first datagram, and reading or finishing the judges first waits until those
// threads are idle.
constexpr std::size_t kTsPacket = 188;
// The delivery seconds kept by each flow's check; the live check takes every one as it
// closes and needs none of them later.
constexpr std::size_t kKeptSeconds = 64;

// NaN means no figure yet and gives way to the other value: Larger(NaN, 3) is 3, and only two NaNs
// give NaN. A bare std::max would give a result that depends on the order of its arguments.
double Larger(double a, double b) noexcept {
    return std::isnan(a) ? b : (std::isnan(b) ? a : std::max(a, b));
}

// Of two offsets, the farther from 0.
double Farther(double a, double b) noexcept {
    // Compares sizes but returns the signed value, so Farther(-5, 3) is -5. On a tie the first
    // argument stays.
    return std::isnan(a) ? b : (std::isnan(b) ? a : (std::fabs(b) > std::fabs(a) ? b : a));
}

// An entry appears with the first event or PCR that names the PID and stays from then on, so a PID
// that falls silent is still reported, with zero interval counts.
struct PidCounts {
    std::array<std::uint64_t, kPCREventKinds> total{};
    std::array<std::uint64_t, kPCREventKinds> before{};  // total at the last close
    detail::ArrivalWindow arrival;                       // its PCRs against arrival time
    std::array<std::uint64_t, kStreamIndicatorCount> indicators{};
    std::array<std::uint64_t, kStreamIndicatorCount> indicatorsBefore{};
};

// What a flow's handlers gather between two reports, and the totals at the last one.
struct FlowCounts {
    LiveFigures total;   // the figures the handlers sum up; the rest come from Flows()
    LiveFigures before;  // the whole total at the last close
    // A maximum can't be had by subtracting totals, so the interval's own is kept beside them and
    // reset at each report. With losses of 5 before a report and 2 after it, the total's maximum
    // stays 5 while the new interval's is 2.
    std::uint64_t intervalLossMax = 0;
    double intervalDelayFactorMaxMs = std::numeric_limits<double>::quiet_NaN();
    std::map<std::uint16_t, PidCounts> pids;
};

// The counts are unsigned, so `b` has to be an earlier copy of `a`, whose counters only grow;
// otherwise the difference would wrap.
template <std::size_t N>
std::array<std::uint64_t, N> Minus(const std::array<std::uint64_t, N>& a,
                                   const std::array<std::uint64_t, N>& b) noexcept {
    std::array<std::uint64_t, N> d{};
    for (std::size_t i = 0; i < N; ++i) {
        d[i] = a[i] - b[i];
    }
    return d;
}

// A source's judgement: one input, and in each flow one clock check, which the capture
// check's figures (delivery index, transport rate, arrival) and the whole stream check's
// indicators both read.
struct SourceCheck {
    SourceCheck(std::string n, const CaptureCheckOptions& options)
        : name(std::move(n)), judge(options) {
        judge.segmentPcrs = CLiveCheck::kSegmentPcrs;
        judge.keepIntervals = kKeptSeconds;
        StreamCheckOptions stream;
        stream.keepEvents = 1;  // the events go to the handler as they come
        stream.live = true;
        judge.WithStreamChecks(stream);
    }
    std::string name;
    detail::CaptureJudge judge;
    // The counts the handlers gather, the datagram judged last, and, when judged on a
    // thread of the check's own, the events found there.
    std::vector<FlowCounts> flows;
    CaptureDatagram last;  // its addresses and arrival
    bool any = false;
    std::mutex mutex;
    std::vector<LiveEvent> events;  // found on a judging thread, for the caller's

    // Makes entries up to the index asked for, so flow 3 of an empty list creates four. Growing
    // may move the list, so a reference returned earlier must not be used after a call with a
    // higher index.
    FlowCounts& Flow(std::size_t flow) {
        if (flows.size() <= flow) {
            flows.resize(flow + 1);
        }
        return flows[flow];
    }
    // The datagram is noted before it is judged because the judge's callbacks reach Emit, which
    // takes the addresses and arrival time from `last`.
    void Judge(const CaptureDatagram& datagram) {
        last = datagram;
        // The copy outlives the call, so it must not keep a pointer to payload bytes owned
        // elsewhere.
        last.payload = nullptr;
        any = true;
        judge.FeedDatagram(datagram);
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
    // Judging threads, when asked for: source s is judged on thread s mod threads.
    std::unique_ptr<detail::JudgingThreads> threads;
    std::atomic<std::uint64_t> queuedEvents{0};

    // With 3 threads, source 7 belongs to thread 1. A source stays with one thread, so its judge
    // and counts need no lock; only its event list is shared while judging runs. Requires
    // `threads` to be set.
    [[nodiscard]] bool OwnedBy(std::size_t thread, std::size_t source) const noexcept {
        return source % threads->Threads() == thread;
    }

    void Emit(std::size_t source, std::size_t flow, const char* indicator, std::uint16_t pid,
              double value) {
        // The callbacks have already counted the event, so without a handler only the notice is
        // dropped and the reports stay complete.
        if (!onEvent) {
            return;
        }
        SourceCheck& s = *sources[source];
        LiveEvent event;
        event.source = source;
        // Points into a heap-held SourceCheck that stays in place for the check's life, so the
        // pointer is still good when a queued event is delivered later.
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
        if (!threads) {
            onEvent(event);
            return;
        }
        // Found on a judging thread: the caller's thread hands it on (see DeliverEvents).
        const std::lock_guard<std::mutex> lock(s.mutex);
        s.events.push_back(std::move(event));
        // Counted while the lock is still held, so DeliverEvents can't take an event before it is
        // counted. Otherwise its subtraction could run first and wrap the counter below zero.
        queuedEvents.fetch_add(1, std::memory_order_release);
    }

    // Hands the events the judging threads found to the handler, on the caller's thread.
    void DeliverEvents() {
        // Spares Feed from locking every source when nothing is queued. An event added just after
        // this test waits for the next call. Delivery goes source by source, so events of
        // different sources may not reach the handler in arrival order.
        if (queuedEvents.load(std::memory_order_acquire) == 0) {
            return;
        }
        std::vector<LiveEvent> events;
        for (const auto& source : sources) {
            {
                const std::lock_guard<std::mutex> lock(source->mutex);
                // The lock covers only the swap: the handler runs without it, so a slow handler
                // doesn't hold up the judging thread that adds to this list.
                events.swap(source->events);
            }
            // Subtracted before the handler runs, so the counter still matches the queues if the
            // handler throws.
            queuedEvents.fetch_sub(events.size(), std::memory_order_acq_rel);
            for (const LiveEvent& event : events) {
                onEvent(event);
            }
            // The next swap gives this list to the following source, so it has to be empty or
            // events already delivered would be queued again there.
            events.clear();
        }
    }

    // Before the caller reads or changes what the judging threads work on.
    void Settle() {
        if (!threads) {
            return;
        }
        // Waiting comes first so that delivery includes the last events found, and delivery comes
        // before the error test so that events found ahead of a failure still reach the handler.
        threads->WaitIdle();
        DeliverEvents();
        const std::string error = threads->Error();
        if (!error.empty()) {
            throw std::runtime_error("judging failed: " + error);
        }
    }

    // The callbacks hold the addresses of this state and of the SourceCheck, so neither may move
    // once connected. They run on whichever thread judges the source.
    void Connect(std::size_t index) {
        SourceCheck& s = *sources[index];
        s.judge.onEvent = [this, index, &s](std::size_t flow, const PCREvent& e) {
            FlowCounts& f = s.Flow(flow);
            const auto kind = static_cast<std::size_t>(e.kind);
            ++f.total.errors[kind];
            ++f.pids[e.pid].total[kind];
            Emit(index, flow, PCREventKindName(e.kind), e.pid, e.value);
        };
        s.judge.onStreamEvent = [this, index, &s](std::size_t flow, const StreamCheckEvent& e) {
            FlowCounts& f = s.Flow(flow);
            const auto indicator = static_cast<std::size_t>(e.indicator);
            ++f.total.indicators[indicator];
            // Events without a PID go under the same key that whole-stream PCR events use, so both
            // land in one entry of `pids`.
            const std::uint16_t pid =
                e.pid == StreamCheckEvent::kNoPid ? PCREvent::kWholeStream : e.pid;
            ++f.pids[pid].indicators[indicator];
            Emit(index, flow, kStreamIndicators[indicator].name, pid, e.value);
        };
        s.judge.onDelivery = [this, index, &s](std::size_t flow, const MediaDeliveryInterval& i) {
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
            // Only a value above the limit raises an event, not one equal to it. A NaN delay
            // factor compares false and raises none.
            if (i.delayFactorMs > options.maxDelayFactorMs) {
                Emit(index, flow, "delay-factor", PCREvent::kWholeStream, i.delayFactorMs);
            }
        };
        s.judge.onPCR = [&s](std::size_t flow, std::uint64_t, std::uint16_t pid,
                             std::uint64_t ticks, std::int64_t arrivalNs) {
            s.Flow(flow).pids[pid].arrival.Add(ticks, arrivalNs);
        };
    }

    // The judging threads must be idle, since this reads the judges and changes the counts they
    // update. It also closes the interval: a second call with nothing fed between them reports
    // zero interval counts.
    LiveReport Report(std::int64_t endNs) {
        LiveReport report;
        report.startNs = intervalStartNs;
        report.endNs = endNs;
        for (std::size_t index = 0; index < sources.size(); ++index) {
            SourceCheck& s = *sources[index];
            const std::size_t count = s.judge.Listed();
            for (std::size_t i = 0; i < count; ++i) {
                const CaptureFlowReport c = s.judge.Report(i);
                FlowCounts& f = s.Flow(i);
                LiveFlowReport r;
                r.source = index;
                r.name = s.name;
                r.destination = c.destination;
                r.sender = c.source;
                r.transport = c.transport;
                r.mediaRateBps = c.mediaRateBps;
                // Works on a copy: the handlers' sums are joined here by the figures that the
                // judge itself keeps, and `f.total` stays as the handlers left it.
                LiveFigures total = f.total;
                total.datagrams = c.datagrams;
                total.packets = c.packets;
                // Counts whole transport packets without network headers: 7 packets give 1316
                // bytes.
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
                // The PIDs in PID order; the flow's arrival figures are those of its PIDs
                // farthest off.
                total.pcrJitterMaxNs = std::numeric_limits<double>::quiet_NaN();
                total.frequencyOffsetHz = std::numeric_limits<double>::quiet_NaN();
                r.pids.reserve(f.pids.size());
                for (auto& [pid, p] : f.pids) {
                    LivePidFigures& figures = r.pids.emplace_back();
                    figures.pid = pid;
                    figures.total = p.total;
                    figures.interval = Minus(p.total, p.before);
                    // The snapshot moves only after the difference is taken: a total of 12 against
                    // 9 reports 3, and the next interval then counts from 12.
                    p.before = p.total;
                    figures.indicatorsTotal = p.indicators;
                    figures.indicatorsInterval = Minus(p.indicators, p.indicatorsBefore);
                    p.indicatorsBefore = p.indicators;
                    const detail::ArrivalWindow::Figures arrival = p.arrival.Close();
                    figures.pcrJitterMaxNs = arrival.jitterMaxNs;
                    figures.frequencyOffsetHz = arrival.frequencyOffsetHz;
                    figures.pcrJitterTotalMaxNs = p.arrival.Total().jitterMaxNs;
                    figures.frequencyOffsetTotalHz = p.arrival.Total().frequencyOffsetHz;
                    n.pcrJitterMaxNs = Larger(n.pcrJitterMaxNs, figures.pcrJitterMaxNs);
                    n.frequencyOffsetHz = Farther(n.frequencyOffsetHz, figures.frequencyOffsetHz);
                    total.pcrJitterMaxNs =
                        Larger(total.pcrJitterMaxNs, figures.pcrJitterTotalMaxNs);
                    total.frequencyOffsetHz =
                        Farther(total.frequencyOffsetHz, figures.frequencyOffsetTotalHz);
                }
                r.total = total;
                // Takes the merged figures rather than `f.total`, which lacks the judge's
                // datagram, packet and RTP counts that the next interval is measured against.
                f.before = total;
                f.intervalLossMax = 0;
                f.intervalDelayFactorMaxMs = std::numeric_limits<double>::quiet_NaN();
                report.flows.push_back(std::move(r));
            }
        }
        // The next interval starts exactly where this one ended, leaving no gap or overlap.
        intervalStartNs = endNs;
        return report;
    }
};

}  // namespace

struct CLiveCheck::State : LiveState {};

CLiveCheck::CLiveCheck(std::vector<std::string> names, CaptureCheckOptions options)
    : m_state(std::make_unique<State>()) {
    State& s = *m_state;
    // Both are reset before the options are copied to the sources, so a caller's values for them
    // have no effect.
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

void CLiveCheck::JudgeOnThreads(std::size_t threads) {
    State& s = *m_state;
    if (s.started) {
        throw std::logic_error("judging threads are set before the first datagram");
    }
    // Dropping earlier threads first lets a repeated call with 0 or 1 return to judging on the
    // caller's thread.
    s.threads.reset();
    if (threads < 2) {
        return;
    }
    State* state = &s;
    s.threads = std::make_unique<detail::JudgingThreads>(
        threads, [state](std::size_t thread, std::size_t source, const CaptureDatagram& d) {
            if (state->OwnedBy(thread, source)) {
                state->sources[source]->Judge(d);
            }
        });
}

std::size_t CLiveCheck::Threads() const noexcept {
    return m_state->threads ? m_state->threads->Threads() : 1;
}

std::size_t CLiveCheck::SuggestedThreads(std::size_t sources) noexcept {
    constexpr std::size_t kMost = 8;
    const std::size_t processors = std::thread::hardware_concurrency();
    // Leaves two processors for other work. With 16 processors and 12 sources the cap gives 8
    // threads; with 4 processors it is 2; with 3 the single spare one gives 1, meaning no judging
    // threads. An unknown processor count is reported as 0 and also ends at 1, without wrapping
    // the subtraction.
    const std::size_t spare = processors > 2 ? processors - 2 : 0;
    const std::size_t threads = std::min({sources, spare, kMost});
    return threads < 2 ? 1 : threads;
}

void CLiveCheck::Feed(std::size_t source, const CaptureDatagram& datagram) {
    State& s = *m_state;
    if (source >= s.sources.size()) {
        throw std::out_of_range("no source " + std::to_string(source));
    }
    // The first datagram of whichever source sets the start of the first interval for all of them,
    // and from here on JudgeOnThreads refuses a change.
    if (!s.started) {
        s.started = true;
        s.intervalStartNs = datagram.arrivalNs;
    }
    SourceCheck& check = *s.sources[source];
    if (!s.threads) {
        check.Judge(datagram);
        return;
    }
    if (datagram.size > detail::JudgingThreads::kSlotBytes) {
        // Larger than a slot (none of a live source is): judged here, with the threads idle.
        s.Settle();
        check.Judge(datagram);
        // Emit queues whenever threads are set, even when called from this thread, so the events
        // just found have to be delivered here.
        s.DeliverEvents();
        return;
    }
    if (s.threads->Failed()) {
        s.Settle();  // throws what the thread met
    }
    s.threads->Push(source, datagram);
    // Hands on what has been found so far; events of the datagram just pushed may only come out at
    // a later call.
    s.DeliverEvents();
}

LiveReport CLiveCheck::CloseInterval(std::int64_t endNs) {
    State& s = *m_state;
    s.Settle();
    // With nothing fed yet, the interval starts and ends at `endNs`, so the report covers no time.
    if (!s.started) {
        s.started = true;
        s.intervalStartNs = endNs;
    }
    return s.Report(endNs);
}

LiveReport CLiveCheck::Finish(std::int64_t endNs) {
    State& s = *m_state;
    s.Settle();
    // The judges are finished once; a repeated call only closes another interval.
    if (!s.finished) {
        s.finished = true;
        for (const auto& source : s.sources) {
            source->judge.Finish();
        }
        // Finishing a judge can raise events, which are queued when threads are set. They are
        // delivered before the last report, whose counts include them.
        s.DeliverEvents();
    }
    return CloseInterval(endNs);
}

}  // namespace Quendle
