// SPDX-License-Identifier: MIT
#include "transport/ClockSegment.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "transport/WideSum.h"

namespace Quendle::detail {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// A constant bitrate: this share of the intervals within this much of the median rate.
constexpr double kSteadyShare = 0.9;
constexpr double kRateTolerance = 0.01;

// The median of the values, which it reorders; the mean of the two middle ones for an even
// count.
double Median(std::vector<double>& values) {
    const std::size_t half = values.size() / 2;
    std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(half),
                     values.end());
    const double upper = values[half];
    if (values.size() % 2 != 0) {
        return upper;
    }
    const double lower =
        *std::max_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(half));
    return lower + (upper - lower) / 2;
}

}  // namespace

void ClockSegment::Clear() noexcept {
    if (m_blocks.size() > 1) {
        m_blocks.resize(1);
    }
    if (!m_blocks.empty()) {
        m_blocks[0].clear();
    }
    m_size = 0;
}

void ClockSegment::Add(const Point& point) {
    const auto block = static_cast<std::size_t>(m_size / kBlockPoints);
    if (block == m_blocks.size()) {
        m_blocks.emplace_back();
        // The first block grows with the segment, so that a PID with few PCRs costs little;
        // the later ones are taken whole.
        if (block != 0) {
            m_blocks.back().reserve(kBlockPoints);
        }
    }
    m_blocks[block].push_back(point);
    ++m_size;
}

bool ClockSegment::ConstantBitrate(std::vector<double>& scratch, double* medianRate) const {
    if (medianRate != nullptr) {
        *medianRate = kNaN;
    }
    if (m_size < 3) {
        return false;
    }
    // Bytes per tick of the interval ending at point i.
    const auto rate = [this](std::uint64_t i) {
        const Point& from = At(i - 1);
        const Point& to = At(i);
        const auto ticks = static_cast<double>(to.ticks - from.ticks);
        const auto bytes = static_cast<double>(to.position - from.position);
        return ticks > 0.0 ? bytes / ticks : std::numeric_limits<double>::infinity();
    };
    scratch.clear();
    for (std::uint64_t i = 1; i < m_size; ++i) {
        scratch.push_back(rate(i));
    }
    const double median = Median(scratch);  // reorders the scratch, not the points
    if (medianRate != nullptr) {
        *medianRate = median;
    }
    if (!std::isfinite(median) || !(median > 0.0)) {
        return false;
    }
    std::uint64_t steady = 0;
    for (std::uint64_t i = 1; i < m_size; ++i) {
        steady += std::fabs(rate(i) - median) <= kRateTolerance * median ? 1 : 0;
    }
    return static_cast<double>(steady) >= kSteadyShare * static_cast<double>(m_size - 1);
}

double ClockSegment::MeanRate() const noexcept {
    if (m_size < 2) {
        return kNaN;
    }
    const Point& first = At(0);
    const Point& last = At(m_size - 1);
    if (last.ticks <= first.ticks) {
        return kNaN;
    }
    return static_cast<double>(last.position - first.position) /
           static_cast<double>(last.ticks - first.ticks);
}

template <class Keep>
ClockSegment::Line ClockSegment::LeastSquares(Keep&& keep) const {
    // Sums of distances from the middle point, exact in 128 bits; the centre and the
    // centred moments follow from them with a few roundings only.
    Line line;
    const Point& middle = At(m_size / 2);
    line.originPosition = middle.position;
    line.originTicks = middle.ticks;
    WideSum xs;
    WideSum ys;
    WideSum xx;
    WideSum xy;
    std::uint64_t count = 0;
    for (std::uint64_t i = 0; i < m_size; ++i) {
        const Point& point = At(i);
        if (!keep(point)) {
            continue;
        }
        const auto x = static_cast<std::int64_t>(point.position - middle.position);
        const std::int64_t y = point.ticks - middle.ticks;
        xs.Add(x);
        ys.Add(y);
        xx.AddProduct(x, x);
        xy.AddProduct(x, y);
        ++count;
    }
    const auto n = static_cast<double>(count);
    const double sumX = xs.ToDouble();
    const double sumY = ys.ToDouble();
    line.centrePosition = sumX / n;
    line.centreTicks = sumY / n;
    const double squares = xx.ToDouble() - sumX * (sumX / n);
    const double products = xy.ToDouble() - sumX * (sumY / n);
    line.slope = products / squares;  // positions differ: every point is another packet
    return line;
}

ClockSegment::Line ClockSegment::RobustFit(double limitTicks, std::vector<double>& scratch) const {
    const std::uint64_t half = m_size / 2;
    scratch.clear();
    for (std::uint64_t i = 0; i + half < m_size; ++i) {
        const Point& from = At(i);
        const Point& to = At(i + half);
        scratch.push_back(static_cast<double>(to.ticks - from.ticks) /
                          static_cast<double>(to.position - from.position));
    }
    const double slope = Median(scratch);
    scratch.clear();
    for (std::uint64_t i = 0; i < m_size; ++i) {
        const Point& point = At(i);
        const double onLine = slope * static_cast<double>(point.position);
        scratch.push_back(static_cast<double>(point.ticks) - onLine);
    }
    const double offset = Median(scratch);
    const auto near = [&](const Point& point) {
        const double onLine = slope * static_cast<double>(point.position);
        return std::fabs(static_cast<double>(point.ticks) - onLine - offset) <= limitTicks;
    };
    std::uint64_t kept = 0;
    for (std::uint64_t i = 0; i < m_size; ++i) {
        kept += near(At(i)) ? 1 : 0;
    }
    if (kept < 2) {
        return LeastSquares([](const Point&) { return true; });
    }
    return LeastSquares(near);
}

}  // namespace Quendle::detail
