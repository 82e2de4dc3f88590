// SPDX-License-Identifier: MIT
// The input layer: what an input is, decided however it is cut, and its packets handed on
// with their place, arrival and flow the same whatever the pieces.
#include <gtest/gtest.h>

#include <quendle/CCaptureCheck.h>
#include <quendle/PacketInput.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "TestSupport.h"

namespace Quendle {
namespace {

struct Seen {
    std::size_t flow;
    std::uint64_t position;
    bool hasArrival;
    std::int64_t arrivalNs;
    std::uint32_t packetsAfter;
    std::uint8_t pidLow;
    friend bool operator==(const Seen& a, const Seen& b) {
        return a.flow == b.flow && a.position == b.position && a.hasArrival == b.hasArrival &&
               a.arrivalNs == b.arrivalNs && a.packetsAfter == b.packetsAfter &&
               a.pidLow == b.pidLow;
    }
};

struct Recorder final : PacketSink {
    std::vector<Seen> packets;
    std::vector<std::size_t> flows;
    void OnPacket(const InputPacket& p) override {
        packets.push_back({p.flow, p.place.position, p.hasArrival, p.hasArrival ? p.arrival.ns : 0,
                           p.arrival.packetsAfter, p.bytes[2]});
    }
    void OnFlow(std::size_t flow) override { flows.push_back(flow); }
};

std::string Data(const char* folder, const char* name) {
    return test::ReadWholeFile(std::filesystem::path(QUENDLE_TEST_DATA) / folder / name);
}

// Feeds `bytes` in pieces of `piece` bytes.
Recorder Read(const std::string& bytes, std::size_t piece, InputFormat& format,
              std::size_t& flows) {
    Recorder sink;
    CPacketInput input(sink);
    const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
    for (std::size_t at = 0; at < bytes.size(); at += piece) {
        input.Feed(data + at, std::min(piece, bytes.size() - at));
    }
    input.Finish();
    format = input.Format();
    flows = input.FlowCount();
    return sink;
}

TEST(PacketInput, TellsACaptureFromAStreamHoweverTheInputIsCut) {
    const std::string capture = Data("capture", "loopback.pcap");
    const std::string stream = Data("ts", "cbr-pcr20.ts");
    InputFormat format = InputFormat::Unknown;
    std::size_t flows = 0;
    const Recorder whole = Read(capture, capture.size(), format, flows);
    EXPECT_EQ(format, InputFormat::Pcap);
    ASSERT_FALSE(whole.packets.empty());
    EXPECT_EQ(whole.flows.size(), 2U);  // the loopback capture: a raw and an RTP flow
    for (const std::size_t piece : {std::size_t{1}, std::size_t{3}, std::size_t{1000}}) {
        SCOPED_TRACE(piece);
        std::size_t pieceFlows = 0;
        const Recorder cut = Read(capture, piece, format, pieceFlows);
        EXPECT_EQ(format, InputFormat::Pcap);
        EXPECT_EQ(pieceFlows, flows);
        EXPECT_TRUE(cut.packets == whole.packets);
        EXPECT_TRUE(cut.packets.front().hasArrival);

        const Recorder ts = Read(stream, piece, format, pieceFlows);
        EXPECT_EQ(format, InputFormat::TransportStream);
        ASSERT_EQ(ts.packets.size(), stream.size() / 188);
        for (std::size_t i = 0; i < ts.packets.size(); ++i) {
            ASSERT_EQ(ts.packets[i].position, i * 188);
            ASSERT_EQ(ts.packets[i].flow, 0U);
            ASSERT_FALSE(ts.packets[i].hasArrival);
        }
    }
}

TEST(PacketInput, HandsOnAnM2tsPrefixAsTheArrivalOfItsPacket) {
    const std::string stream = Data("ts", "cbr-pcr20.ts");
    std::string m2ts;
    const std::uint32_t step = 27'000;  // 1 ms of the 27 MHz clock a packet
    for (std::size_t i = 0; i * 188 < stream.size(); ++i) {
        const auto stamp = static_cast<std::uint32_t>(i * step);
        for (const int shift : {24, 16, 8, 0}) {
            m2ts += static_cast<char>((stamp >> shift) & 0xFFU);
        }
        m2ts += stream.substr(i * 188, 188);
    }
    InputFormat format = InputFormat::Unknown;
    std::size_t flows = 0;
    const Recorder got = Read(m2ts, 7, format, flows);
    EXPECT_EQ(format, InputFormat::TransportStream);
    ASSERT_EQ(got.packets.size(), stream.size() / 188);
    for (std::size_t i = 1; i < got.packets.size(); ++i) {
        ASSERT_TRUE(got.packets[i].hasArrival) << i;
        ASSERT_EQ(got.packets[i].arrivalNs, static_cast<std::int64_t>(i) * 1'000'000) << i;
        ASSERT_EQ(got.packets[i].position, i * 192 + 4) << i;
    }
}

TEST(PacketInput, RefusesAStreamWhereOnlyACaptureIsRead) {
    const std::string stream = Data("ts", "cbr-pcr20.ts");
    CCaptureCheck check;
    check.Feed(reinterpret_cast<const std::uint8_t*>(stream.data()), stream.size());
    check.Finish();
    EXPECT_EQ(check.Error(), "not a pcap or pcapng capture");
    EXPECT_EQ(check.Packets(), 0U);
    EXPECT_EQ(DetectInput(reinterpret_cast<const std::uint8_t*>(stream.data()), 4),
              InputFormat::TransportStream);
    EXPECT_EQ(DetectInput(nullptr, 0), InputFormat::Unknown);
}

}  // namespace
}  // namespace Quendle
