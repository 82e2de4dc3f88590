// SPDX-License-Identifier: MIT
#include "transport/PacketSteps.h"

#include <algorithm>
#include <cmath>

namespace Quendle::detail {

namespace {

// Scans a clock segment once for places where the ticks jump by a whole number of packet times,
// then shifts byte positions to close those jumps or open them again. The finder only reads the
// segment and records steps in ascending point order. The bridge depends on that order and on the
// same segment, because each step's range ends where the next one begins.
constexpr double kPacketBytes = 188.0;

// The median of one to three values.
double MedianOfFew(double* values, std::size_t count) noexcept {
    // Sorts the caller's array in place; `count` must be at least one.
    std::sort(values, values + count);
    return count == 2 ? values[0] + (values[1] - values[0]) / 2 : values[count / 2];
}

}  // namespace

void FindPacketSteps(const ClockSegment& segment, double limitTicks, double bytesPerTick,
                     std::vector<PacketStep>& steps) {
    steps.clear();
    const std::uint64_t size = segment.Size();
    // Written as a negation so that a NaN rate is refused as well.
    if (size < 3 || !(bytesPerTick > 0.0)) {
        return;
    }
    const double slope = 1.0 / bytesPerTick;  // ticks per byte
    const double packet = kPacketBytes * slope;
    if (!(packet > limitTicks) || !std::isfinite(packet)) {
        return;
    }
    // With a packet of 100 ticks and a limit of 10 this gives 20: a shift of 290 passes as three
    // packets, one of 270 does not.
    const double tolerance = std::min(0.25 * packet, std::max(2.0 * limitTicks, 0.05 * packet));
    // Distance of point j from the line through point `from` at the median slope, in ticks;
    // exact differences of whole numbers first.
    const auto level = [&](std::uint64_t j, std::uint64_t from) {
        const ClockSegment::Point& a = segment.At(from);
        const ClockSegment::Point& b = segment.At(j);
        const auto bytes = static_cast<double>(static_cast<std::int64_t>(b.position - a.position));
        return static_cast<double>(b.ticks - a.ticks) - slope * bytes;
    };
    std::uint64_t regime = 0;  // the first point since the last step
    for (std::uint64_t i = 1; i < size; ++i) {
        const double jump = level(i, i - 1);
        if (std::fabs(jump) < 0.5 * packet || std::fabs(jump) <= limitTicks) {
            continue;
        }
        double before[3];
        std::size_t countBefore = 0;
        // Starts at i - 1 and stops at `regime`, so at least one point is taken and none from
        // before the last step.
        for (std::uint64_t j = i; j-- > regime && countBefore < 3;) {
            before[countBefore++] = level(j, i - 1);
        }
        double after[3];
        std::size_t countAfter = 0;
        for (std::uint64_t j = i; j < size && countAfter < 3; ++j) {
            after[countAfter++] = level(j, i - 1);
        }
        const double shift = MedianOfFew(after, countAfter) - MedianOfFew(before, countBefore);
        const double packets = std::round(shift / packet);
        // Levels of 300, 0, 0 after the jump have median 0, hence zero packets and no step.
        if (packets == 0.0 || std::fabs(shift - packets * packet) > tolerance ||
            std::fabs(shift) <= limitTicks || std::fabs(packets) > 1e12) {
            continue;
        }
        steps.push_back({i, static_cast<std::int64_t>(packets)});
        regime = i;
    }
}

void BridgePacketSteps(ClockSegment& segment, const std::vector<PacketStep>& steps,
                       int direction) noexcept {
    std::int64_t bytes = 0;
    for (std::size_t s = 0; s < steps.size(); ++s) {
        // Offsets accumulate: steps of 2 and -1 packets move their ranges by 376 and then 188
        // bytes.
        bytes += direction * steps[s].packets * 188;
        const std::uint64_t end = s + 1 < steps.size() ? steps[s + 1].point : segment.Size();
        for (std::uint64_t i = steps[s].point; i < end; ++i) {
            segment.MovePosition(i, bytes);
        }
    }
}

}  // namespace Quendle::detail
