// SPDX-License-Identifier: MIT
#include "transport/ArrivalFit.h"

#include <algorithm>
#include <cmath>

namespace Quendle::detail {

namespace {

constexpr double kTicksPerSecond = 27'000'000.0;
constexpr double kNsPerTick = 1e9 / kTicksPerSecond;

// The least-squares polynomial of degree 1 or 2 through (x, y), x already centred and
// scaled to about [-1, 1] so that the normal equations stay well conditioned. @return
// the coefficients, lowest first.
std::vector<double> FitPolynomial(const std::vector<double>& x, const std::vector<double>& y,
                                  int degree) {
    const int n = degree + 1;
    double a[3][4] = {};
    for (std::size_t i = 0; i < x.size(); ++i) {
        double powers[5] = {1, x[i], x[i] * x[i], x[i] * x[i] * x[i], x[i] * x[i] * x[i] * x[i]};
        for (int r = 0; r < n; ++r) {
            for (int c = 0; c < n; ++c) {
                a[r][c] += powers[r + c];
            }
            a[r][n] += powers[r] * y[i];
        }
    }
    // Gaussian elimination with partial pivoting.
    for (int col = 0; col < n; ++col) {
        int pivot = col;
        for (int r = col + 1; r < n; ++r) {
            if (std::fabs(a[r][col]) > std::fabs(a[pivot][col])) {
                pivot = r;
            }
        }
        std::swap(a[col], a[pivot]);
        for (int r = col + 1; r < n; ++r) {
            const double f = a[r][col] / a[col][col];
            for (int c = col; c <= n; ++c) {
                a[r][c] -= f * a[col][c];
            }
        }
    }
    std::vector<double> coefficients(static_cast<std::size_t>(n));
    for (int r = n - 1; r >= 0; --r) {
        double v = a[r][n];
        for (int c = r + 1; c < n; ++c) {
            v -= a[r][c] * coefficients[static_cast<std::size_t>(c)];
        }
        coefficients[static_cast<std::size_t>(r)] = v / a[r][r];
    }
    return coefficients;
}

}  // namespace

ArrivalFigures FitArrival(const std::vector<ArrivalPoint>& points) {
    ArrivalFigures out;
    if (points.size() < 3) {
        return out;
    }
    const auto [first, last] = std::minmax_element(
        points.begin(), points.end(),
        [](const ArrivalPoint& a, const ArrivalPoint& b) { return a.arrivalNs < b.arrivalNs; });
    // Differences of arrival times in unsigned arithmetic: exact for any two int64 values,
    // the later less the earlier.
    const auto since = [](std::int64_t later, std::int64_t earlier) {
        return static_cast<std::uint64_t>(later) - static_cast<std::uint64_t>(earlier);
    };
    const std::uint64_t spanNs = since(last->arrivalNs, first->arrivalNs);
    if (spanNs == 0) {
        return out;
    }
    // x: arrival time scaled to [-1, 1]; y: PCR time less arrival time, in ns, both from the
    // earliest arrival and the first point's PCR, so that every value is small and exact
    // before it becomes a double.
    const std::int64_t t0 = first->arrivalNs;
    const std::int64_t p0 = points.front().pcrTicks;
    const double centre = 0.5 * static_cast<double>(spanNs);
    const double half = 0.5 * static_cast<double>(spanNs);
    std::vector<double> x;
    std::vector<double> y;
    x.reserve(points.size());
    y.reserve(points.size());
    for (const ArrivalPoint& p : points) {
        const auto t = static_cast<double>(since(p.arrivalNs, t0));
        x.push_back((t - centre) / half);
        y.push_back(static_cast<double>(p.pcrTicks - p0) * kNsPerTick - t);
    }
    // In x units a slope b means b / half ns per ns; a quadratic term c, c / half^2 per ns.
    const std::vector<double> line = FitPolynomial(x, y, 1);
    out.frequencyOffsetHz = line[1] / half * kTicksPerSecond;
    const std::vector<double> parabola = FitPolynomial(x, y, 2);
    if (spanNs >= static_cast<std::uint64_t>(kLeastDriftSpanNs)) {
        // Per ns^2 to per s^2: x 1e9 (the offset's rate is per second, the time in ns).
        out.driftRateHzPerS = 2.0 * parabola[2] / (half * half) * 1e9 * kTicksPerSecond;
    }
    out.jitterNs.reserve(points.size());
    double low = 0.0;
    double high = 0.0;
    for (std::size_t i = 0; i < points.size(); ++i) {
        const double fitted = parabola[0] + parabola[1] * x[i] + parabola[2] * x[i] * x[i];
        const double distance = y[i] - fitted;
        out.jitterNs.push_back(distance);
        low = i == 0 ? distance : std::min(low, distance);
        high = i == 0 ? distance : std::max(high, distance);
        out.maxAbsJitterNs = std::max(out.maxAbsJitterNs, std::fabs(distance));
    }
    out.peakToPeakJitterNs = high - low;
    return out;
}

void JitterHistogram::Add(double absNs) noexcept {
    if (!(absNs >= 0.0) || !std::isfinite(absNs)) {
        return;
    }
    while (absNs >= m_binNs * static_cast<double>(kBins)) {
        for (std::size_t i = 0; i < kBins / 2; ++i) {
            m_counts[i] = m_counts[2 * i] + m_counts[2 * i + 1];
        }
        std::fill(m_counts + kBins / 2, m_counts + kBins, std::uint64_t{0});
        m_binNs *= 2.0;
    }
    ++m_counts[static_cast<std::size_t>(absNs / m_binNs)];
}

std::vector<std::uint64_t> JitterHistogram::Counts() const {
    std::size_t used = kBins;
    while (used > 0 && m_counts[used - 1] == 0) {
        --used;
    }
    return {m_counts, m_counts + used};
}

}  // namespace Quendle::detail
