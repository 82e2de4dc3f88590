#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace Quendle::detail {

/// The PCRs of one PID between two discontinuities, kept for the straight-line fit that
/// judges their accuracy: 16 bytes a PCR, in blocks, so that memory follows the count of
/// PCRs closely and a long segment never needs one large allocation.
class ClockSegment {
public:
    /// The least-squares line through the points, in centred form: ticks = meanTicks +
    /// slope x (position - meanPosition), positions and ticks counted from the first point.
    struct Line {
        double meanPosition = 0.0;
        double meanTicks = 0.0;
        double slope = 0.0;  ///< ticks per byte; NaN with fewer than two points
    };

    /// Forgets the points; keeps one block for the next segment.
    void Clear() noexcept;

    /// Adds the PCR of `packet`, whose value is `ticks` counted from the segment's first PCR.
    void Add(std::uint64_t packet, std::int64_t ticks);

    [[nodiscard]] std::uint64_t Size() const noexcept { return m_size; }

    [[nodiscard]] Line Fit() const noexcept;

    /// Calls visit(packet, residual) for every point in order: residual is the point's
    /// value minus the line's value at its position, in ticks.
    template <class Visit>
    void ForEachResidual(const Line& line, Visit&& visit) const {
        for (std::uint64_t i = 0; i < m_size; ++i) {
            const Point& point = At(i);
            const double residual =
                (static_cast<double>(point.ticks) - line.meanTicks) -
                line.slope * (static_cast<double>(point.position) - line.meanPosition);
            visit(PacketOf(point), residual);
        }
    }

private:
    struct Point {
        std::uint64_t position;  // bytes from the first point's position
        std::int64_t ticks;      // 27 MHz ticks from the first point's value
    };
    static constexpr std::size_t kBlockPoints = 4096;

    [[nodiscard]] const Point& At(std::uint64_t index) const noexcept {
        return m_blocks[static_cast<std::size_t>(index / kBlockPoints)]
                       [static_cast<std::size_t>(index % kBlockPoints)];
    }
    [[nodiscard]] std::uint64_t PacketOf(const Point& point) const noexcept;

    std::vector<std::unique_ptr<Point[]>> m_blocks;
    std::uint64_t m_size = 0;
    std::uint64_t m_firstPosition = 0;
};

/// The byte whose arrival a PCR gives is the last bit of its base, in byte 10 of the packet.
[[nodiscard]] constexpr std::uint64_t PcrBytePosition(std::uint64_t packet) noexcept {
    return packet * 188 + 10;
}

}  // namespace Quendle::detail
