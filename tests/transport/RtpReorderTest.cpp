// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "transport/RtpReorder.h"

namespace Quendle::detail {
namespace {

// (sequence, missing before it) of every datagram handed on, the datagram's first byte
// telling which datagram's bytes came with it.
using Handed = std::vector<std::pair<std::uint16_t, std::uint16_t>>;

Handed Reorder(const std::vector<std::uint16_t>& arrivals) {
    RtpReorder reorder;
    Handed handed;
    const auto deliver = [&](const RtpReorder::Datagram& d, std::uint16_t missing) {
        EXPECT_EQ(d.count, 1U);
        EXPECT_EQ(d.packets[0], static_cast<std::uint8_t>(d.sequence & 0xFFU));
        EXPECT_EQ(d.arrivalNs, std::int64_t{d.sequence} * 1000);
        handed.emplace_back(d.sequence, missing);
    };
    std::vector<std::uint8_t> bytes(188);
    for (const std::uint16_t sequence : arrivals) {
        bytes.assign(188, static_cast<std::uint8_t>(sequence & 0xFFU));
        reorder.Add({sequence, std::int64_t{sequence} * 1000, bytes.data(), 1}, deliver);
        bytes.assign(188, 0xEE);  // the caller's buffer is reused
    }
    reorder.Flush(deliver);
    return handed;
}

std::vector<std::uint16_t> Range(std::uint16_t from, std::uint16_t to) {
    std::vector<std::uint16_t> out;
    for (std::uint16_t s = from; s != to; ++s) {
        out.push_back(s);
    }
    return out;
}

TEST(RtpReorder, HandsDatagramsOnInSequenceOrder) {
    struct Case {
        const char* name;
        std::vector<std::uint16_t> arrivals;
        Handed expected;
    };
    const Case cases[] = {
        {"in order", {7, 8, 9}, {{7, 0}, {8, 0}, {9, 0}}},
        {"a swap", {7, 9, 8, 10}, {{7, 0}, {8, 0}, {9, 0}, {10, 0}}},
        {"a swap across the wrap", {65534, 0, 65535, 1}, {{65534, 0}, {65535, 0}, {0, 0}, {1, 0}}},
        {"three backwards", {1, 4, 3, 2}, {{1, 0}, {2, 0}, {3, 0}, {4, 0}}},
        {"a gap at the end", {1, 3}, {{1, 0}, {3, 1}}},
        {"a jump restarts", {1, 2, 9000, 9001}, {{1, 0}, {2, 0}, {9000, 0}, {9001, 0}}},
        {"a step far back restarts",
         {5000, 5001, 10, 11},
         {{5000, 0}, {5001, 0}, {10, 0}, {11, 0}}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Reorder(c.arrivals), c.expected) << c.name;
    }
}

// A missing datagram is waited for while fewer than 16 wait; then it is given up, and when
// it comes after all it is dropped (its place has passed).
TEST(RtpReorder, GivesUpAMissingDatagramWhenSixteenWait) {
    std::vector<std::uint16_t> arrivals = {0};
    const std::vector<std::uint16_t> after = Range(2, 30);
    arrivals.insert(arrivals.end(), after.begin(), after.end());
    arrivals.push_back(1);  // too late
    Handed expected = {{0, 0}, {2, 1}};
    for (std::uint16_t s = 3; s < 30; ++s) {
        expected.emplace_back(s, 0);
    }
    EXPECT_EQ(Reorder(arrivals), expected);

    // Fifteen waiting are still held: the late one takes its place.
    arrivals = {0};
    const std::vector<std::uint16_t> fifteen = Range(2, 17);
    arrivals.insert(arrivals.end(), fifteen.begin(), fifteen.end());
    arrivals.push_back(1);
    expected = {{0, 0}};
    for (std::uint16_t s = 1; s < 17; ++s) {
        expected.emplace_back(s, 0);
    }
    EXPECT_EQ(Reorder(arrivals), expected);
}

}  // namespace
}  // namespace Quendle::detail
