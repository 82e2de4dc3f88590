// SPDX-License-Identifier: MIT
// The clock against arrival, on PCRs generated from a clock of known frequency offset and
// drift, delivered with a known jitter: the figures must be the generator's parameters.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "transport/ArrivalFit.h"

namespace Quendle::detail {
namespace {

struct Clock {
    double offsetPpm = 0.0;    // frequency offset at the first PCR
    double driftHzPerS = 0.0;  // how fast the offset moves
    double jitterNs = 0.0;     // arrivals alternately this much late and early
    double seconds = 60.0;     // the segment's length
    double intervalS = 0.04;   // between PCRs
};

constexpr double kHz = 27'000'000.0;
// Large absolute values, as in a real capture: arrival in ns since 1970, PCRs near their wrap.
constexpr std::int64_t kArrival0 = 1'766'000'000'000'000'000;
constexpr std::int64_t kPcr0 = (std::int64_t{1} << 33) * 300 - 1'000'000;

std::vector<ArrivalPoint> Generate(const Clock& c) {
    const double e = c.offsetPpm * 1e-6;
    const double k = c.driftHzPerS / kHz;  // d(offset)/dt as a fraction of 27 MHz per second
    std::vector<ArrivalPoint> points;
    const auto n = static_cast<int>(std::lround(c.seconds / c.intervalS));
    for (int i = 0; i < n; ++i) {
        const double t = i * c.intervalS;
        const double pcrSeconds = t * (1 + e) + 0.5 * k * t * t;
        // A square wave of 4 PCRs a period, which no line or parabola follows: over whole
        // periods it sums to 0 against 1 and t, and nearly against t^2.
        const double late = (i % 4 == 0 || i % 4 == 3 ? 1 : -1) * c.jitterNs;
        points.push_back(
            {kArrival0 + std::llround(t * 1e9 + late), kPcr0 + std::llround(pcrSeconds * kHz)});
    }
    return points;
}

TEST(ArrivalFit, FiguresAreTheGeneratorsClock) {
    struct Case {
        const char* name;
        Clock clock;
    };
    const Case cases[] = {
        {"ideal", {}},
        {"+20 ppm", {20.0, 0.0, 0.0}},
        {"-31 ppm, drifting 0.05 Hz/s", {-31.0, 0.05, 0.0}},
        {"drifting -0.2 Hz/s for 10 min", {5.0, -0.2, 0.0, 600.0, 0.1}},
        {"jitter of +-5 us", {10.0, 0.0, 5000.0}},
        {"all at once", {-12.0, 0.08, 2000.0, 120.0, 0.02}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<ArrivalPoint> points = Generate(c.clock);
        const ArrivalFigures f = FitArrival(points);
        // A line through a parabola over an even spread of T seconds has the parabola's
        // slope at T / 2.
        const double span =
            static_cast<double>(points.back().arrivalNs - points.front().arrivalNs) / 1e9;
        const double offsetHz = c.clock.offsetPpm * 1e-6 * kHz + c.clock.driftHzPerS * span / 2;
        EXPECT_NEAR(f.frequencyOffsetHz, offsetHz, 0.01);
        ASSERT_TRUE(f.driftRateHzPerS.has_value());
        EXPECT_NEAR(*f.driftRateHzPerS, c.clock.driftHzPerS, 1e-4);
        // Rounding the PCRs to whole ticks adds up to 37 ns from peak to peak.
        EXPECT_NEAR(f.peakToPeakJitterNs, 2 * c.clock.jitterNs, 40.0);
        EXPECT_NEAR(f.maxAbsJitterNs, c.clock.jitterNs, 40.0);
        EXPECT_EQ(f.jitterNs.size(), points.size());
    }
}

TEST(ArrivalFit, ShortSegmentsHaveNoDriftAndTooFewPointsNoFigures) {
    const std::vector<ArrivalPoint> short29 = Generate({15.0, 0.0, 0.0, 29.0, 0.04});
    const ArrivalFigures f = FitArrival(short29);
    EXPECT_FALSE(f.driftRateHzPerS.has_value());
    EXPECT_NEAR(f.frequencyOffsetHz, 15e-6 * kHz, 0.01);

    for (const std::vector<ArrivalPoint>& few :
         {std::vector<ArrivalPoint>{}, std::vector<ArrivalPoint>{{1, 2}, {3, 4}},
          std::vector<ArrivalPoint>{{5, 1}, {5, 2}, {5, 3}}}) {
        const ArrivalFigures none = FitArrival(few);
        EXPECT_EQ(none.frequencyOffsetHz, 0.0);
        EXPECT_FALSE(none.driftRateHzPerS.has_value());
        EXPECT_TRUE(none.jitterNs.empty());
    }
}

// The uncertainties are the spread the figures really have: over many captures of one
// clock with the same noise, the standard deviation of the figures matches the uncertainty
// each capture reports.
TEST(ArrivalFit, UncertaintiesAreTheSpreadOfTheFigures) {
    const Clock clock{20.0, 0.0, 0.0, 60.0, 0.04};
    std::vector<double> offsets;
    std::vector<double> drifts;
    double offsetUncertainty = 0.0;
    double driftUncertainty = 0.0;
    constexpr int kCaptures = 60;
    std::mt19937_64 random(7);
    std::uniform_real_distribution<double> noise(-100'000.0, 100'000.0);  // +-100 us
    for (int k = 0; k < kCaptures; ++k) {
        std::vector<ArrivalPoint> points = Generate(clock);
        for (ArrivalPoint& p : points) {
            p.arrivalNs += std::llround(noise(random));
        }
        const ArrivalFigures f = FitArrival(points);
        EXPECT_EQ(f.excluded, 0U);  // noise of one spread leaves every point in
        offsets.push_back(f.frequencyOffsetHz);
        ASSERT_TRUE(f.driftRateHzPerS && f.driftRateUncertaintyHzPerS);
        drifts.push_back(*f.driftRateHzPerS);
        offsetUncertainty += f.frequencyOffsetUncertaintyHz / kCaptures;
        driftUncertainty += *f.driftRateUncertaintyHzPerS / kCaptures;
    }
    const auto spread = [](const std::vector<double>& values, double truth) {
        double squares = 0.0;
        for (const double v : values) {
            squares += (v - truth) * (v - truth);
        }
        return std::sqrt(squares / static_cast<double>(values.size()));
    };
    EXPECT_NEAR(spread(offsets, 20e-6 * kHz), offsetUncertainty, 0.3 * offsetUncertainty);
    EXPECT_NEAR(spread(drifts, 0.0), driftUncertainty, 0.3 * driftUncertainty);
    // Too uncertain to be held to the 0.075 Hz/s limit, well enough for the 810 Hz one.
    EXPECT_GT(driftUncertainty, 0.075 / 4);
    EXPECT_LT(offsetUncertainty, 810.0 / 4);
}

// A sender's start-up burst (its first 1.5 s sent within 75 ms), final burst (the last 2 s
// within 100 ms) and a stall of 300 ms with a catch-up ten times as fast move those PCRs
// far off their schedule; the clock is measured from the others, the jitter shows them.
TEST(ArrivalFit, BurstsAndAStallDoNotMoveTheClock) {
    const Clock clock{20.0, 0.0, 0.0, 60.0, 0.02};
    std::vector<ArrivalPoint> points = Generate(clock);
    const double end = static_cast<double>(points.size() - 1) * clock.intervalS;
    for (std::size_t i = 0; i < points.size(); ++i) {
        const double s = static_cast<double>(i) * clock.intervalS;
        double arrival = s;
        if (s < 1.5) {
            arrival = s * 0.05;
        } else if (s > end - 2.0) {
            arrival = end - 2.0 + (s - (end - 2.0)) * 0.05;
        } else if (s >= 30.0 && s < 30.3) {
            arrival = 30.3 + (s - 30.0) * 0.1;
        }
        points[i].arrivalNs = kArrival0 + std::llround(arrival * 1e9);
    }
    const ArrivalFigures f = FitArrival(points);
    EXPECT_NEAR(f.frequencyOffsetHz, 20e-6 * kHz, 0.5);
    ASSERT_TRUE(f.driftRateHzPerS.has_value());
    EXPECT_LT(std::fabs(*f.driftRateHzPerS), 0.075);
    EXPECT_GT(f.excluded, 0U);
    EXPECT_LT(f.excluded, points.size() / 10);
    EXPECT_GT(f.maxAbsJitterNs, 1.4e9);  // the first burst's last PCR, 1.425 s early
    EXPECT_TRUE(FindClockSteps(points.data(), points.size()).empty());
}

// A step of the capture's clock stays; a stall comes back; noise never jumps so far.
TEST(ArrivalFit, FindsStepsOfTheCapturesClockOnly) {
    const Clock clock{5.0, 0.0, 300'000.0, 60.0, 0.04};
    const struct {
        const char* name;
        double fromS;   // arrivals from here on
        double shiftS;  // move by this much
        double untilS;  // until here (0: to the end)
        std::vector<std::size_t> steps;
    } cases[] = {
        {"none", 0.0, 0.0, 0.0, {}},
        {"one second forward at 20 s", 20.0, 1.0, 0.0, {500}},
        {"one second back at 40 s", 40.0, -1.0, 0.0, {1000}},
        {"a stall of 300 ms at 30 s", 30.0, 0.3, 30.08, {}},
    };
    for (const auto& c : cases) {
        std::vector<ArrivalPoint> points = Generate(clock);
        for (std::size_t i = 0; i < points.size(); ++i) {
            const double s = static_cast<double>(i) * clock.intervalS;
            if (c.shiftS != 0.0 && s >= c.fromS - 1e-9 && (c.untilS == 0.0 || s < c.untilS)) {
                points[i].arrivalNs += std::llround(c.shiftS * 1e9);
            }
        }
        EXPECT_EQ(FindClockSteps(points.data(), points.size()), c.steps) << c.name;
    }
}

// Counts by 10 ns bins, doubled (neighbours merged) whenever a distance lies beyond the
// 64th: each count is the number of distances in its bin at the final width.
TEST(JitterHistogram, CountsEveryDistanceInBinsThatWidenAsNeeded) {
    const std::vector<std::vector<double>> cases = {
        {5, 15, 639.9, 0},
        {5, 15, 639.9, 640, 1279.9},
        {0.5, 3000, 12.5, 700, 700, 2559.9, 99999},
        {},
    };
    for (const std::vector<double>& values : cases) {
        JitterHistogram histogram;
        double farthest = 0;
        for (const double v : values) {
            histogram.Add(v);
            farthest = std::max(farthest, v);
        }
        double bin = 10;
        while (farthest >= bin * 64) {
            bin *= 2;
        }
        EXPECT_EQ(histogram.BinNs(), bin);
        const std::vector<std::uint64_t> counts = histogram.Counts();
        std::vector<std::uint64_t> expected;
        for (const double v : values) {
            const auto k = static_cast<std::size_t>(std::floor(v / bin));
            expected.resize(std::max(expected.size(), k + 1));
            ++expected[k];
        }
        EXPECT_EQ(counts, expected);
    }
    JitterHistogram histogram;
    histogram.Add(std::nan(""));
    histogram.Add(-1);
    histogram.Add(INFINITY);
    EXPECT_TRUE(histogram.Counts().empty());
}

}  // namespace
}  // namespace Quendle::detail
