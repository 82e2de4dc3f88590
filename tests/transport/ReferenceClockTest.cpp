// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>

#include "transport/ReferenceClock.h"

namespace Quendle {
namespace {

using Packet = std::array<std::uint8_t, 188>;

// A packet of `pid`, with a PCR of `ticks` (27 MHz) when given: adaptation field only.
Packet Make(unsigned pid, std::int64_t ticks = -1) {
    Packet p{};
    p[0] = 0x47;
    p[1] = static_cast<std::uint8_t>(pid >> 8);
    p[2] = static_cast<std::uint8_t>(pid & 0xFF);
    if (ticks < 0) {
        p[3] = 0x10;
        return p;
    }
    p[3] = 0x20;
    p[4] = 183;
    p[5] = 0x10;
    const auto base = static_cast<std::uint64_t>(ticks) / 300;
    const auto extension = static_cast<std::uint64_t>(ticks) % 300;
    p[6] = static_cast<std::uint8_t>(base >> 25);
    p[7] = static_cast<std::uint8_t>(base >> 17);
    p[8] = static_cast<std::uint8_t>(base >> 9);
    p[9] = static_cast<std::uint8_t>(base >> 1);
    p[10] = static_cast<std::uint8_t>(((base & 1) << 7) | 0x7E | (extension >> 8));
    p[11] = static_cast<std::uint8_t>(extension & 0xFF);
    return p;
}

constexpr std::int64_t kTicksPerMs = 27000;

TEST(ReferenceClock, IsUnknownBeforeTheFirstPcrAndStartsThere) {
    detail::ReferenceClock clock;
    EXPECT_TRUE(std::isnan(clock.Take(Make(0x100).data(), 0, nullptr)));
    EXPECT_EQ(clock.Kind(), StreamClockKind::None);
    EXPECT_DOUBLE_EQ(clock.Take(Make(0x100, 5 * kTicksPerMs).data(), 188, nullptr), 0.0);
    EXPECT_EQ(clock.Kind(), StreamClockKind::PCR);
    EXPECT_EQ(clock.Pid(), 0x100);
    // Until a second PCR gives the rate, packets take the first one's time.
    EXPECT_DOUBLE_EQ(clock.Take(Make(0x101).data(), 376, nullptr), 0.0);
}

TEST(ReferenceClock, PlacesPacketsBetweenPcrsByTheirBytes) {
    detail::ReferenceClock clock;
    // PCRs 40 ms apart over 100 packets: 0.4 ms a packet; PCRs of another PID are ignored.
    clock.Take(Make(0x100, 0).data(), 0, nullptr);
    EXPECT_DOUBLE_EQ(
        clock.Take(Make(0x100, 40 * kTicksPerMs).data(), std::uint64_t{100} * 188, nullptr), 40.0);
    EXPECT_DOUBLE_EQ(
        clock.Take(Make(0x200, 999 * kTicksPerMs).data(), std::uint64_t{125} * 188, nullptr), 50.0);
    EXPECT_DOUBLE_EQ(clock.Take(Make(0x101).data(), std::uint64_t{150} * 188, nullptr), 60.0);
    EXPECT_DOUBLE_EQ(
        clock.Take(Make(0x100, 80 * kTicksPerMs).data(), std::uint64_t{200} * 188, nullptr), 80.0);
}

TEST(ReferenceClock, GoesOnByBytesAcrossADiscontinuityAndThroughTheWrap) {
    detail::ReferenceClock clock;
    const std::int64_t range = (std::int64_t{1} << 33) * 300;
    const std::int64_t start = range - 20 * kTicksPerMs;  // 20 ms before the wrap
    clock.Take(Make(0x100, start).data(), 0, nullptr);
    // 40 ms later, across the wrap of the 33-bit base.
    EXPECT_DOUBLE_EQ(
        clock.Take(Make(0x100, 20 * kTicksPerMs).data(), std::uint64_t{100} * 188, nullptr), 40.0);
    // A PCR that jumps back by seconds: the clock goes on from where the bytes put it.
    EXPECT_DOUBLE_EQ(
        clock.Take(Make(0x100, 7 * kTicksPerMs).data(), std::uint64_t{200} * 188, nullptr), 80.0);
    EXPECT_DOUBLE_EQ(
        clock.Take(Make(0x100, 47 * kTicksPerMs).data(), std::uint64_t{300} * 188, nullptr), 120.0);
}

TEST(ReferenceClock, TakesArrivalTimesWhenPacketsHaveThem) {
    detail::ReferenceClock clock;
    const PacketArrival first{1'000'000'000, 0};
    const PacketArrival later{1'250'500'000, 0};
    EXPECT_DOUBLE_EQ(clock.Take(Make(0x100, 0).data(), 0, &first), 0.0);
    EXPECT_EQ(clock.Kind(), StreamClockKind::Arrival);
    EXPECT_DOUBLE_EQ(clock.Take(Make(0x101).data(), 188, &later), 250.5);
    // A packet without its arrival takes that of the one before.
    EXPECT_DOUBLE_EQ(clock.Take(Make(0x101).data(), 376, nullptr), 250.5);
}

}  // namespace
}  // namespace Quendle
