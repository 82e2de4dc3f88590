// SPDX-License-Identifier: MIT
// Arrival times and the delay factor against the closed forms of ideal and jittered
// delivery: n packets a datagram at MR give DF = n x 188 x 8 / MR, and a delay that moves
// between d_min and d_max adds d_max - d_min.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "transport/MediaDelivery.h"

namespace Quendle::detail {
namespace {

constexpr double kRate = 3'000'000.0;
constexpr std::size_t kPerDatagram = 7;
constexpr double kPeriodNs = kPerDatagram * 188 * 8 * 1e9 / kRate;  // 3.509333 ms
constexpr std::int64_t kStart = 1'766'000'000'000'000'000;

TEST(PacketArrival, EachPacketIsTimedByThePacketsSentAfterItInItsDatagram) {
    // At 3 Mbit/s a packet takes 501333.3 ns to send: the first of 7 left 6 of them earlier.
    EXPECT_EQ(PacketArrivalNs(kStart, 0, 7, kRate), kStart - 3'008'000);
    EXPECT_EQ(PacketArrivalNs(kStart, 5, 7, kRate), kStart - 501'333);
    EXPECT_EQ(PacketArrivalNs(kStart, 6, 7, kRate), kStart);
    EXPECT_EQ(PacketArrivalNs(kStart, 0, 7, 0.0), kStart);  // no rate known: the datagram's
    EXPECT_EQ(PacketArrivalNs(kStart, 0, 1, kRate), kStart);
}

// The time of n packets, rounded to the nearest ns (halves away from zero, as std::llround
// rounds), 0 for none or no rate, and at most 2^40 ns.
TEST(PacketArrival, PacketTimesRoundToTheNearestNanosecond) {
    struct Case {
        std::uint64_t packets;
        double nsPerPacket;
        std::int64_t ns;
    };
    const Case cases[] = {
        {1, 0.5, 1},
        {1, 1.5, 2},
        {3, 0.5, 2},  // 1.5
        {1, 0.49999999999999994, 0},
        {1, 2.4999999999999996, 2},
        {6, 501'333.3333333333, 3'008'000},
        {1, 1e-300, 0},
        {0, 501'333.3, 0},
        {5, 0.0, 0},
        {5, -3.0, 0},
        {1, std::nan(""), 0},
        {1, 1099511627775.5, 1099511627776},  // 2^40 - 0.5
        {1, 4e12, std::int64_t{1} << 40},
        {1, HUGE_VAL, std::int64_t{1} << 40},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.nsPerPacket);
        EXPECT_EQ(PacketsTimeNs(c.packets, c.nsPerPacket), c.ns);
    }
    // Against llround over a sweep of fractions near the halves.
    for (int i = 0; i < 20000; ++i) {
        const double ns = 1000.0 + i * 0.0625 + (i % 3 == 0 ? 1e-9 : i % 3 == 1 ? -1e-9 : 0.0);
        ASSERT_EQ(PacketsTimeNs(1, ns), std::llround(ns)) << ns;
    }
}

TEST(M2tsArrivalClock, StampsUnwrapAcrossTheirWrapAndIgnoreTheCopyBits) {
    // A packet every 10 ms (270000 ticks) from 1 s before the 2^30 wrap, for 120 s: three
    // wraps, with the copy permission bits set.
    const std::int64_t start = (std::int64_t{1} << 30) - 27'000'000;
    M2tsArrivalClock clock;
    M2tsArrivalClock shortWrap;  // a writer that wraps at 2^30 - 1
    for (std::int64_t k = 0; k <= 12'000; ++k) {
        const std::int64_t ticks = start + k * 270'000;
        const auto stamp = static_cast<std::uint32_t>(ticks % (std::int64_t{1} << 30));
        ASSERT_EQ(clock.Next(0xC0000000U | stamp), k * 10'000'000) << k;
        const auto shortStamp = static_cast<std::uint32_t>(ticks % ((std::int64_t{1} << 30) - 1));
        const std::int64_t drift = shortWrap.Next(shortStamp) - k * 10'000'000;
        ASSERT_LE(std::llabs(drift), 4 * 38) << k;  // a tick, 37 ns, a wrap at most
    }
}

struct Delivery {
    double jitterNs = 0.0;  // datagrams alternately this much late and early
    double seconds = 5.0;
};

MediaDeliveryIndex Deliver(const Delivery& d) {
    MediaDeliveryIndex mdi(kRate);
    const auto n = static_cast<std::int64_t>(d.seconds * 1e9 / kPeriodNs);
    for (std::int64_t i = 0; i < n; ++i) {
        const double late = (i % 2 == 0 ? 1 : -1) * d.jitterNs;
        mdi.Add(kStart + std::llround(static_cast<double>(i) * kPeriodNs + late),
                kPerDatagram * 188);
    }
    mdi.Finish();
    return mdi;
}

TEST(MediaDeliveryIndex, DelayFactorIsTheClosedFormOfTheDelivery) {
    for (const double jitterNs : {0.0, 250'000.0, 1'000'000.0}) {
        SCOPED_TRACE(jitterNs);
        const MediaDeliveryIndex mdi = Deliver({jitterNs});
        ASSERT_EQ(mdi.Intervals().size(), 5U);
        for (std::size_t i = 0; i < mdi.Intervals().size(); ++i) {
            const auto& interval = mdi.Intervals()[i];
            EXPECT_DOUBLE_EQ(interval.startS, static_cast<double>(i));
            // Stamps are whole ns: the delay factor is good to a few of them.
            EXPECT_NEAR(interval.delayFactorMs, (kPeriodNs + 2 * jitterNs) / 1e6, 1e-5);
            EXPECT_EQ(interval.lost, 0U);
        }
    }
}

TEST(MediaDeliveryIndex, LossIsCountedInItsIntervalAndSilenceListsNoEmptyIntervals) {
    MediaDeliveryIndex mdi(kRate);
    mdi.Add(kStart, 1316);
    mdi.AddLoss(21);
    mdi.Add(kStart + 500'000'000, 1316);
    mdi.Add(kStart + 1'200'000'000, 1316);
    mdi.AddLoss(2);
    mdi.AddLoss(3);
    // An hour of silence, then the flow again.
    mdi.Add(kStart + 3'600'300'000'000, 1316);
    mdi.Finish();
    const auto& intervals = mdi.Intervals();
    ASSERT_EQ(intervals.size(), 3U);
    EXPECT_EQ(intervals[0].lost, 21U);
    EXPECT_EQ(intervals[1].lost, 5U);
    EXPECT_DOUBLE_EQ(intervals[1].startS, 1.0);
    EXPECT_DOUBLE_EQ(intervals[2].startS, 3600.0);
    EXPECT_EQ(intervals[2].lost, 0U);
    // One datagram alone in its interval: the buffer holds it whole, 1316 x 8 bits at MR.
    EXPECT_NEAR(intervals[2].delayFactorMs, 1316 * 8 / kRate * 1e3, 1e-9);
}

}  // namespace
}  // namespace Quendle::detail
