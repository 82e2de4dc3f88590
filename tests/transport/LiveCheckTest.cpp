// SPDX-License-Identifier: MIT
// The live check against streams generated here, whose loss, duplicates and reordering are
// known, fed with the arrival times their sender would give them.
#include <gtest/gtest.h>
#include <quendle/CLiveCheck.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "transport/MediaPayloads.h"

namespace Quendle {
namespace {

constexpr std::uint16_t kPid = 0x100;
constexpr std::int64_t kStartNs = 1'700'000'000'000'000'000;

// A constant-rate stream of one PID, a PCR every 10 packets on an exact 27 MHz clock, in
// datagrams of 7 packets stamped when their last packet is complete.
class Generated {
public:
    Generated(double rateBps, bool rtp) : m_packetNs(188.0 * 8.0 / rateBps * 1e9), m_rtp(rtp) {}

    [[nodiscard]] std::int64_t ArrivalNs(std::uint64_t datagram) const {
        return kStartNs +
               static_cast<std::int64_t>(static_cast<double>(datagram * 7 + 6) * m_packetNs);
    }

    // The payload of datagram `n`, written into `out` (reused: nothing allocated a datagram
    // once it is large enough).
    void Payload(std::uint64_t n, std::vector<std::uint8_t>& out) const {
        const std::size_t header = m_rtp ? 12 : 0;
        out.assign(header + std::size_t{7} * 188, 0xFF);
        if (m_rtp) {
            out[0] = 0x80;
            out[1] = 33;
            out[2] = static_cast<std::uint8_t>(n >> 8);
            out[3] = static_cast<std::uint8_t>(n);
            out[8] = 0x5E;
            out[9] = 0xED;
        }
        for (std::uint64_t k = 0; k < 7; ++k) {
            const std::uint64_t i = n * 7 + k;
            std::uint8_t* p = out.data() + header + k * 188;
            p[0] = 0x47;
            p[1] = kPid >> 8;
            p[2] = kPid & 0xFF;
            if (i % 10 == 0) {
                const auto ticks = static_cast<std::uint64_t>(
                                       std::llround(static_cast<double>(i) * m_packetNs * 27e-3)) %
                                   ((std::uint64_t{1} << 33) * 300);
                const std::uint64_t base = ticks / 300;
                const std::uint64_t extension = ticks % 300;
                p[3] = static_cast<std::uint8_t>(0x30 | (i % 16));
                p[4] = 183;
                p[5] = 0x10;
                p[6] = static_cast<std::uint8_t>(base >> 25);
                p[7] = static_cast<std::uint8_t>(base >> 17);
                p[8] = static_cast<std::uint8_t>(base >> 9);
                p[9] = static_cast<std::uint8_t>(base >> 1);
                p[10] = static_cast<std::uint8_t>(((base & 1) << 7) | 0x7E | (extension >> 8));
                p[11] = static_cast<std::uint8_t>(extension);
            } else {
                p[3] = static_cast<std::uint8_t>(0x10 | (i % 16));
            }
        }
    }

    [[nodiscard]] std::uint64_t PerSecond() const {
        return static_cast<std::uint64_t>(1e9 / (7 * m_packetNs));
    }

private:
    double m_packetNs;
    bool m_rtp;
};

CaptureDatagram Datagram(std::int64_t arrivalNs, const std::vector<std::uint8_t>& payload) {
    CaptureDatagram d;
    d.arrivalNs = arrivalNs;
    d.source = {10, 0, 0, 1};
    d.destination = {239, 1, 1, 1};
    d.sourcePort = 5000;
    d.destinationPort = 1234;
    d.payload = payload.data();
    d.size = payload.size();
    return d;
}

constexpr std::int64_t kIntervalNs = 10'000'000'000;

// Feeds datagrams in the order given, closing an interval every 10 s of arrival as the
// probe does by its clock.
struct Probe {
    CLiveCheck check{{"news"}};
    std::vector<LiveReport> reports;
    std::vector<LiveEvent> events;
    std::int64_t nextCloseNs = kStartNs + kIntervalNs;
    std::vector<std::uint8_t> payload;

