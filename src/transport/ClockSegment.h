// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace Quendle::detail {

/// The PCRs of one PID between two breaks (a discontinuity, or bytes skipped in the stream),
/// kept for the judgement of their bitrate and accuracy: 24 bytes a PCR, in blocks, so that
/// memory follows the count of PCRs closely and a long segment never needs one large
/// allocation.
class ClockSegment {
public:
    struct Point {
        std::uint64_t position;  ///< transport-stream bytes from the first point's packet
        std::int64_t ticks;      ///< 27 MHz ticks from the first point's value
        std::uint64_t packet;    ///< number of the packet in the stream
    };

    /// A straight line ticks = slope x position + intercept, held as a centre (an origin of
    /// whole numbers plus a fraction) so that the distance of a point from it is computed
    /// from small numbers.
    struct Line {
        std::uint64_t originPosition = 0;
        std::int64_t originTicks = 0;
        double centrePosition = 0.0;  ///< from the origin
        double centreTicks = 0.0;
        double slope = 0.0;  ///< ticks per byte

        /// @return the point's value minus the line's value at its position, in ticks.
        [[nodiscard]] double Residual(const Point& point) const noexcept {
            const double x =
                static_cast<double>(static_cast<std::int64_t>(point.position - originPosition)) -
                centrePosition;
            const double y = static_cast<double>(point.ticks - originTicks) - centreTicks;
            const double onLine = slope * x;
            return y - onLine;
        }
    };

    /// Forgets the points; keeps the first block for the next segment.
    void Clear() noexcept;

    void Add(const Point& point);

    [[nodiscard]] std::uint64_t Size() const noexcept { return m_size; }
    [[nodiscard]] const Point& At(std::uint64_t index) const noexcept {
        return m_blocks[static_cast<std::size_t>(index / kBlockPoints)]
                       [static_cast<std::size_t>(index % kBlockPoints)];
    }

    /// Moves the position of point `index` by `bytes`.
    void MovePosition(std::uint64_t index, std::int64_t bytes) noexcept {
        Point& point = m_blocks[static_cast<std::size_t>(index / kBlockPoints)]
                               [static_cast<std::size_t>(index % kBlockPoints)];
        point.position += static_cast<std::uint64_t>(bytes);  // modulo 2^64: a move back too
    }

    /// @return whether at least 90 % of the intervals between consecutive points run at a
    ///         rate within 1 % of their median rate. Needs at least 3 points.
    /// @param scratch room the judgement may use, kept by the caller between calls.
    /// @param medianRate when not null, takes that median rate in bytes per tick (NaN
    ///        without one).
    [[nodiscard]] bool ConstantBitrate(std::vector<double>& scratch,
                                       double* medianRate = nullptr) const;

    /// @return transport-stream bytes per 27 MHz tick from the first point to the last;
    ///         NaN unless the last point's value is above the first's.
    [[nodiscard]] double MeanRate() const noexcept;

    /// The line that judges the accuracy: through the median slope between points half the
    /// segment apart and the median offset from it; then the least-squares line through the
    /// points within `limitTicks` of that one, so that a minority of faulty PCRs cannot pull
    /// it. With every point within the limit it is the least-squares line of them all.
    /// Needs at least 2 points.
    [[nodiscard]] Line RobustFit(double limitTicks, std::vector<double>& scratch) const;

private:
    /// The least-squares line through the points for which keep(point) holds (at least 2
    /// of them), from exact integer sums.
    template <class Keep>
    [[nodiscard]] Line LeastSquares(Keep&& keep) const;

    static constexpr std::size_t kBlockPoints = 4096;

    std::vector<std::vector<Point>> m_blocks;
    std::uint64_t m_size = 0;
};

}  // namespace Quendle::detail
