// SPDX-License-Identifier: MIT
#include "transport/ArrivalFit.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <utility>

namespace Quendle::detail {

namespace {

constexpr double kTicksPerSecond = 27'000'000.0;
constexpr double kNsPerTick = 1e9 / kTicksPerSecond;

// Points farther than this many scaled median absolute deviations from a fit are off
// their schedule; a normal spread keeps every point within 5.
constexpr double kOutlierDeviations = 5.0;
constexpr double kMadToSigma = 1.4826;
// Nearer than this, a point is kept whatever the deviations: the fits of exact stamps stay
// those of every point.
constexpr double kLeastOutlierNs = 10'000.0;
// Points off their schedule are a minority: when more than this share of the points lies
// beyond the distance, the spread is the delivery's own (two delays taken in turn, say),
// and every point is kept.
constexpr double kMostOffSchedule = 0.2;

// The median of the values, which it reorders.
double Median(std::vector<double>& values) {
    const std::size_t half = values.size() / 2;
    std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(half),
                     values.end());
    return values[half];
}

struct Polynomial {
    double coefficients[3] = {};    // lowest first
    double topStandardError = 0.0;  // of the highest coefficient
    [[nodiscard]] double At(double x) const noexcept {
        return coefficients[0] + x * (coefficients[1] + x * coefficients[2]);
    }
};

// The least-squares polynomial of degree 1 or 2 through the points (x, y) that `keep`
// marks (at least degree + 1 of them), x already centred and scaled to about [-1, 1] so that
// the normal equations stay well conditioned, with the standard error of its highest
// coefficient from the residuals.
Polynomial FitPolynomial(const std::vector<double>& x, const std::vector<double>& y,
                         const std::vector<char>& keep, int degree) {
    const int n = degree + 1;
    // The normal equations with two right-hand sides: the data, and the unit vector of the
    // highest coefficient, whose solution is that coefficient's row of the inverse.
    double a[3][5] = {};
    std::size_t count = 0;
    for (std::size_t i = 0; i < x.size(); ++i) {
        if (keep[i] == 0) {
            continue;
        }
        ++count;
        const double powers[5] = {1, x[i], x[i] * x[i], x[i] * x[i] * x[i],
                                  x[i] * x[i] * x[i] * x[i]};
        for (int r = 0; r < n; ++r) {
            for (int col = 0; col < n; ++col) {
                a[r][col] += powers[r + col];
            }
            a[r][n] += powers[r] * y[i];
        }
    }
    a[n - 1][n + 1] = 1.0;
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
            for (int k = col; k <= n + 1; ++k) {
                a[r][k] -= f * a[col][k];
            }
        }
    }
    Polynomial out;
    double inverse[3] = {};
    for (int r = n - 1; r >= 0; --r) {
        double v = a[r][n];
        double w = a[r][n + 1];
        for (int col = r + 1; col < n; ++col) {
            v -= a[r][col] * out.coefficients[col];
            w -= a[r][col] * inverse[col];
        }
        out.coefficients[r] = v / a[r][r];
        inverse[r] = w / a[r][r];
    }
    if (count > static_cast<std::size_t>(n)) {
        double squares = 0.0;
        for (std::size_t i = 0; i < x.size(); ++i) {
            if (keep[i] != 0) {
                const double r = y[i] - out.At(x[i]);
                squares += r * r;
            }
        }
        const double variance = squares / static_cast<double>(count - static_cast<std::size_t>(n));
        out.topStandardError = std::sqrt(std::max(0.0, variance * inverse[n - 1]));
    }
    return out;
}

// Marks the points within the outlier distance of `fit` among those `keep` marks, in
// `kept`. @return how many.
template <class Fit>
std::size_t KeepNear(const std::vector<double>& x, const std::vector<double>& y,
                     const std::vector<char>& keep, Fit&& fit, std::vector<char>& kept,
                     std::vector<double>& scratch) {
    scratch.resize(x.size());
    std::size_t near = 0;
    for (std::size_t i = 0; i < x.size(); ++i) {
        if (keep[i] != 0) {
            scratch[near++] = std::fabs(y[i] - fit(x[i]));
        }
    }
    scratch.resize(near);
    const double limit =
        std::max(kLeastOutlierNs, kOutlierDeviations * kMadToSigma * Median(scratch));
    std::size_t count = 0;
    kept.assign(x.size(), 0);
    for (std::size_t i = 0; i < x.size(); ++i) {
        if (keep[i] != 0 && std::fabs(y[i] - fit(x[i])) <= limit) {
            kept[i] = 1;
            ++count;
        }
    }
    return count;
}

}  // namespace

