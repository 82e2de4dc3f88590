#include "transport/ClockSegment.h"

#include <limits>

namespace Quendle::detail {

void ClockSegment::Clear() noexcept {
    if (m_blocks.size() > 1) {
        m_blocks.resize(1);
    }
    m_size = 0;
}

void ClockSegment::Add(std::uint64_t packet, std::int64_t ticks) {
    const std::uint64_t position = PcrBytePosition(packet);
    if (m_size == 0) {
        m_firstPosition = position;
    }
    const auto block = static_cast<std::size_t>(m_size / kBlockPoints);
    if (block == m_blocks.size()) {
        m_blocks.push_back(std::make_unique<Point[]>(kBlockPoints));
    }
    m_blocks[block][static_cast<std::size_t>(m_size % kBlockPoints)] = {position - m_firstPosition,
                                                                        ticks};
    ++m_size;
}

std::uint64_t ClockSegment::PacketOf(const Point& point) const noexcept {
    return (m_firstPosition + point.position - 10) / 188;
}

// Centred sums: the means first, then the products of the distances from them, so that no
// sum of large squares loses the small differences the accuracy is made of.
ClockSegment::Line ClockSegment::Fit() const noexcept {
    Line line;
    if (m_size < 2) {
        line.slope = std::numeric_limits<double>::quiet_NaN();
        return line;
    }
    double positions = 0.0;
    double ticks = 0.0;
    for (std::uint64_t i = 0; i < m_size; ++i) {
        positions += static_cast<double>(At(i).position);
        ticks += static_cast<double>(At(i).ticks);
    }
    const auto count = static_cast<double>(m_size);
    line.meanPosition = positions / count;
    line.meanTicks = ticks / count;
    double squares = 0.0;
    double products = 0.0;
    for (std::uint64_t i = 0; i < m_size; ++i) {
        const double x = static_cast<double>(At(i).position) - line.meanPosition;
        const double y = static_cast<double>(At(i).ticks) - line.meanTicks;
        squares += x * x;
        products += x * y;
    }
    line.slope = products / squares;  // positions differ: every point is another packet
    return line;
}

}  // namespace Quendle::detail
