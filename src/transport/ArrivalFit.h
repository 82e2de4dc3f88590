// SPDX-License-Identifier: MIT
#pragma once

// How a PID's program clock ran against the capture's clock over one segment: its frequency
// offset, the drift of that offset and each PCR's distance from the smooth clock (overall
// jitter).

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace Quendle::detail {

/// One PCR of a segment: when it arrived (ns of the capture clock) and what it read (27 MHz
/// ticks, continuing across the 2^33 x 300 wrap).
struct ArrivalPoint {
    std::int64_t arrivalNs = 0;
    std::int64_t pcrTicks = 0;
};

/// The figures of a segment. Its line and parabola are fitted so that a minority of PCRs off
/// their schedule (a sender's start-up and final bursts, a stall and the catch-up after it)
/// cannot pull them: a line through the median slope between points half the segment apart
/// and the median offset from it, then least squares over the points within 5 scaled median
/// absolute deviations (at least 10 us) of it, a parabola the same way around that fit, and
/// the final line and parabola by least squares over the points kept. With every point near
/// its fit, as with noise of any one spread, every point is kept and the figures are the
/// plain least-squares ones.
struct ArrivalFigures {
    /// (slope of the line of PCR time against arrival time - 1) x 27 MHz.
    double frequencyOffsetHz = 0.0;
    /// Its standard error, from the residuals and the number and spread of the points kept.
    double frequencyOffsetUncertaintyHz = 0.0;
    /// 2 x the quadratic term of the parabola of (PCR time - arrival time) against arrival
    /// time, x 27 MHz; none for a segment under kLeastDriftSpanNs.
    std::optional<double> driftRateHzPerS;
    /// Its standard error, the same way; none with the figure.
    std::optional<double> driftRateUncertaintyHzPerS;
    /// Points left out of the fits as off their schedule.
    std::size_t excluded = 0;
    /// Each PCR's distance from that parabola, in ns, the points left out included.
    std::vector<double> jitterNs;
    double maxAbsJitterNs = 0.0;
    double peakToPeakJitterNs = 0.0;
};

/// Counts of distances by size in 64 bins of 10 x 2^k ns, k growing (pairs of bins merged)
/// whenever a distance lies beyond the last bin: exact counts in fixed memory.
class JitterHistogram {
public:
    static constexpr std::size_t kBins = 64;
    void Add(double absNs) noexcept;
    [[nodiscard]] double BinNs() const noexcept { return m_binNs; }
    /// @return the counts up to the last that is not 0.
    [[nodiscard]] std::vector<std::uint64_t> Counts() const;

private:
    double m_binNs = 10.0;
    std::uint64_t m_counts[kBins] = {};
};

inline constexpr std::int64_t kLeastDriftSpanNs = 30'000'000'000;

/// Fits the points of a segment; fewer than 3 points, or all at one arrival time, give
/// zeros and no drift.
[[nodiscard]] ArrivalFigures FitArrival(const ArrivalPoint* points, std::size_t count);
[[nodiscard]] inline ArrivalFigures FitArrival(const std::vector<ArrivalPoint>& points) {
    return FitArrival(points.data(), points.size());
}

/// A step of the capture's clock: PCR time less arrival time moves at least this much from
/// one PCR to the next and stays moved.
inline constexpr std::int64_t kClockStepNs = 100'000'000;

/// @return the points (in order) at which the clock that stamped the arrivals stepped: PCR
///         time less arrival time jumps by more than kClockStepNs there, and the median of
///         the 25 points from there (or up to the next step) lies more than kClockStepNs
///         from that of the 25 before (since the last step), in the same direction, while
///         on both sides it holds still (the median change from one PCR to the next below
///         a twentieth of kClockStepNs). A sender's stall and catch-up jump as far but come
///         back, and its bursts run away from their schedule PCR by PCR: neither is a step.
[[nodiscard]] std::vector<std::size_t> FindClockSteps(const ArrivalPoint* points,
                                                      std::size_t count);

}  // namespace Quendle::detail
