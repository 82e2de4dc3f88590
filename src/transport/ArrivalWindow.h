// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

#include "transport/ArrivalFit.h"

namespace Quendle::detail {

/// One PID's clock against arrival time, interval by interval, in fixed memory: the PCRs of
/// the open interval (thinned to every second, fourth, ... once they fill kMostPoints) are
/// fitted when it closes, and what is kept since the start is a figure or two.
class ArrivalWindow {
public:
    static constexpr std::size_t kMostPoints = 2048;

    /// The figures of an interval, or since the start; NaN where there is nothing to tell.
    struct Figures {
        /// (the slope of PCR time against arrival time - 1) x 27 MHz: of the interval's fit
        /// (see FitArrival), or since the start between the first interval's fitted clock
        /// and the last one's.
        double frequencyOffsetHz = std::numeric_limits<double>::quiet_NaN();
        /// The farthest PCR from the interval's fitted clock; since the start, the farthest
        /// of every interval.
        double jitterMaxNs = std::numeric_limits<double>::quiet_NaN();
    };

    /// Takes a PCR: its value in 27 MHz ticks (modulo 2^33 x 300) and its arrival.
    void Add(std::uint64_t ticks, std::int64_t arrivalNs);

    /// Ends the interval. @return its figures; Total() then includes it.
    Figures Close();
    [[nodiscard]] const Figures& Total() const noexcept { return m_total; }

private:
    std::vector<ArrivalPoint> m_points;
    std::vector<double> m_scratch;
    std::uint64_t m_stride = 1;  // every m_stride-th PCR is kept
    std::uint64_t m_seen = 0;    // PCRs of the interval
    std::uint64_t m_lastTicks = 0;
    std::int64_t m_wraps = 0;  // ticks added for the wraps so far
    bool m_any = false;
    // The first PCR's arrival and value: times are taken from there, small enough for a
    // double to hold to a fraction of a ns.
    std::int64_t m_baseNs = 0;
    std::int64_t m_baseTicks = 0;
    // Since the start: where the first interval's fitted clock put the lead of PCR time
    // over arrival time (ns), and when.
    bool m_anchored = false;
    double m_anchorNs = 0.0;
    double m_anchorLeadNs = 0.0;
    Figures m_total;
};

}  // namespace Quendle::detail
