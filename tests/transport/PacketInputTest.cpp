// SPDX-License-Identifier: MIT
// The input layer: what an input is, decided however it is cut, and its packets handed on
// with their place, arrival and flow the same whatever the pieces.
#include <gtest/gtest.h>

#include <quendle/CCaptureCheck.h>
#include <quendle/PacketInput.h>

#include <algorithm>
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
    std::uint32_t sum;  // of all its bytes (FNV-1a)
    friend bool operator==(const Seen& a, const Seen& b) {
        return a.flow == b.flow && a.position == b.position && a.hasArrival == b.hasArrival &&
               a.arrivalNs == b.arrivalNs && a.packetsAfter == b.packetsAfter &&
               a.pidLow == b.pidLow && a.sum == b.sum;
    }
};

std::uint32_t Sum(const std::uint8_t* bytes) {
    std::uint32_t h = 2166136261U;
    for (std::size_t i = 0; i < 188; ++i) {
        h = (h ^ bytes[i]) * 16777619U;
    }
    return h;
}

struct Recorder final : PacketSink {
    std::vector<Seen> packets;
    std::vector<std::size_t> flows;
    void OnPacket(const InputPacket& p) override {
        packets.push_back({p.flow, p.place.position, p.hasArrival, p.hasArrival ? p.arrival.ns : 0,
                           p.arrival.packetsAfter, p.bytes[2], Sum(p.bytes)});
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

void PutLittle(std::string& out, std::uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) {
        out += static_cast<char>((value >> (8 * i)) & 0xFFU);
    }
}

// A pcap capture (little-endian, nanoseconds) written again as pcapng: a section, one
// interface of its link type stamping in ns, an enhanced packet block for each record.
std::string AsPcapng(const std::string& pcap) {
    const auto word = [&](std::size_t at) {
        std::uint32_t v = 0;
        for (int i = 3; i >= 0; --i) {
            v = (v << 8) | static_cast<std::uint8_t>(pcap[at + static_cast<std::size_t>(i)]);
        }
        return v;
    };
    std::string out;
    PutLittle(out, 0x0A0D0D0A, 4);
    PutLittle(out, 28, 4);
    PutLittle(out, 0x1A2B3C4D, 4);
    PutLittle(out, 1, 2);
    PutLittle(out, 0, 2);
    PutLittle(out, ~std::uint64_t{0}, 8);
    PutLittle(out, 28, 4);
    PutLittle(out, 1, 4);
    PutLittle(out, 32, 4);
    PutLittle(out, word(20), 2);
    PutLittle(out, 0, 2);
    PutLittle(out, 65535, 4);
    PutLittle(out, 9, 2);  // if_tsresol: 10^-9 s
    PutLittle(out, 1, 2);
    PutLittle(out, 9, 4);
    PutLittle(out, 0, 4);  // the end of the options
    PutLittle(out, 32, 4);
    for (std::size_t at = 24; at + 16 <= pcap.size();) {
        const std::uint64_t ns = std::uint64_t{word(at)} * 1'000'000'000 + word(at + 4);
        const std::uint32_t captured = word(at + 8);
        const std::size_t padded = (captured + 3U) & ~std::size_t{3};
        const auto length = static_cast<std::uint32_t>(32 + padded);
        PutLittle(out, 6, 4);
        PutLittle(out, length, 4);
        PutLittle(out, 0, 4);
        PutLittle(out, ns >> 32, 4);
        PutLittle(out, ns & 0xFFFFFFFFU, 4);
        PutLittle(out, captured, 4);
        PutLittle(out, word(at + 12), 4);
        out += pcap.substr(at + 16, captured);
        out.append(padded - captured, '\0');
        PutLittle(out, length, 4);
        at += 16 + captured;
    }
    return out;
}

// The capture is read where it lies, only the records that a piece's ends cut held over:
// the same packets, bytes and arrivals whatever the pieces, pcap and pcapng alike.
TEST(PacketInput, ReadsACaptureCutAnywhereAsAWhole) {
    const std::string pcap = Data("capture", "loopback.pcap");
    ASSERT_EQ(static_cast<std::uint8_t>(pcap[0]), 0x4D);  // little-endian, nanoseconds
    InputFormat pcapFormat = InputFormat::Unknown;
    std::size_t pcapFlows = 0;
    const Recorder asPcap = Read(pcap, pcap.size(), pcapFormat, pcapFlows);
    for (const std::string& capture : {pcap, AsPcapng(pcap)}) {
        InputFormat format = InputFormat::Unknown;
        std::size_t flows = 0;
        const Recorder whole = Read(capture, capture.size(), format, flows);
        ASSERT_GT(whole.packets.size(), 1000U);
        EXPECT_TRUE(whole.packets == asPcap.packets);
        EXPECT_EQ(flows, pcapFlows);
        const InputFormat expected = capture == pcap ? InputFormat::Pcap : InputFormat::Pcapng;
        EXPECT_EQ(format, expected);
        for (const std::size_t piece :
             {std::size_t{2}, std::size_t{5}, std::size_t{12}, std::size_t{16}, std::size_t{17},
              std::size_t{24}, std::size_t{25}, std::size_t{28}, std::size_t{1357},
              std::size_t{1358}, std::size_t{4096}, std::size_t{65536}}) {
            SCOPED_TRACE(piece);
            std::size_t pieceFlows = 0;
            const Recorder cut = Read(capture, piece, format, pieceFlows);
            EXPECT_EQ(format, expected);
            EXPECT_EQ(pieceFlows, flows);
            EXPECT_TRUE(cut.packets == whole.packets);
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
    // Small pieces, read from the splitter's own copy, and large ones, whose packets in sync
    // are handed on straight from the piece: the prefix of a packet at a piece's start lies
    // in the piece before.
    for (const std::size_t piece : {std::size_t{7}, std::size_t{100'003}, m2ts.size()}) {
        SCOPED_TRACE(piece);
        InputFormat format = InputFormat::Unknown;
        std::size_t flows = 0;
        const Recorder got = Read(m2ts, piece, format, flows);
        EXPECT_EQ(format, InputFormat::TransportStream);
        ASSERT_EQ(got.packets.size(), stream.size() / 188);
        for (std::size_t i = 1; i < got.packets.size(); ++i) {
            ASSERT_TRUE(got.packets[i].hasArrival) << i;
            ASSERT_EQ(got.packets[i].arrivalNs, static_cast<std::int64_t>(i) * 1'000'000) << i;
            ASSERT_EQ(got.packets[i].position, i * 192 + 4) << i;
            ASSERT_EQ(got.packets[i].sum,
                      Sum(reinterpret_cast<const std::uint8_t*>(stream.data() + i * 188)))
                << i;
        }
    }
}

// Packets, places, damage and sync trouble of a damaged stream, handed on the same whether
// the stream comes in one piece or in pieces of any size.
TEST(PacketInput, HandsOnADamagedStreamAlikeHoweverItIsCut) {
    struct Troubled final : PacketSink {
        std::vector<std::uint64_t> positions;
        std::vector<bool> damaged;
        std::vector<bool> afterGap;
        std::vector<std::uint32_t> sums;
        std::vector<std::uint64_t> syncAt;
        void OnPacket(const InputPacket& p) override {
            positions.push_back(p.place.position);
            damaged.push_back(p.place.damaged);
            afterGap.push_back(p.place.afterGap);
            sums.push_back(Sum(p.bytes));
        }
        void OnSync(const InputSync& sync) override { syncAt.push_back(sync.packet); }
    };
    // Three packets damaged: 500, whose sync byte is wrong; 600, cut short by the bytes it
    // lost; 699, after which two sync bytes in a row are wrong and sync is lost.
    std::string stream = Data("ts", "cbr-pcr20.ts");
    stream[std::size_t{500} * 188] = '\x00';
    stream[std::size_t{700} * 188] = '\x00';
    stream[std::size_t{701} * 188] = '\x00';
    stream.erase(std::size_t{600} * 188 + 9, 50);
    const auto read = [&](std::size_t piece) {
        Troubled sink;
        CPacketInput input(sink);
        const auto* data = reinterpret_cast<const std::uint8_t*>(stream.data());
        for (std::size_t at = 0; at < stream.size(); at += piece) {
            input.Feed(data + at, std::min(piece, stream.size() - at));
        }
        input.Finish();
        return sink;
    };
    const Troubled whole = read(stream.size());
    ASSERT_GT(whole.positions.size(), 700U);
    EXPECT_EQ(std::count(whole.damaged.begin(), whole.damaged.end(), true), 3);
    EXPECT_FALSE(whole.syncAt.empty());
    for (const std::size_t piece :
         {std::size_t{1}, std::size_t{189}, std::size_t{4096}, std::size_t{70'001}}) {
        SCOPED_TRACE(piece);
        const Troubled cut = read(piece);
        EXPECT_EQ(cut.positions, whole.positions);
        EXPECT_EQ(cut.damaged, whole.damaged);
        EXPECT_EQ(cut.afterGap, whole.afterGap);
        EXPECT_EQ(cut.sums, whole.sums);
        EXPECT_EQ(cut.syncAt, whole.syncAt);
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