    Probe() {
        check.OnEvent([this](const LiveEvent& e) { events.push_back(e); });
    }
    void Feed(const Generated& g, std::uint64_t n) { Feed(g, n, g.ArrivalNs(n)); }
    void Feed(const Generated& g, std::uint64_t n, std::int64_t at) {
        while (at >= nextCloseNs) {
            reports.push_back(check.CloseInterval(nextCloseNs));
            nextCloseNs += kIntervalNs;
        }
        g.Payload(n, payload);
        check.Feed(0, Datagram(at, payload));
    }
};

std::uint64_t Errors(const LiveFigures& f, PCREventKind kind) {
    return f.errors[static_cast<std::size_t>(kind)];
}

// Loss, a duplicate and a swap injected between sender and probe: RTP's counts and the
// delivery index's loss (RFC 4445 counts a packet out of order as lost where it was
// expected) come out as injected, in the interval they happened in.
TEST(LiveCheck, RtpFaultsMatchTheInjectedTruth) {
    const Generated g(2'000'000, true);
    const std::uint64_t perSecond = g.PerSecond();  // 189 datagrams
    const std::set<std::uint64_t> dropped = {100, 2500, 2501};
    const std::uint64_t duplicated = 700;
    const std::uint64_t swapped = 1500;  // 1501 is sent before it
    const std::uint64_t total = 25 * perSecond;
    Probe run;
    for (std::uint64_t n = 0; n < total; ++n) {
        if (dropped.count(n) != 0) {
            continue;
        }
        if (n == swapped) {
            run.Feed(g, n + 1, g.ArrivalNs(n));
            run.Feed(g, n, g.ArrivalNs(n + 1));
            ++n;
            continue;
        }
        run.Feed(g, n);
        if (n == duplicated) {
            run.Feed(g, n);
        }
    }
    run.reports.push_back(run.check.Finish(run.nextCloseNs));
    ASSERT_EQ(run.reports.size(), 3U);
    // Datagram 100 and the swap arrive in the first 10 s, 2500-2501 in the second.
    ASSERT_LT(g.ArrivalNs(swapped), kStartNs + kIntervalNs);
    ASSERT_GT(g.ArrivalNs(2500), kStartNs + kIntervalNs);
    ASSERT_LT(g.ArrivalNs(2501), kStartNs + 2 * kIntervalNs);
    const struct {
        std::int64_t lost;
        std::uint64_t duplicates;
        std::uint64_t reordered;
        std::uint64_t mediaLoss;
        std::uint64_t continuity;
    } expected[] = {{1, 1, 1, 7 + 7, 1}, {2, 0, 0, 14, 1}, {0, 0, 0, 0, 0}};
    std::uint64_t datagrams = 0;
    for (std::size_t i = 0; i < 3; ++i) {
        ASSERT_EQ(run.reports[i].flows.size(), 1U);
        const LiveFlowReport& f = run.reports[i].flows[0];
        EXPECT_EQ(f.name, "news");
        EXPECT_EQ(f.transport, "rtp");
        EXPECT_EQ(f.sender, "10.0.0.1:5000");
        EXPECT_EQ(f.destination, "239.1.1.1:1234");
        EXPECT_EQ(f.interval.rtpLost, expected[i].lost) << i;
        EXPECT_EQ(f.interval.rtpDuplicates, expected[i].duplicates) << i;
        EXPECT_EQ(f.interval.rtpReordered, expected[i].reordered) << i;
        EXPECT_EQ(f.interval.mediaLoss, expected[i].mediaLoss) << i;
        EXPECT_EQ(Errors(f.interval, PCREventKind::Continuity), expected[i].continuity) << i;
        EXPECT_EQ(Errors(f.interval, PCREventKind::Repetition), 0U) << i;
        datagrams += f.interval.datagrams;
    }
    const LiveFlowReport& last = run.reports.back().flows[0];
    EXPECT_EQ(last.total.rtpLost, 3);
    EXPECT_EQ(last.total.mediaLoss, 28U);
    EXPECT_EQ(datagrams, total - dropped.size() + 1);  // the duplicate is a datagram received
    EXPECT_EQ(last.total.datagrams, datagrams);
    EXPECT_NEAR(last.mediaRateBps, 2e6, 2e6 * 1e-6);
    // Sent at exactly the stream's rate, 7 packets arriving at once: the delay factor of an
    // interval without faults is one datagram's time. The second that lost two datagrams in
    // a row drains for two more without data: three datagrams' time, the most.
    const double datagramMs = 7 * 188 * 8 / 2e6 * 1e3;
    EXPECT_NEAR(last.interval.delayFactorMaxMs, datagramMs, datagramMs * 0.01);
    EXPECT_NEAR(last.total.delayFactorMaxMs, 3 * datagramMs, datagramMs * 0.03);

    std::uint64_t eventLoss = 0;
    std::uint64_t continuityEvents = 0;
    for (const LiveEvent& e : run.events) {
        EXPECT_EQ(*e.name, "news");
        if (std::string(e.indicator) == "media-loss") {
            eventLoss += static_cast<std::uint64_t>(e.value);
        } else if (std::string(e.indicator) == "continuity") {
            EXPECT_EQ(e.pid, kPid);
            ++continuityEvents;
        }
    }
    EXPECT_EQ(eventLoss, 28U);
    EXPECT_EQ(continuityEvents, 2U);
    // The PID's own, and PID 0's: the whole stream check's PAT_error, the generated stream
    // carrying no PAT.
    ASSERT_EQ(last.pids.size(), 2U);
    EXPECT_EQ(last.pids[0].pid, 0);
    EXPECT_EQ(last.pids[1].pid, kPid);
    EXPECT_EQ(last.pids[1].total[static_cast<std::size_t>(PCREventKind::Continuity)], 2U);
    EXPECT_EQ(
        last.pids[1].indicatorsTotal[static_cast<std::size_t>(StreamIndicator::ContinuityCount)],
        2U);
    // The whole stream check sees the same two breaks of the counters, and no PAT at all.
    const auto indicator = [](StreamIndicator i) { return static_cast<std::size_t>(i); };
    EXPECT_EQ(last.total.indicators[indicator(StreamIndicator::ContinuityCount)], 2U);
    EXPECT_GE(last.total.indicators[indicator(StreamIndicator::Pat)], 1U);
    EXPECT_EQ(last.total.indicators[indicator(StreamIndicator::TsSyncLoss)], 0U);
    std::uint64_t patEvents = 0;
    for (const LiveEvent& e : run.events) {
        patEvents += std::string(e.indicator) == "PAT_error" ? 1 : 0;
    }
    EXPECT_EQ(patEvents, last.total.indicators[indicator(StreamIndicator::Pat)]);
}

// The generated stream carries no PAT: live, PAT_error comes as soon as 0.5 s of arrival
// pass without one, and again at each further 0.5 s, in the interval it falls in; the end
// adds none.
TEST(LiveCheck, AMissingPatIsAnErrorAsEachLimitPasses) {
    const Generated g(2'000'000, true);
    CLiveCheck check({"news"});
    std::vector<LiveEvent> events;
    check.OnEvent([&](const LiveEvent& e) {
        if (std::string(e.indicator) == "PAT_error") {
            events.push_back(e);
        }
    });
    constexpr std::int64_t kSecondNs = 1'000'000'000;
    std::vector<LiveReport> reports;
    std::vector<std::uint8_t> payload;
    std::int64_t nextCloseNs = kStartNs + kSecondNs;
    const std::uint64_t total = 3 * g.PerSecond();
    for (std::uint64_t n = 0; n < total; ++n) {
        if (g.ArrivalNs(n) >= nextCloseNs) {
            reports.push_back(check.CloseInterval(nextCloseNs));
            nextCloseNs += kSecondNs;
        }
        g.Payload(n, payload);
        check.Feed(0, Datagram(g.ArrivalNs(n), payload));
    }
    reports.push_back(check.Finish(nextCloseNs));
    // The clock starts at the first packet's arrival, the first datagram's stamp less six
    // packets' time: errors fall due 0.5 s, 1 s, ... after it, up to the last arrival.
    const double packetNs = 188.0 * 8 / 2e6 * 1e9;
    const double firstNs = static_cast<double>(g.ArrivalNs(0) - kStartNs) - 6 * packetNs;
    const double lastNs = static_cast<double>(g.ArrivalNs(total - 1) - kStartNs);
    const auto due = static_cast<std::size_t>((lastNs - firstNs) / 500e6);
    ASSERT_EQ(events.size(), due);
    ASSERT_EQ(reports.size(), 3U);
    const auto pat = static_cast<std::size_t>(StreamIndicator::Pat);
    std::vector<std::uint64_t> perInterval(reports.size());
    for (std::size_t k = 0; k < events.size(); ++k) {
        const double limitMs = 500.0 * static_cast<double>(k + 1);
        EXPECT_GT(events[k].value, limitMs) << k;
        EXPECT_LT(events[k].value, limitMs + 2 * 7 * packetNs / 1e6) << k;
        EXPECT_EQ(events[k].pid, 0);
        ++perInterval[static_cast<std::size_t>((events[k].arrivalNs - kStartNs) / kSecondNs)];
    }
    for (std::size_t i = 0; i < reports.size(); ++i) {
        EXPECT_EQ(reports[i].flows[0].interval.indicators[pat], perInterval[i]) << i;
    }
    EXPECT_EQ(reports.back().flows[0].total.indicators[pat], due);
}

// A sender whose clock runs 20 ppm fast against the probe's, one PCR late by 300 us in the
// first interval and one by 500 us in the second: each interval's report carries its own
// arrival figures (the offset of a clock 20 ppm fast, the late PCR's distance from it), and
// the figures since the start those of all, long before a segment of 4096 PCRs is judged.
TEST(LiveCheck, ArrivalFiguresComeEveryInterval) {
    const Generated g(2'000'000, true);
    CLiveCheck check({"news"});
    std::vector<LiveReport> reports;
    std::vector<std::uint8_t> payload;
    constexpr double kFast = 20e-6;
    const std::uint64_t perSecond = g.PerSecond();
    // Datagrams whose first packet carries a PCR (packet numbers divisible by 10).
    const std::uint64_t late300 = perSecond * 5 / 10 * 10;
    const std::uint64_t late500 = perSecond * 15 / 10 * 10;
    std::int64_t nextCloseNs = kStartNs + kIntervalNs;
    // From datagram 2 on, whose last packet carries the first PCR: the packets' arrival is
    // put back from their datagram's only once the PCRs have given the rate.
    for (std::uint64_t n = 2; n < 30 * perSecond; ++n) {
        auto at = kStartNs + static_cast<std::int64_t>(
                                 static_cast<double>(g.ArrivalNs(n) - kStartNs) * (1.0 - kFast));
        at += n == late300 ? 300'000 : (n == late500 ? 500'000 : 0);
        while (at >= nextCloseNs) {
            reports.push_back(check.CloseInterval(nextCloseNs));
            nextCloseNs += kIntervalNs;
        }
        g.Payload(n, payload);
        check.Feed(0, Datagram(at, payload));
    }
    reports.push_back(check.Finish(nextCloseNs));
    ASSERT_EQ(reports.size(), 3U);
    // PCR time runs 1 / (1 - 20 ppm) as fast as arrival time.
    const double offsetHz = (1.0 / (1.0 - kFast) - 1.0) * 27e6;
    const double jitterUs[] = {300.0, 500.0, 0.0};
    for (std::size_t i = 0; i < reports.size(); ++i) {
        ASSERT_EQ(reports[i].flows.size(), 1U);
        const LiveFlowReport& f = reports[i].flows[0];
        EXPECT_NEAR(f.interval.frequencyOffsetHz, offsetHz, 0.5) << i;
        EXPECT_NEAR(f.total.frequencyOffsetHz, offsetHz, 0.5) << i;
        EXPECT_NEAR(f.interval.pcrJitterMaxNs / 1e3, jitterUs[i], 1.0) << i;
        EXPECT_NEAR(f.total.pcrJitterMaxNs / 1e3, i == 0 ? 300.0 : 500.0, 1.0) << i;
        const auto pcr = std::find_if(f.pids.begin(), f.pids.end(),
                                      [](const LivePidFigures& p) { return p.pid == kPid; });
        ASSERT_NE(pcr, f.pids.end());
        EXPECT_DOUBLE_EQ(pcr->frequencyOffsetHz, f.interval.frequencyOffsetHz);
        EXPECT_DOUBLE_EQ(pcr->pcrJitterMaxNs, f.interval.pcrJitterMaxNs);
        EXPECT_DOUBLE_EQ(pcr->pcrJitterTotalMaxNs, f.total.pcrJitterMaxNs);
    }
}

// A raw flow that loses one datagram in every 1000: the continuity counters show each.
TEST(LiveCheck, RawLossShowsInTheContinuityCounters) {
    const Generated g(5'000'000, false);
    Probe run;
    const std::uint64_t total = 15 * g.PerSecond();
    std::uint64_t drops = 0;
    for (std::uint64_t n = 0; n < total; ++n) {
        if (n % 1000 == 999) {
            ++drops;
            continue;
        }
        run.Feed(g, n);
    }
    const LiveReport last = run.check.Finish(run.nextCloseNs);
    ASSERT_EQ(last.flows.size(), 1U);
    EXPECT_EQ(last.flows[0].transport, "udp");
    EXPECT_EQ(Errors(last.flows[0].total, PCREventKind::Continuity), drops);
    EXPECT_EQ(last.flows[0].total.mediaLoss, drops * 7);
}

// The clock check and the whole stream check are one run with one repetition limit: the
// generated stream's PCRs come 10 packets apart, 7.52 ms at 2 Mbit/s, so a limit below that
// makes every interval an error of both, and one above it none.
TEST(LiveCheck, TheRepetitionLimitIsOneForBothChecks) {
    const Generated g(2'000'000, true);
    constexpr std::uint64_t kDatagrams = 1000;
    constexpr std::uint64_t kIntervals = kDatagrams * 7 / 10 - 1;  // between 700 PCRs
    const struct {
        double limitMs;
        std::uint64_t errors;
    } cases[] = {{5.0, kIntervals}, {7.5, kIntervals}, {7.6, 0}, {100.0, 0}};
    for (const auto& c : cases) {
        CaptureCheckOptions options;
        options.maxIntervalMs = c.limitMs;
        CLiveCheck check({"news"}, options);
        std::uint64_t clockEvents = 0;
        std::uint64_t indicatorEvents = 0;
        check.OnEvent([&](const LiveEvent& e) {
            clockEvents += std::string(e.indicator) == "repetition" ? 1 : 0;
            indicatorEvents += std::string(e.indicator) == "PCR_repetition_error" ? 1 : 0;
        });
        std::vector<std::uint8_t> payload;
        for (std::uint64_t n = 0; n < kDatagrams; ++n) {
            g.Payload(n, payload);
            check.Feed(0, Datagram(g.ArrivalNs(n), payload));
        }
        const LiveReport last = check.Finish(g.ArrivalNs(kDatagrams));
        ASSERT_EQ(last.flows.size(), 1U);
        const LiveFigures& total = last.flows[0].total;
        const std::string limit = std::to_string(c.limitMs) + " ms";
        EXPECT_EQ(Errors(total, PCREventKind::Repetition), c.errors) << limit;
        EXPECT_EQ(total.indicators[static_cast<std::size_t>(StreamIndicator::PcrRepetition)],
                  c.errors)
            << limit;
        EXPECT_EQ(clockEvents, c.errors) << limit;
        EXPECT_EQ(indicatorEvents, c.errors) << limit;
    }
}

// Two doubles alike: equal, or both NaN.
bool Same(double a, double b) {
    return (std::isnan(a) && std::isnan(b)) || a == b;
}

void ExpectSameFigures(const LiveFigures& a, const LiveFigures& b, const std::string& where) {
    EXPECT_EQ(a.datagrams, b.datagrams) << where;
    EXPECT_EQ(a.bytes, b.bytes) << where;
    EXPECT_EQ(a.packets, b.packets) << where;
    EXPECT_EQ(a.mediaLoss, b.mediaLoss) << where;
    EXPECT_EQ(a.mediaLossMax, b.mediaLossMax) << where;
    EXPECT_TRUE(Same(a.delayFactorMaxMs, b.delayFactorMaxMs)) << where;
    EXPECT_EQ(a.delaySeconds, b.delaySeconds) << where;
    EXPECT_EQ(a.rtpLost, b.rtpLost) << where;
    EXPECT_EQ(a.rtpDuplicates, b.rtpDuplicates) << where;
    EXPECT_EQ(a.rtpReordered, b.rtpReordered) << where;
    EXPECT_EQ(a.errors, b.errors) << where;
    EXPECT_TRUE(Same(a.pcrJitterMaxNs, b.pcrJitterMaxNs)) << where;
    EXPECT_EQ(a.indicators, b.indicators) << where;
    EXPECT_TRUE(Same(a.frequencyOffsetHz, b.frequencyOffsetHz)) << where;
}

// Three sources with faults of their own (RTP loss, a duplicate and a swap; raw loss; a
// clean one), fed in turn as a probe receives them.
struct Sources {
    std::vector<LiveReport> reports;
    std::vector<std::string> events;  // each written out, to be compared as a multiset

