// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <quendle/CStreamCheck.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace Quendle {
namespace {

// A payload-only packet of PID 0x44 with continuity_counter `counter`, its payload the byte
// `fill` throughout.
std::string CountedPacket(unsigned counter, char fill = '\x11') {
    std::string packet(188, fill);
    packet[0] = '\x47';
    packet[1] = '\x00';
    packet[2] = '\x44';
    packet[3] = static_cast<char>(0x10 | (counter & 0x0F));
    return packet;
}

enum class Feeding { Whole, InPieces, PacketByPacket };

// The continuity errors of the whole check of `stream`, fed as `feeding` says (pieces of
// `piece` bytes).
std::uint64_t ContinuityErrors(const std::string& stream, Feeding feeding, std::size_t piece) {
    CStreamCheck check;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(stream.data());
    if (feeding == Feeding::PacketByPacket) {
        for (std::size_t at = 0; at + 188 <= stream.size(); at += 188) {
            check.FeedPacket(bytes + at, PacketPlace{at, 188, false, false});
        }
    } else {
        const std::size_t size = feeding == Feeding::Whole ? stream.size() : piece;
        // Each piece in a buffer of its own, overwritten once fed (and kept, so that its
        // memory is not reused): nothing may be read from it later.
        std::vector<std::vector<std::uint8_t>> pieces;
        for (std::size_t at = 0; at < stream.size(); at += size) {
            std::vector<std::uint8_t>& own =
                pieces.emplace_back(bytes + at, bytes + std::min(stream.size(), at + size));
            check.Feed(own.data(), own.size());
            std::fill(own.begin(), own.end(), std::uint8_t{0});
        }
    }
    check.Finish();
    return check.Result()
        .indicators[static_cast<std::size_t>(StreamIndicator::ContinuityCount)]
        .errors;
}

// A repeated counter is a copy, no error, only when the packet repeats every byte of the
// one before; the check keeps that one by its address while the piece it came in lasts and
// copies it before the piece goes, so the verdict must not depend on how the stream was fed.
TEST(StreamCheck, JudgesACopyByItsBytesHoweverTheStreamIsFed) {
    const struct {
        const char* name;
        std::vector<std::string> packets;
        std::uint64_t errors;
    } cases[] = {
        {"in order", {CountedPacket(3), CountedPacket(4), CountedPacket(5)}, 0},
        {"a copy of every byte", {CountedPacket(3), CountedPacket(3), CountedPacket(4)}, 0},
        {"the same counter, other payload",
         {CountedPacket(3), CountedPacket(3, '\x22'), CountedPacket(4)},
         1},
        {"a copy, then a packet lost",
         {CountedPacket(3), CountedPacket(3), CountedPacket(5), CountedPacket(6)},
         1},
        {"a third copy", {CountedPacket(3), CountedPacket(3), CountedPacket(3)}, 1},
    };
    for (const auto& c : cases) {
        std::string stream;
        // Other packets first, beyond the 64 KiB in which the splitter looks for the first
        // packet (read from its own copy), so that the packets of the cases are read where
        // they lie in the pieces.
        for (unsigned i = 0; i < 400; ++i) {
            std::string other = CountedPacket(i);
            other[2] = '\x45';
            stream += other;
        }
        for (const std::string& packet : c.packets) {
            stream += packet;
        }
        EXPECT_EQ(ContinuityErrors(stream, Feeding::Whole, 0), c.errors) << c.name;
        EXPECT_EQ(ContinuityErrors(stream, Feeding::PacketByPacket, 0), c.errors) << c.name;
        for (const std::size_t piece : {std::size_t{1}, std::size_t{100}, std::size_t{188},
                                        std::size_t{376}, std::size_t{1000}, std::size_t{4096}}) {
            EXPECT_EQ(ContinuityErrors(stream, Feeding::InPieces, piece), c.errors)
                << c.name << ", pieces of " << piece;
        }
    }
}

}  // namespace
}  // namespace Quendle
