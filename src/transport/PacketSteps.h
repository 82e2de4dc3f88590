// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <vector>

#include "transport/ClockSegment.h"

namespace Quendle::detail {

/// A step in a constant-bitrate segment's PCRs against their positions of a whole number of
/// packets: packets lost between two PCRs (or inserted) after the multiplexer stamped them,
/// so that every later PCR lies that many packets' time off the line of the earlier ones.
struct PacketStep {
    std::uint64_t point = 0;   ///< the segment's first point after the step
    std::int64_t packets = 0;  ///< missing before that point; negative when inserted
};

/// Finds the steps of a segment in order. A step is a jump between two consecutive points of
/// at least half a packet's time (and beyond `limitTicks`, the PCRs' own accuracy) after
/// which the points stay off: the median of the point and the two after it lies a whole
/// number of packets (within 5 % of one, at least 2 x `limitTicks`, at most a quarter) from
/// the median of up to three points before it, since the last step. A faulty PCR alone
/// moves no median and so is no step. The packet's time comes from `bytesPerTick`, the
/// median rate of the segment's intervals (see ClockSegment::ConstantBitrate), which the
/// few intervals across a step cannot move; at a rate where a packet takes less than
/// `limitTicks` no step is told from the PCRs' own error and none is found.
void FindPacketSteps(const ClockSegment& segment, double limitTicks, double bytesPerTick,
                     std::vector<PacketStep>& steps);

/// Moves the positions of the points after each step by its packets (`direction` 1), so
/// that the segment lies on one line again, or back (`direction` -1).
void BridgePacketSteps(ClockSegment& segment, const std::vector<PacketStep>& steps,
                       int direction) noexcept;

}  // namespace Quendle::detail
