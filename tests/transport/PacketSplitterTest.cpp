// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <quendle/CPacketSplitter.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "TestSupport.h"

namespace Quendle {
namespace {

// The static local is filled on the first call, so the file is read once and every test shares the
// same string. It is handed out as a const reference; a test that wants damaged data has to change
// a copy.
const std::string& RealStream() {
    static const std::string stream =
        test::ReadWholeFile(std::filesystem::path(QUENDLE_TEST_DATA) / "ts" / "small.ts");
    return stream;
}

// Cuts at fixed 188-byte steps from offset 0 without looking at sync bytes, which makes it the
// yardstick the splitter's output is compared with. A tail shorter than 188 bytes is dropped. The
// bound is written as a sum because `stream.size() - 188` would wrap round for a shorter stream.
std::vector<std::string> Packets(const std::string& stream) {
    std::vector<std::string> packets;
    for (std::size_t at = 0; at + 188 <= stream.size(); at += 188) {
        packets.push_back(stream.substr(at, 188));
    }
    return packets;
}

// The same packets with a 4-byte prefix before each, or a 16-byte trailer after each.
std::string Framed(const std::vector<std::string>& packets, std::size_t prefix,
                   std::size_t trailer) {
    std::string stream;
    for (std::size_t i = 0; i < packets.size(); ++i) {
        // The mask keeps prefix bytes at 0x3F or below, so none can equal the sync byte 0x47 and
        // pose as a packet start; packet 65, for example, gets the byte 0x01. The trailer byte
        // 0x11 is no sync byte either.
        stream.append(prefix, static_cast<char>(i & 0x3F));
        stream += packets[i];
        stream.append(trailer, '\x11');
    }
    return stream;
}

// The full outcome of one scan, compared as a whole through `operator==`, so that two ways of
// cutting a stream can be checked in one expectation.
struct Scanned {
    std::vector<std::string> packets;
    // Each pair holds the offset where sync was lost, then the offset where it was found again.
    std::vector<std::pair<std::uint64_t, std::uint64_t>> resyncs;
    // Stays 0 when no packet was handed out.
    std::size_t stride = 0;
    std::size_t trailing = 0;
};

bool operator==(const Scanned& a, const Scanned& b) {
    return a.packets == b.packets && a.resyncs == b.resyncs && a.stride == b.stride &&
           a.trailing == b.trailing;
}

// Feeds the stream in pieces of `pieceSize` bytes (0: pieces of random sizes up to 700),
// each piece a copy of its own that is overwritten once drained, so that a packet handed
// out of a piece that is no longer valid shows.
Scanned Scan(const std::string& bytes, std::size_t pieceSize = 1 << 20, unsigned seed = 1) {
    Scanned scanned;
    // The callback writes into `scanned`, which is declared first and therefore outlives the
    // splitter.
    CPacketSplitter splitter([&](std::uint64_t lost, std::uint64_t found) {
        scanned.resyncs.emplace_back(lost, found);
    });
    // Must run after every `Feed`, because the splitter throws when it gets a new piece before the
    // previous one is split. The 188 bytes are copied at once, since the pointer may lead into
    // `piece`, which is overwritten next.
    const auto drain = [&] {
        while (const std::uint8_t* packet = splitter.Next()) {
            scanned.packets.emplace_back(reinterpret_cast<const char*>(packet), 188);
            scanned.stride = splitter.Stride();
        }
    };
    std::mt19937 random(seed);
    std::vector<std::uint8_t> piece;
    // There is no step in the loop header because `at` grows by the size drawn. A random size of 0
    // feeds an empty piece and leaves `at` where it was, so the loop simply draws again.
    for (std::size_t at = 0; at < bytes.size();) {
        const std::size_t size =
            std::min(bytes.size() - at,
                     pieceSize != 0 ? pieceSize
                                    : std::uniform_int_distribution<std::size_t>(0, 700)(random));
        piece.assign(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                     bytes.begin() + static_cast<std::ptrdiff_t>(at + size));
        splitter.Feed(piece.data(), piece.size());
        drain();
        std::fill(piece.begin(), piece.end(), std::uint8_t{0xEE});
        at += size;
    }
    // `Next` can still have packets to give after the end is announced, hence the second drain.
    // The trailing count is read only after that.
    splitter.Finish();
    drain();
    scanned.trailing = splitter.TrailingBytes();
    // Checked in every scan, whatever the test: the splitter's own count must equal the number of
    // packets it really handed out.
    EXPECT_EQ(splitter.Packets(), scanned.packets.size());
    return scanned;
}

// The strides are 188, 4 + 188 = 192 and 188 + 16 = 204. Comparing with the bare packets shows
// that neither prefix nor trailer ends up in what `Next` returns, and zero trailing bytes shows
// that the last trailer is not taken for a partial packet.
TEST(PacketSplitter, FindsThePacketSizeFromTheSyncBytes) {
    const auto packets = Packets(RealStream());
    const struct {
        std::size_t prefix, trailer, stride;
    } cases[] = {{0, 0, 188}, {4, 0, 192}, {0, 16, 204}};
    for (const auto& c : cases) {
        // With pieces of one byte each packet has to be put together from 188 calls of `Feed`;
        // with 1 MiB many packets lie within a single piece.
        for (const std::size_t blockSize : {std::size_t{1}, std::size_t{1} << 20}) {
            const Scanned scanned = Scan(Framed(packets, c.prefix, c.trailer), blockSize);
            EXPECT_EQ(scanned.stride, c.stride);
            EXPECT_TRUE(scanned.packets == packets) << "stride " << c.stride;
            EXPECT_TRUE(scanned.resyncs.empty()) << "stride " << c.stride;
            EXPECT_EQ(scanned.trailing, 0U) << "stride " << c.stride;
        }
    }
}

TEST(PacketSplitter, ResynchronisesAfterInsertedBytes) {
    auto packets = Packets(RealStream());
    std::string stream = RealStream();
    // Offset 18800 is the exact start of packet 100, so the 50 bytes fall between two packets and
    // damage neither. Every packet must therefore come out unchanged, with one resync from 18800
    // to 18850.
    constexpr std::size_t kAt = 100 * std::size_t{188};
    stream.insert(kAt, std::string(50, '\x5A'));
    const Scanned scanned = Scan(stream, 1);
    EXPECT_TRUE(scanned.packets == packets);
    ASSERT_EQ(scanned.resyncs.size(), 1U);
    EXPECT_EQ(scanned.resyncs[0], std::make_pair(std::uint64_t{kAt}, std::uint64_t{kAt + 50}));
}

TEST(PacketSplitter, ResynchronisesAfterLostBytes) {
    const auto packets = Packets(RealStream());
    std::string stream = RealStream();
    stream.erase(std::size_t{200} * 188 + 20, 30);  // packet 200 loses 30 of its bytes
    const Scanned scanned = Scan(stream);
    // Packet 200 keeps only 158 bytes but is still handed out, so the count stays the same and
    // later indexes still match. Its contents can't match, which is why the loop leaves it out.
    // The assertion also guards the indexing below.
    ASSERT_EQ(scanned.packets.size(), packets.size());
    EXPECT_EQ(scanned.resyncs.size(), 1U);
    for (std::size_t i = 0; i < packets.size(); ++i) {
        if (i != 200) {
            EXPECT_EQ(scanned.packets[i], packets[i]) << "packet " << i;
        }
    }
}

TEST(PacketSplitter, SkipsBytesBeforeTheFirstPacketAndReportsAPartialOneAtTheEnd) {
    const auto packets = Packets(RealStream());
    // The junk begins with a sync byte, so a single 0x47 at offset 0 must not be enough to start a
    // packet there. The 100 bytes at the end do begin with a real sync byte, yet must be counted
    // as trailing and not handed out.
    const std::string stream =
        std::string("\x47junk", 5) + RealStream() + RealStream().substr(0, 100);
    const Scanned scanned = Scan(stream);
    EXPECT_TRUE(scanned.packets == packets);
    ASSERT_EQ(scanned.resyncs.size(), 1U);
    EXPECT_EQ(scanned.resyncs[0], std::make_pair(std::uint64_t{0}, std::uint64_t{5}));
    EXPECT_EQ(scanned.trailing, 100U);
}

// One or two packets must come out even though no later sync byte can confirm them, while 187
// bytes are one short of a packet and count as trailing. Pure noise is reported through the
// callback exactly once, although no packet is ever found in it.
TEST(PacketSplitter, ReadsShortAndEmptyStreams) {
    EXPECT_TRUE(Scan("").packets.empty());
    EXPECT_EQ(Scan(RealStream().substr(0, 188)).packets.size(), 1U);
    EXPECT_EQ(Scan(RealStream().substr(0, std::size_t{188} * 2)).packets.size(), 2U);
    const Scanned partial = Scan(RealStream().substr(0, 187));
    EXPECT_TRUE(partial.packets.empty());
    EXPECT_EQ(partial.trailing, 187U);
    const Scanned noise = Scan(std::string(5000, '\x12'));
    EXPECT_TRUE(noise.packets.empty());
    EXPECT_EQ(noise.resyncs.size(), 1U);
}

// Every way of cutting a damaged stream gives what one whole piece gives.
TEST(PacketSplitter, GivesTheSamePacketsHoweverTheStreamIsCut) {
    const auto packets = Packets(RealStream());
    std::string damaged = Framed(packets, 4, 0);
    // The edits build on each other, so their order matters. The first starts 3 bytes into packet
    // 50, after its 4-byte prefix and sync byte, and moves all that follows 30 bytes forward. The
    // insertion at 23040 therefore falls 30 bytes into the frame of packet 120, which now starts
    // at 23010. The final cut leaves 88 bytes of the last packet.
    damaged.erase(std::size_t{50} * 192 + 7, 30);            // a packet loses bytes
    damaged.insert(std::size_t{120} * 192, "\x47\x47junk");  // noise with sync bytes in it
    damaged.resize(damaged.size() - 100);                    // the last packet is cut short
    const Scanned whole = Scan(damaged);
    // One resync for the lost bytes and one for the inserted ones; the short last packet adds
    // none.
    EXPECT_EQ(whole.resyncs.size(), 2U);
    EXPECT_EQ(whole.stride, 192U);
    // Sizes just below, at and just above 188 make the piece borders drift slowly through the
    // packets.
    for (const std::size_t pieceSize : {1U, 187U, 188U, 189U, 1004U, 1005U}) {
        EXPECT_TRUE(Scan(damaged, pieceSize) == whole) << "pieces of " << pieceSize;
    }
    // A piece size of 0 asks `Scan` for random sizes, and the seed in the message lets a failing
    // cut be repeated.
    for (unsigned seed = 1; seed <= 20; ++seed) {
        EXPECT_TRUE(Scan(damaged, 0, seed) == whole) << "random pieces, seed " << seed;
    }
}

// What the splitter says of each packet it hands out, and what it met on the way.
struct Found {
    // This vector and the next two run in parallel: entry i of each speaks of the i-th packet
    // handed out.
    std::vector<std::uint64_t> positions;
    std::vector<bool> damaged;
    std::vector<bool> afterGap;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> resyncs;
    CPacketSplitter::Counts counts;
};

// Feeds everything as one piece and ends the stream before the first `Next`, which the splitter
// allows. `Position`, `Damaged` and `AfterGap` speak of the packet `Next` has just returned, so
// they are read inside the loop.
Found Find(const std::string& bytes) {
    Found found;
    CPacketSplitter splitter(
        [&](std::uint64_t lost, std::uint64_t again) { found.resyncs.emplace_back(lost, again); });
    splitter.Feed(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    splitter.Finish();
    while (splitter.Next() != nullptr) {
        found.positions.push_back(splitter.Position());
        found.damaged.push_back(splitter.Damaged());
        found.afterGap.push_back(splitter.AfterGap());
    }
    found.counts = splitter.Totals();
    return found;
}

// Takes the stream by value, so the shared one stays intact. Bytes are overwritten, not removed,
// so all offsets stay as they were. Each index must name a packet inside the stream.
std::string WithoutSyncBytes(std::string stream, std::initializer_list<std::size_t> packets) {
    for (const std::size_t packet : packets) {
        stream[packet * 188] = '\x00';
    }
    return stream;
}

// One wrong sync byte damages that packet only; sync is held, every position stays right.
// The prefix before each 192-byte packet is its own, wherever the pieces cut the stream,
// across bytes skipped and after sync was found again.
TEST(PacketSplitter, GivesEachPacketItsOwnPrefix) {
    const std::vector<std::string> packets = Packets(RealStream());
    std::string stream;
    for (std::size_t i = 0; i < 300; ++i) {
        // The step of 977 gives each packet a different value, so a prefix taken from a neighbour
        // shows. The first step already carries into the top byte: 0x3FFFFF00 becomes 0x400002D1.
        const std::uint32_t stamp = 0x3FFFFF00U + static_cast<std::uint32_t>(i) * 977;
        // Written with the highest byte first, so packet 0 gets 3F FF FF 00, and `Prefix` has to
        // put the bytes together in that order.
        for (const int shift : {24, 16, 8, 0}) {
            stream += static_cast<char>((stamp >> shift) & 0xFFU);
        }
        stream += packets[i % packets.size()];
        // These 26 bytes stand before the prefix of packet 151, which can then no longer be found
        // by counting 192 bytes on from packet 150.
        if (i == 150) {
            stream += "junk bytes between packets";
        }
    }
    // With pieces of one byte the four prefix bytes arrive in four different calls; 191 and 193
    // let the border wander through prefix and packet.
    for (const std::size_t piece : {std::size_t{1}, std::size_t{191}, std::size_t{192},
                                    std::size_t{193}, std::size_t{4096}, stream.size()}) {
        CPacketSplitter splitter;
        std::vector<std::uint32_t> prefixes;
        const auto drain = [&] {
            while (splitter.Next() != nullptr) {
                const std::optional<std::uint32_t> prefix = splitter.Prefix();
                // A failed assertion here leaves the lambda only, not the test.
                ASSERT_TRUE(prefix.has_value());
                prefixes.push_back(*prefix);
            }
        };
        for (std::size_t at = 0; at < stream.size(); at += piece) {
            splitter.Feed(reinterpret_cast<const std::uint8_t*>(stream.data()) + at,
                          std::min(piece, stream.size() - at));
            drain();
        }
        splitter.Finish();
        drain();
        ASSERT_EQ(prefixes.size(), 300U) << "pieces of " << piece;
        for (std::size_t i = 0; i < prefixes.size(); ++i) {
            EXPECT_EQ(prefixes[i], 0x3FFFFF00U + static_cast<std::uint32_t>(i) * 977)
                << "packet " << i << ", pieces of " << piece;
        }
    }
}

TEST(PacketSplitter, HoldsSyncThroughOneWrongSyncByte) {
    // Packet 100 is still handed out at its place and marked damaged, so the number of packets
    // doesn't change and none counts as following a gap.
    const Found found = Find(WithoutSyncBytes(RealStream(), {100}));
    ASSERT_EQ(found.positions.size(), RealStream().size() / 188);
    for (std::size_t i = 0; i < found.positions.size(); ++i) {
        EXPECT_EQ(found.positions[i], i * 188) << i;
        EXPECT_EQ(found.damaged[i], i == 100) << i;
        EXPECT_FALSE(found.afterGap[i]) << i;
    }
    EXPECT_EQ(found.counts.syncByteErrors, 1U);
    EXPECT_EQ(found.counts.syncLosses, 0U);
    EXPECT_EQ(found.counts.damagedPackets, 1U);
    EXPECT_EQ(found.counts.skippedBytes, 0U);
    EXPECT_TRUE(found.resyncs.empty());
}

// Two wrong sync bytes in a row lose sync; it is found again at the first of five sync bytes
// in a row, so four sound packets followed by a wrong sync byte are passed over too.
TEST(PacketSplitter, LosesSyncAfterTwoWrongSyncBytesAndFindsItAfterFive) {
    const Found lost = Find(WithoutSyncBytes(RealStream(), {100, 101}));
    EXPECT_EQ(lost.counts.syncLosses, 1U);
    EXPECT_EQ(lost.counts.syncByteErrors, 2U);
    ASSERT_EQ(lost.resyncs.size(), 1U);
    // Sync is lost at 18800, the first of the two wrong bytes, and found at 19176. Packets 100 and
    // 101 are not handed out, and their 376 bytes are counted as skipped.
    EXPECT_EQ(lost.resyncs[0], std::make_pair(std::uint64_t{100} * 188, std::uint64_t{102} * 188));
    EXPECT_EQ(lost.counts.skippedBytes, 2U * 188);
    const auto next = std::find(lost.positions.begin(), lost.positions.end(), 102U * 188);
    ASSERT_NE(next, lost.positions.end());
    const auto index = static_cast<std::size_t>(next - lost.positions.begin());
    EXPECT_TRUE(lost.damaged[index - 1]);  // the packet before the loss may have been cut
    EXPECT_TRUE(lost.afterGap[index]);

    // Packets 102 to 105 give only four sync bytes in a row before the wrong one at 106, so the
    // search starts afresh and ends at 107. Sync was never regained in between, so this is still a
    // single loss.
    const Found late = Find(WithoutSyncBytes(RealStream(), {100, 101, 106}));
    ASSERT_EQ(late.resyncs.size(), 1U);
    EXPECT_EQ(late.resyncs[0].second, 107U * 188);
    EXPECT_EQ(late.counts.syncLosses, 1U);
}

// A packet cut short is damaged; sync is lost at its start, before the place where packets
// are found again, and the packets after it keep their real offsets.
TEST(PacketSplitter, NamesWhereSyncWasLostBeforeWhereItWasFound) {
    std::string stream = RealStream();
    stream.erase(std::size_t{200} * 188 + 20, 30);
    const Found found = Find(stream);
    ASSERT_EQ(found.resyncs.size(), 1U);
    // Lost at 37600 and found at 37758. The 158 bytes between are what is left of packet 200,
    // which is handed out as damaged, so none of them count as skipped.
    EXPECT_EQ(found.resyncs[0],
              std::make_pair(std::uint64_t{200} * 188, std::uint64_t{201} * 188 - 30));
    EXPECT_LT(found.resyncs[0].first, found.resyncs[0].second);
    EXPECT_TRUE(found.damaged[200]);
    EXPECT_EQ(found.positions[201], 201U * 188 - 30);
    EXPECT_TRUE(found.afterGap[201]);
    EXPECT_EQ(found.counts.skippedBytes, 0U);
    EXPECT_EQ(found.counts.damagedPackets, 1U);
}

// Damage in the first packets does not cost the sound packets before it.
TEST(PacketSplitter, KeepsTheSoundPacketsBeforeEarlyDamage) {
    // The cut comes after the packet's own sync byte. With 4, five sync bytes still stand in line
    // from offset 0; with 3, only four do, because packet 4 now starts at 732 and not at 752. The
    // sound packets must come out either way.
    for (const std::size_t cut : {3U, 4U}) {
        std::string stream = RealStream();
        stream.erase(cut * 188 + 50, 20);
        const Found found = Find(stream);
        ASSERT_GT(found.positions.size(), cut + 1);
        for (std::size_t i = 0; i < cut; ++i) {
            EXPECT_EQ(found.positions[i], i * 188) << "cut in packet " << cut;
            EXPECT_FALSE(found.damaged[i]) << "cut in packet " << cut;
        }
        EXPECT_TRUE(found.damaged[cut]);
        EXPECT_EQ(found.positions[cut + 1], (cut + 1) * 188 - 20);
        EXPECT_TRUE(found.resyncs.size() == 1 && found.resyncs[0].first == cut * 188);
    }
}

TEST(PacketSplitter, RefusesBytesBeforeThePreviousPieceIsSplitOrAfterTheEnd) {
    const std::string& stream = RealStream();
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(stream.data());
    CPacketSplitter splitter;
    splitter.Feed(bytes, stream.size());
    // The refused call must leave the first piece in place, because the loop below goes on to
    // drain it.
    EXPECT_THROW(splitter.Feed(bytes, stream.size()), std::logic_error);
    while (splitter.Next() != nullptr) {
    }
    splitter.Finish();
    EXPECT_THROW(splitter.Feed(bytes, 1), std::logic_error);
    // `std::invalid_argument` derives from `std::logic_error`, so this check is narrower than the
    // two above.
    EXPECT_THROW(CPacketSplitter().Feed(nullptr, 1), std::invalid_argument);
}

}  // namespace
}  // namespace Quendle