ArrivalFigures FitArrival(const ArrivalPoint* points, std::size_t size) {
    ArrivalFigures out;
    if (size < 3) {
        return out;
    }
    const auto [first, last] = std::minmax_element(
        points, points + size,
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
    const std::int64_t p0 = points[0].pcrTicks;
    const double centre = 0.5 * static_cast<double>(spanNs);
    const double half = 0.5 * static_cast<double>(spanNs);
    std::vector<double> x(size);
    std::vector<double> y(size);
    for (std::size_t i = 0; i < size; ++i) {
        const auto t = static_cast<double>(since(points[i].arrivalNs, t0));
        x[i] = (t - centre) / half;
        y[i] = static_cast<double>(points[i].pcrTicks - p0) * kNsPerTick - t;
    }
    // The robust start: the median slope between points half the segment apart, and the
    // median offset from it.
    std::vector<double> scratch(size);
    const std::size_t apart = size / 2;
    std::size_t slopes = 0;
    for (std::size_t i = 0; i + apart < size; ++i) {
        const double dx = x[i + apart] - x[i];
        if (dx != 0.0) {
            scratch[slopes++] = (y[i + apart] - y[i]) / dx;
        }
    }
    scratch.resize(slopes);
    const std::vector<char> all(size, 1);
    std::vector<char> keep = all;
    if (!scratch.empty()) {
        const double slope = Median(scratch);
        scratch.resize(size);
        for (std::size_t i = 0; i < size; ++i) {
            scratch[i] = y[i] - slope * x[i];
        }
        const double offset = Median(scratch);
        const auto least = std::max<std::size_t>(
            3, static_cast<std::size_t>(
                   std::ceil((1.0 - kMostOffSchedule) * static_cast<double>(size))));
        std::vector<char> nearLine;
        if (KeepNear(
                x, y, all, [&](double v) { return offset + slope * v; }, nearLine, scratch) >=
            least) {
            const Polynomial around = FitPolynomial(x, y, nearLine, 2);
            std::vector<char> nearParabola;
            keep = std::move(KeepNear(
                                 x, y, all, [&](double v) { return around.At(v); }, nearParabola,
                                 scratch) >= least
                                 ? nearParabola
                                 : nearLine);
        }
    }
    out.excluded = static_cast<std::size_t>(std::count(keep.begin(), keep.end(), 0));
    // In x units a slope b means b / half ns per ns; a quadratic term c, c / half^2 per ns.
    const Polynomial line = FitPolynomial(x, y, keep, 1);
    out.frequencyOffsetHz = line.coefficients[1] / half * kTicksPerSecond;
    out.frequencyOffsetUncertaintyHz = line.topStandardError / half * kTicksPerSecond;
    const Polynomial parabola = FitPolynomial(x, y, keep, 2);
    if (spanNs >= static_cast<std::uint64_t>(kLeastDriftSpanNs)) {
        // Per ns^2 to per s^2: x 1e9 (the offset's rate is per second, the time in ns).
        const double perUnit = 2.0 / (half * half) * 1e9 * kTicksPerSecond;
        out.driftRateHzPerS = parabola.coefficients[2] * perUnit;
        out.driftRateUncertaintyHzPerS = parabola.topStandardError * perUnit;
    }
    out.jitterNs.resize(size);
    double low = 0.0;
    double high = 0.0;
    for (std::size_t i = 0; i < size; ++i) {
        const double distance = y[i] - parabola.At(x[i]);
        out.jitterNs[i] = distance;
        low = i == 0 ? distance : std::min(low, distance);
        high = i == 0 ? distance : std::max(high, distance);
        out.maxAbsJitterNs = std::max(out.maxAbsJitterNs, std::fabs(distance));
    }
    out.peakToPeakJitterNs = high - low;
    return out;
}

std::vector<std::size_t> FindClockSteps(const ArrivalPoint* points, std::size_t count) {
    constexpr std::size_t kWindow = 25;
    std::vector<std::size_t> steps;
    if (count < 2) {
        return steps;
    }
    // PCR time less arrival time, in ns, from the first point: exact differences first.
    const auto lead = [&](std::size_t i) {
        const double pcr =
            static_cast<double>(points[i].pcrTicks - points[0].pcrTicks) * kNsPerTick;
        const auto arrival = static_cast<double>(
            static_cast<std::int64_t>(static_cast<std::uint64_t>(points[i].arrivalNs) -
                                      static_cast<std::uint64_t>(points[0].arrivalNs)));
        return pcr - arrival;
    };
    constexpr auto kStep = static_cast<double>(kClockStepNs);
    std::vector<double> before;
    std::vector<double> after;
    std::vector<double> steady;
    std::size_t regime = 0;
    for (std::size_t i = 1; i < count; ++i) {
        const double jump = lead(i) - lead(i - 1);
        if (std::fabs(jump) <= kStep) {
            continue;
        }
        before.clear();
        for (std::size_t j = i; j-- > regime && before.size() < kWindow;) {
            before.push_back(lead(j));
        }
        after.clear();
        for (std::size_t j = i; j < count && after.size() < kWindow; ++j) {
            after.push_back(lead(j));
        }
        // Either side of a step of the clock, PCR time less arrival time holds still; in a
        // sender's burst it runs away from one PCR to the next.
        const auto still = [&](std::size_t from, std::size_t to) {
            steady.clear();
            for (std::size_t j = from + 1; j < to; ++j) {
                steady.push_back(std::fabs(lead(j) - lead(j - 1)));
            }
            return steady.empty() || Median(steady) < kStep / 20;
        };
        const double moved = Median(after) - Median(before);
        if (std::fabs(moved) > kStep && (moved > 0) == (jump > 0) && still(i - before.size(), i) &&
            still(i, i + after.size())) {
            steps.push_back(i);
            regime = i;
        }
    }
    return steps;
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
