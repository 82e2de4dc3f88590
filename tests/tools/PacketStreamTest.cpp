/*
 * Checks that a packet stream reader recovers the 188-byte packets of a recorded transport stream
 * when they are framed, damaged, cut short or absent. Each test builds a byte string from the
 * recording, runs it through Scan, which reads it back from a temporary file until no packet is
 * left, and compares the collected result with the packets cut directly from the recording. The
 * recording is loaded once and shared, and the tests need it to hold whole packets only, more than
 * 200 of them.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "PacketStream.h"
#include "TestSupport.h"

namespace Quendle::tool {
namespace {

const std::string& RealStream() {
    static const std::string stream =
        test::ReadWholeFile(std::filesystem::path(QUENDLE_TEST_DATA) / "ts" / "small.ts");
    return stream;
}

// Cuts at fixed offsets without looking at sync bytes, so the stream must start on a packet; a
// partial packet at the end is dropped.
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
        // The mask keeps prefix bytes at 0x3F or below, so they never equal the sync byte 0x47;
        // nor does the trailer's 0x11.
        stream.append(prefix, static_cast<char>(i & 0x3F));
        stream += packets[i];
        stream.append(trailer, '\x11');
    }
    return stream;
}

// What one pass over a stream gave. Each resync pair holds the offset where sync was lost and the
// one where it was found again; stride stays 0 if no packet came.
struct Scanned {
    std::vector<std::string> packets;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> resyncs;
    std::size_t stride = 0;
    std::size_t trailing = 0;
};

Scanned Scan(const std::string& bytes, std::size_t blockSize = 1 << 20) {
    // The deleter closes the temporary file, which then disappears. It is declared before the
    // reader, so it outlives it.
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::tmpfile(), &std::fclose);
    std::fwrite(bytes.data(), 1, bytes.size(), file.get());
    // Switching from writing to reading needs a reposition, and the reader has to start at the
    // first byte.
    std::rewind(file.get());
    Scanned scanned;
    PacketStream stream(
        file.get(),
        [&](std::uint64_t lost, std::uint64_t found) { scanned.resyncs.emplace_back(lost, found); },
        blockSize);
    while (const std::uint8_t* packet = stream.Next()) {
        // Copied out, so the result stays valid after the reader is gone.
        scanned.packets.emplace_back(reinterpret_cast<const char*>(packet), 188);
        scanned.stride = stream.Stride();
    }
    scanned.trailing = stream.TrailingBytes();
    EXPECT_EQ(stream.ReadError(), 0);
    return scanned;
}

TEST(PacketStream, FindsThePacketSizeFromTheSyncBytes) {
    const auto packets = Packets(RealStream());
    const struct {
        std::size_t prefix, trailer, stride;
    } cases[] = {{0, 0, 188}, {4, 0, 192}, {0, 16, 204}};
    for (const auto& c : cases) {
        // A block size of 1 and one of 1 MiB must give the same packets, wherever block boundaries
        // fall.
        for (const std::size_t blockSize : {std::size_t{1}, std::size_t{1} << 20}) {
            const Scanned scanned = Scan(Framed(packets, c.prefix, c.trailer), blockSize);
            EXPECT_EQ(scanned.stride, c.stride);
            EXPECT_TRUE(scanned.packets == packets) << "stride " << c.stride;
            EXPECT_TRUE(scanned.resyncs.empty()) << "stride " << c.stride;
            EXPECT_EQ(scanned.trailing, 0U) << "stride " << c.stride;
        }
    }
}

TEST(PacketStream, ResynchronisesAfterInsertedBytes) {
    auto packets = Packets(RealStream());
    std::string stream = RealStream();
    // Byte 18800, the start of packet 100. The 50 bytes put there hold no 0x47, so sync must be
    // lost at 18800 and found at 18850.
    constexpr std::size_t kAt = 100 * std::size_t{188};
    stream.insert(kAt, std::string(50, '\x5A'));
    const Scanned scanned = Scan(stream, 1);
    EXPECT_TRUE(scanned.packets == packets);
    ASSERT_EQ(scanned.resyncs.size(), 1U);
    EXPECT_EQ(scanned.resyncs[0], std::make_pair(std::uint64_t{kAt}, std::uint64_t{kAt + 50}));
}

TEST(PacketStream, ResynchronisesAfterLostBytes) {
    const auto packets = Packets(RealStream());
    std::string stream = RealStream();
    // The cut starts 20 bytes into the packet, so its sync byte survives and it still counts as a
    // packet, though its content is not compared. Packet 201 now starts 30 bytes early and must
    // still come out whole.
    stream.erase(std::size_t{200} * 188 + 20, 30);  // packet 200 loses 30 of its bytes
    const Scanned scanned = Scan(stream);
    ASSERT_EQ(scanned.packets.size(), packets.size());
    EXPECT_EQ(scanned.resyncs.size(), 1U);
    for (std::size_t i = 0; i < packets.size(); ++i) {
        if (i != 200) {
            EXPECT_EQ(scanned.packets[i], packets[i]) << "packet " << i;
        }
    }
}

TEST(PacketStream, SkipsBytesBeforeTheFirstPacketAndReportsAPartialOneAtTheEnd) {
    const auto packets = Packets(RealStream());
    // The junk opens with 0x47, so a lone sync byte must not pass for a packet start. The explicit
    // length 5 covers that byte and the four letters.
    const std::string stream =
        std::string("\x47junk", 5) + RealStream() + RealStream().substr(0, 100);
    const Scanned scanned = Scan(stream);
    EXPECT_TRUE(scanned.packets == packets);
    ASSERT_EQ(scanned.resyncs.size(), 1U);
    EXPECT_EQ(scanned.resyncs[0], std::make_pair(std::uint64_t{0}, std::uint64_t{5}));
    EXPECT_EQ(scanned.trailing, 100U);
}

TEST(PacketStream, ReadsShortAndEmptyStreams) {
    EXPECT_TRUE(Scan("").packets.empty());
    EXPECT_EQ(Scan(RealStream().substr(0, 188)).packets.size(), 1U);
    EXPECT_EQ(Scan(RealStream().substr(0, std::size_t{188} * 2)).packets.size(), 2U);
    // One byte short of a packet: nothing is returned and all 187 bytes count as trailing.
    const Scanned partial = Scan(RealStream().substr(0, 187));
    EXPECT_TRUE(partial.packets.empty());
    EXPECT_EQ(partial.trailing, 187U);
    // 5000 bytes without a sync byte must be reported as one loss, not as many.
    const Scanned noise = Scan(std::string(5000, '\x12'));
    EXPECT_TRUE(noise.packets.empty());
    EXPECT_EQ(noise.resyncs.size(), 1U);
}

}  // namespace
}  // namespace Quendle::tool
