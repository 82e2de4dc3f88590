// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>

#include "caption/ByteMask.h"

namespace Quendle::detail {
namespace {

std::uint64_t Expected(const char* block, char byte) {
    std::uint64_t mask = 0;
    for (std::size_t i = 0; i < kMaskBlockSize; ++i) {
        mask |= std::uint64_t{block[i] == byte} << i;
    }
    return mask;
}

// Bytes next to the one looked for, and with the high bit set, are where a word-wide
// comparison could carry or borrow into its neighbour.
TEST(ByteMask, MarksExactlyTheMatchingBytes) {
    const char alphabet[] = {'\n', '\x0B', '\x09', '\x8A', '\xFF', '\0', '\x80', 'a', '\r'};
    std::mt19937 random(3);
    std::string block(kMaskBlockSize, '\0');
    for (int round = 0; round < 5000; ++round) {
        for (char& c : block) {
            c = alphabet[random() % sizeof alphabet];
        }
        for (const char byte : {'\n', '\0', '\xFF'}) {
            EXPECT_EQ(ByteMask(block.data(), byte), Expected(block.data(), byte)) << round;
            EXPECT_EQ(ByteMaskPortable(block.data(), byte), Expected(block.data(), byte)) << round;
        }
    }
    const std::string full(kMaskBlockSize, '\n');
    EXPECT_EQ(ByteMask(full.data(), '\n'), ~std::uint64_t{0});
    EXPECT_EQ(ByteMaskPortable(full.data(), '\n'), ~std::uint64_t{0});
    EXPECT_EQ(ByteMaskPortable(full.data(), 'x'), 0U);
}

}  // namespace
}  // namespace Quendle::detail
