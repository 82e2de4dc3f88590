// SPDX-License-Identifier: MIT
#include "transport/ArrivalWindow.h"

#include <algorithm>
#include <cmath>

#include <quendle/detail/PCRField.h>

namespace Quendle::detail {

namespace {

// Turns one PID's PCRs and their arrival times into clock offset and jitter figures, interval by
// interval. Add unwraps each PCR onto a continuous scale and stores a thinned set of points; Close
// fits them, folds the result into the running total and empties the set. The wrap count, the base
// and the anchor outlive an interval, which makes the leads of different intervals comparable.
// PCRs must come in about arrival order, since a wrap is recognised by comparing with the previous
// one.
constexpr double kHz = 27'000'000.0;
// A fitted clock this far from the first interval's (1 %) is another clock: the stream
// restarted, and the figure since the start starts again from there.
constexpr double kRestartedOffsetHz = 0.01 * kHz;

double Larger(double a, double b) noexcept {
    return std::isnan(a) ? b : (std::isnan(b) ? a : std::max(a, b));
}

}  // namespace

void ArrivalWindow::Add(std::uint64_t ticks, std::int64_t arrivalNs) {
    const auto value = static_cast<std::int64_t>(ticks % static_cast<std::uint64_t>(kPCRRange));
    if (!m_any) {
        m_any = true;
        m_baseNs = arrivalNs;
        m_baseTicks = value;
    } else {
        // A step back of more than half the range is a wrap: after a reading near the top, 100
        // gets one range added. This runs before thinning, so a wrap on a PCR that is not stored
        // still counts.
        const std::int64_t step = value - static_cast<std::int64_t>(m_lastTicks);
        if (step < -kPCRRange / 2) {
            m_wraps += kPCRRange;
        } else if (step > kPCRRange / 2) {
            m_wraps -= kPCRRange;  // one from before the wrap, late
        }
    }
    m_lastTicks = static_cast<std::uint64_t>(value);
    if (m_seen++ % m_stride != 0) {
        return;
    }
    if (m_points.size() == kMostPoints) {
        std::size_t kept = 0;
        // Keeping the even places leaves the points that the doubled stride would have chosen, so
        // the spacing stays uniform: 2048 points become 1024.
        for (std::size_t i = 0; i < m_points.size(); i += 2) {
            m_points[kept++] = m_points[i];
        }
        m_points.resize(kept);
        m_stride *= 2;
        if ((m_seen - 1) % m_stride != 0) {
            return;
        }
    }
    m_points.push_back({arrivalNs, value + m_wraps});
}

ArrivalWindow::Figures ArrivalWindow::Close() {
    Figures out;
    if (m_points.size() >= 3) {
        const ArrivalFigures fit = FitArrival(m_points);
        out.frequencyOffsetHz = fit.frequencyOffsetHz;
        out.jitterMaxNs = fit.maxAbsJitterNs;
        // The fitted clock's lead over arrival: the line of that slope through the median
        // of the PCRs' leads.
        const double slope = fit.frequencyOffsetHz / kHz;
        const auto at = [this](const ArrivalPoint& p) {
            return static_cast<double>(p.arrivalNs - m_baseNs);
        };
        const double first = at(m_points.front());
        m_scratch.clear();
        for (const ArrivalPoint& p : m_points) {
            const double pcrNs = static_cast<double>(p.pcrTicks - m_baseTicks) * 1000.0 / 27.0;
            m_scratch.push_back(pcrNs - at(p) - slope * (at(p) - first));
        }
        const auto middle = m_scratch.begin() + static_cast<std::ptrdiff_t>(m_scratch.size() / 2);
        std::nth_element(m_scratch.begin(), middle, m_scratch.end());
        const double leadAtFirst = *middle;
        const double mid = (first + at(m_points.back())) / 2.0;
        const double leadAtMid = leadAtFirst + slope * (mid - first);
        double sinceStart = fit.frequencyOffsetHz;
        if (m_anchored && mid > m_anchorNs) {
            // Lead gained over time elapsed: 1000 ns gained in one second is 1e-6, or 27 Hz.
            sinceStart = (leadAtMid - m_anchorLeadNs) / (mid - m_anchorNs) * kHz;
        }
        // Written as a negated comparison so that a NaN also sets a new anchor.
        if (!m_anchored || !(std::fabs(sinceStart) < kRestartedOffsetHz)) {
            m_anchored = true;
            m_anchorNs = first;
            m_anchorLeadNs = leadAtFirst;
            sinceStart = fit.frequencyOffsetHz;
            m_total.jitterMaxNs = std::numeric_limits<double>::quiet_NaN();
        }
        m_total.frequencyOffsetHz = sinceStart;
        m_total.jitterMaxNs = Larger(m_total.jitterMaxNs, out.jitterMaxNs);
    }
    m_points.clear();
    m_seen = 0;
    m_stride = 1;
    return out;
}

}  // namespace Quendle::detail