    explicit Sources(std::size_t threads) {
        CLiveCheck check({"a", "b", "c"});
        check.JudgeOnThreads(threads);
        EXPECT_EQ(check.Threads(), threads < 2 ? 1 : threads);
        check.OnEvent([this](const LiveEvent& e) {
            events.push_back(std::to_string(e.source) + " " + std::to_string(e.flow) + " " +
                             e.indicator + " " + std::to_string(e.pid) + " " +
                             std::to_string(e.value) + " " + std::to_string(e.arrivalNs) + " " +
                             e.sender + " " + e.destination + " " + *e.name);
        });
        const Generated rtp(2'000'000, true);
        const Generated raw(3'000'000, false);
        const Generated clean(1'000'000, true);
        std::vector<std::uint8_t> payload;
        std::int64_t nextCloseNs = kStartNs + kIntervalNs;
        const std::uint64_t seconds = 25;
        // Every source's datagrams in arrival order, merged.
        struct Next {
            const Generated* g;
            std::size_t source;
            std::uint64_t n;
            std::uint64_t end;
        };
        std::vector<Next> next = {{&rtp, 0, 0, seconds * rtp.PerSecond()},
                                  {&raw, 1, 0, seconds * raw.PerSecond()},
                                  {&clean, 2, 0, seconds * clean.PerSecond()}};
        for (;;) {
            Next* first = nullptr;
            for (Next& x : next) {
                if (x.n < x.end &&
                    (first == nullptr || x.g->ArrivalNs(x.n) < first->g->ArrivalNs(first->n))) {
                    first = &x;
                }
            }
            if (first == nullptr) {
                break;
            }
            const std::uint64_t n = first->n++;
            const std::int64_t at = first->g->ArrivalNs(n);
            while (at >= nextCloseNs) {
                reports.push_back(check.CloseInterval(nextCloseNs));
                nextCloseNs += kIntervalNs;
            }
            if ((first->source == 0 && (n == 100 || n == 2500)) ||
                (first->source == 1 && n % 700 == 699)) {
                continue;  // lost
            }
            std::uint64_t sent = n;
            if (first->source == 0 && (n == 1500 || n == 1501)) {
                sent = n ^ 1U;  // swapped
            }
            first->g->Payload(sent, payload);
            check.Feed(first->source, Datagram(at, payload));
            if (first->source == 0 && n == 700) {
                check.Feed(first->source, Datagram(at, payload));  // duplicated
            }
        }
        reports.push_back(check.Finish(nextCloseNs));
        std::sort(events.begin(), events.end());
    }
};

// Judged on several threads, the sources give the same reports and the same events as on
// the caller's thread alone, whichever way the parts fall to the threads.
TEST(LiveCheck, ThreadsJudgeAsOneThreadDoes) {
    const Sources one(1);
    ASSERT_EQ(one.reports.size(), 3U);
    ASSERT_EQ(one.reports.back().flows.size(), 3U);
    // The faults show, so that the comparison has something to compare.
    EXPECT_EQ(one.reports.back().flows[0].total.rtpLost, 2);
    EXPECT_GT(one.reports.back().flows[1].total.mediaLoss, 0U);
    EXPECT_FALSE(one.events.empty());
    for (const std::size_t threads : {2U, 3U, 6U}) {
        const Sources many(threads);
        const std::string run = std::to_string(threads) + " threads";
        ASSERT_EQ(many.reports.size(), one.reports.size()) << run;
        for (std::size_t r = 0; r < one.reports.size(); ++r) {
            const LiveReport& a = one.reports[r];
            const LiveReport& b = many.reports[r];
            EXPECT_EQ(a.startNs, b.startNs) << run;
            EXPECT_EQ(a.endNs, b.endNs) << run;
            ASSERT_EQ(a.flows.size(), b.flows.size()) << run;
            for (std::size_t f = 0; f < a.flows.size(); ++f) {
                const LiveFlowReport& x = a.flows[f];
                const LiveFlowReport& y = b.flows[f];
                const std::string where =
                    run + ", report " + std::to_string(r) + ", flow " + x.name;
                EXPECT_EQ(x.source, y.source) << where;
                EXPECT_EQ(x.name, y.name) << where;
                EXPECT_EQ(x.sender, y.sender) << where;
                EXPECT_EQ(x.destination, y.destination) << where;
                EXPECT_EQ(x.transport, y.transport) << where;
                EXPECT_TRUE(Same(x.mediaRateBps, y.mediaRateBps)) << where;
                ExpectSameFigures(x.interval, y.interval, where + ", interval");
                ExpectSameFigures(x.total, y.total, where + ", total");
                ASSERT_EQ(x.pids.size(), y.pids.size()) << where;
                for (std::size_t p = 0; p < x.pids.size(); ++p) {
                    EXPECT_EQ(x.pids[p].pid, y.pids[p].pid) << where;
                    EXPECT_EQ(x.pids[p].interval, y.pids[p].interval) << where;
                    EXPECT_EQ(x.pids[p].total, y.pids[p].total) << where;
                    EXPECT_TRUE(Same(x.pids[p].pcrJitterMaxNs, y.pids[p].pcrJitterMaxNs)) << where;
                    EXPECT_EQ(x.pids[p].indicatorsInterval, y.pids[p].indicatorsInterval) << where;
                    EXPECT_EQ(x.pids[p].indicatorsTotal, y.pids[p].indicatorsTotal) << where;
                    EXPECT_TRUE(Same(x.pids[p].pcrJitterTotalMaxNs, y.pids[p].pcrJitterTotalMaxNs))
                        << where;
                    EXPECT_TRUE(Same(x.pids[p].frequencyOffsetHz, y.pids[p].frequencyOffsetHz))
                        << where;
                    EXPECT_TRUE(
                        Same(x.pids[p].frequencyOffsetTotalHz, y.pids[p].frequencyOffsetTotalHz))
                        << where;
                }
            }
        }
        EXPECT_EQ(many.events, one.events) << run;
    }
}

// A datagram larger than the threads' slots (14 packets, 2632 bytes) is judged whole, in
// its place among the others.
TEST(LiveCheck, ThreadsJudgeALargeDatagramWhole) {
    const Generated g(3'000'000, false);
    CLiveCheck check({"a"});
    check.JudgeOnThreads(2);
    std::vector<std::uint8_t> first;
    std::vector<std::uint8_t> second;
    for (std::uint64_t n = 0; n < 400; n += 2) {
        g.Payload(n, first);
        g.Payload(n + 1, second);
        if (n % 4 == 0) {
            first.insert(first.end(), second.begin(), second.end());
            check.Feed(0, Datagram(g.ArrivalNs(n + 1), first));
        } else {
            check.Feed(0, Datagram(g.ArrivalNs(n), first));
            check.Feed(0, Datagram(g.ArrivalNs(n + 1), second));
        }
    }
    const LiveReport last = check.Finish(g.ArrivalNs(400));
    ASSERT_EQ(last.flows.size(), 1U);
    EXPECT_EQ(last.flows[0].total.packets, 400U * 7);
    EXPECT_EQ(last.flows[0].total.datagrams, 300U);
    EXPECT_EQ(Errors(last.flows[0].total, PCREventKind::Continuity), 0U);
    EXPECT_EQ(
        last.flows[0].total.indicators[static_cast<std::size_t>(StreamIndicator::ContinuityCount)],
        0U);
}

// What a judging thread meets (here a datagram after the end) comes back to the caller at
// its next call that waits for the threads, and at every Feed() after it.
TEST(LiveCheck, AJudgingThreadsFailureReachesTheCaller) {
    CLiveCheck check({"a"});
    check.JudgeOnThreads(2);
    const Generated g(1'000'000, true);
    std::vector<std::uint8_t> payload;
    g.Payload(0, payload);
    check.Feed(0, Datagram(g.ArrivalNs(0), payload));
    (void)check.Finish(g.ArrivalNs(1));
    g.Payload(1, payload);
    check.Feed(0, Datagram(g.ArrivalNs(1), payload));
    EXPECT_THROW((void)check.CloseInterval(g.ArrivalNs(2)), std::runtime_error);
    EXPECT_THROW(check.Feed(0, Datagram(g.ArrivalNs(2), payload)), std::runtime_error);
}

// The threads are set before the first datagram, not while judging.
TEST(LiveCheck, RefusesThreadsOnceJudging) {
    CLiveCheck check({"a"});
    const Generated g(1'000'000, true);
    std::vector<std::uint8_t> payload;
    g.Payload(0, payload);
    check.Feed(0, Datagram(g.ArrivalNs(0), payload));
    EXPECT_THROW(check.JudgeOnThreads(2), std::logic_error);
}

#if defined(__GLIBC__)
std::size_t HeapInUse() {
    return mallinfo2().uordblks;
}

// An hour of a 4 Mbit/s stream with a fault every few seconds, fed faster than real time
// through the same path as the probe's: the heap in use after ten minutes and after an hour
// is the same, give or take the flow's few growing containers settling.
TEST(LiveCheck, MemoryStaysFlatForAnHour) {
    const Generated g(4'000'000, true);
    Probe run;
    const std::uint64_t perSecond = g.PerSecond();
    std::size_t atTenMinutes = 0;
    for (std::uint64_t n = 0; n < 3600 * perSecond; ++n) {
        if (n % 5000 == 17) {
            continue;  // a loss, and with it events and counts
        }
        run.Feed(g, n);
        if (n == 600 * perSecond) {
            run.reports.clear();
            run.events.clear();
            run.reports.shrink_to_fit();
            run.events.shrink_to_fit();
            atTenMinutes = HeapInUse();
        }
        if (run.reports.size() > 8) {
            run.reports.clear();
        }
        if (run.events.size() > 64) {
            run.events.clear();
        }
    }
    run.reports.clear();
    run.events.clear();
    run.reports.shrink_to_fit();
    run.events.shrink_to_fit();
    const std::size_t atAnHour = HeapInUse();
    EXPECT_LE(atAnHour, atTenMinutes + std::size_t{16} * 1024)
        << "ten minutes: " << atTenMinutes << " bytes, an hour: " << atAnHour;
    const LiveReport last = run.check.Finish(run.nextCloseNs);
    ASSERT_EQ(last.flows.size(), 1U);
    EXPECT_EQ(last.flows[0].total.rtpLost,
              static_cast<std::int64_t>((3600 * perSecond - 17 + 4999) / 5000));
}
#endif

}  // namespace
}  // namespace Quendle
