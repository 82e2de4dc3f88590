// SPDX-License-Identifier: MIT
// Media payloads told apart by their layout, and RTP loss counted from sequence numbers
// against what a generator sent, lost, repeated and swapped.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <set>
#include <vector>

#include "transport/MediaPayloads.h"
#include "transport/RtpSequence.h"

namespace Quendle::detail {
namespace {

using test::Bytes;
using test::Rtp;
using test::RtpShape;
using test::TsPackets;

TEST(MediaPayload, RawTsAndRtpAreFoundByTheirLayoutAndAnythingElseIsNeither) {
    using Kind = MediaPayload::Kind;
    struct Case {
        const char* name;
        Bytes payload;
        Kind kind;
        std::size_t offset;
        std::size_t packets;
    };
    Bytes brokenSync = TsPackets(7);
    brokenSync[std::size_t{188} * 3] = 0x46;
    const Bytes seven = TsPackets(7);
    const Case cases[] = {
        {"raw, 7 packets", seven, Kind::RawTs, 0, 7},
        {"raw, 1 packet", TsPackets(1), Kind::RawTs, 0, 1},
        {"RTP", Rtp({}, 1, 5, seven), Kind::Rtp, 12, 7},
        {"RTP with 3 CSRCs", Rtp({2, 3, -1, 0}, 1, 5, seven), Kind::Rtp, 12 + 3 * 4, 7},
        {"RTP with an extension", Rtp({2, 0, 2, 0}, 1, 5, seven), Kind::Rtp, 12 + 4 + 2 * 4, 7},
        {"RTP with an empty extension", Rtp({2, 0, 0, 0}, 1, 5, seven), Kind::Rtp, 16, 7},
        {"RTP with CSRCs, extension, padding", Rtp({2, 1, 1, 9}, 1, 5, seven), Kind::Rtp,
         12 + 4 + 4 + 4, 7},
        {"a broken sync byte", brokenSync, Kind::None, 0, 0},
        {"raw, a packet short", Bytes(seven.begin(), seven.end() - 1), Kind::None, 0, 0},
        {"RTP version 1", Rtp({1, 0, -1, 0}, 1, 5, seven), Kind::None, 0, 0},
        {"RTP with no packets", Rtp({}, 1, 5, {}), Kind::None, 0, 0},
        {"RTP, padding past the start", Rtp({2, 0, -1, 200}, 1, 5, {}), Kind::None, 0, 0},
        {"RTP, extension past the end", Bytes{0x90, 33, 0, 1, 0, 0, 0, 0, 0, 0, 0, 5}, Kind::None,
         0, 0},
        {"empty", {}, Kind::None, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const MediaPayload got = ClassifyPayload(c.payload.data(), c.payload.size());
        EXPECT_EQ(got.kind, c.kind);
        EXPECT_EQ(got.offset, c.offset);
        EXPECT_EQ(got.packets, c.packets);
    }
    const Bytes rtp = Rtp({}, 0xBEEF, 0x01020304, seven);
    const MediaPayload got = ClassifyPayload(rtp.data(), rtp.size());
    EXPECT_EQ(got.sequence, 0xBEEF);
    EXPECT_EQ(got.ssrc, 0x01020304U);
}

TEST(RtpSequence, LossDuplicatesAndReorderingAcrossTheWrapAreCountedApart) {
    // 300 packets from 65400 on, across the wrap: three lost (one each side of it and one
    // at it), one sent twice in a row and one again five packets late, two pairs swapped
    // (one pair at the wrap).
    const std::uint16_t first = 65400;
    const std::set<std::uint16_t> lost = {65450, 0, 90};
    std::vector<std::uint16_t> sent;
    for (int i = 0; i < 300; ++i) {
        const auto n = static_cast<std::uint16_t>(first + i);
        if (lost.count(n) == 0) {
            sent.push_back(n);
        }
        if (n == 10) {
            sent.push_back(n);
        }
        if (n == 150) {
            sent.push_back(145);
        }
    }
    auto swap = [&](std::uint16_t a) {
        for (std::size_t i = 0; i + 1 < sent.size(); ++i) {
            if (sent[i] == a) {
                std::swap(sent[i], sent[i + 1]);
                return;
            }
        }
        FAIL() << a;
    };
    swap(65535);  // 65535 arrives after 1 (0 is lost)
    swap(50);

    RtpSequence sequence;
    std::vector<std::uint16_t> passed;
    for (const std::uint16_t n : sent) {
        if (sequence.Add(n)) {
            passed.push_back(n);
        }
    }
    EXPECT_EQ(sequence.Expected(), 300U);
    EXPECT_EQ(sequence.Received(), 297U);
    EXPECT_EQ(sequence.Lost(), 3);
    EXPECT_EQ(sequence.Duplicates(), 2U);
    EXPECT_EQ(sequence.Reordered(), 2U);
    EXPECT_EQ(passed.size(), 297U);  // the duplicates are not passed on
}

TEST(RtpSequence, ASourceThatStartsAgainBeginsANewRunAndAStrayNumberIsNoLoss) {
    RtpSequence sequence;
    for (int n = 0; n <= 1000; ++n) {
        sequence.Add(static_cast<std::uint16_t>(n));
    }
    sequence.Add(30000);  // one stray number, then the flow goes on
    for (int n = 1001; n < 1100; ++n) {
        sequence.Add(static_cast<std::uint16_t>(n));
    }
    EXPECT_EQ(sequence.Lost(), 0);
    EXPECT_EQ(sequence.Expected(), 1100U);
    for (int n = 40000; n < 40100; ++n) {  // the sender restarted at 40000
        sequence.Add(static_cast<std::uint16_t>(n));
    }
    EXPECT_EQ(sequence.Expected(), 1200U);
    EXPECT_EQ(sequence.Received(), 1200U);
    EXPECT_EQ(sequence.Lost(), 0);

    // A packet from before the first one seen cannot be placed: late, not received.
    RtpSequence late;
    late.Add(500);
    late.Add(501);
    EXPECT_FALSE(late.Add(450));
    EXPECT_EQ(late.Reordered(), 1U);
    EXPECT_EQ(late.Expected(), 2U);
    EXPECT_EQ(late.Received(), 2U);
}

}  // namespace
}  // namespace Quendle::detail

namespace Quendle::detail {
namespace {

TEST(RtpSequence, AStrayLateCopyIsADuplicateAndNoRestart) {
    // 0..299 in order, then 150 again (149 behind: beyond reordering), then 300..399.
    RtpSequence sequence;
    for (int n = 0; n < 300; ++n) {
        ASSERT_EQ(sequence.Take(static_cast<std::uint16_t>(n)).verdict, RtpVerdict::Next);
    }
    EXPECT_EQ(sequence.Take(150).verdict, RtpVerdict::Duplicate);
    for (int n = 300; n < 400; ++n) {
        const RtpSequence::Step step = sequence.Take(static_cast<std::uint16_t>(n));
        ASSERT_EQ(step.verdict, RtpVerdict::Next) << n;
        ASSERT_EQ(step.skipped, 0U) << n;
    }
    EXPECT_EQ(sequence.Expected(), 400U);
    EXPECT_EQ(sequence.Lost(), 0);
    EXPECT_EQ(sequence.Duplicates(), 1U);
    EXPECT_EQ(sequence.Reordered(), 0U);
}

TEST(RtpSequence, TellsEachKindOfStepAndKeepsAFirstPacketOnProbation) {
    struct Case {
        const char* name;
        std::vector<std::uint16_t> sent;
        std::vector<RtpVerdict> verdicts;
        std::int64_t lost;
    };
    using V = RtpVerdict;
    const Case cases[] = {
        {"a gap of two, then one of them late",
         {10, 11, 14, 12},
         {V::Next, V::Next, V::Next, V::Late},
         1},
        {"before the first packet", {500, 501, 450}, {V::Next, V::Next, V::TooLate}, 0},
        // A first packet far from the second is taken for a stray start: the count starts
        // again at the second, and the lone first stays a run of its own.
        {"a first packet alone", {9000, 20, 21, 22}, {V::Next, V::Restart, V::Next, V::Next}, 0},
        {"a jump confirmed by the next",
         {1, 2, 3, 30000, 30001},
         {V::Next, V::Next, V::Next, V::Stray, V::Restart},
         0},
        {"a lone stray number",
         {1, 2, 3, 30000, 4},
         {V::Next, V::Next, V::Next, V::Stray, V::Next},
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RtpSequence sequence;
        std::vector<RtpVerdict> got;
        for (const std::uint16_t n : c.sent) {
            got.push_back(sequence.Take(n).verdict);
        }
        EXPECT_EQ(got, c.verdicts);
        EXPECT_EQ(sequence.Lost(), c.lost);
    }
}

}  // namespace
}  // namespace Quendle::detail
