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

struct ArrivalFigures {
    /// (slope of the least-squares line of PCR time against arrival time - 1) x 27 MHz.
    double frequencyOffsetHz = 0.0;
    /// 2 x the quadratic term of a least-squares parabola of (PCR time - arrival time)
    /// against arrival time, x 27 MHz; none for a segment under kLeastDriftSpanNs.
    std::optional<double> driftRateHzPerS;
    /// Each PCR's distance from that parabola, in ns.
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
[[nodiscard]] ArrivalFigures FitArrival(const std::vector<ArrivalPoint>& points);

}  // namespace Quendle::detail
