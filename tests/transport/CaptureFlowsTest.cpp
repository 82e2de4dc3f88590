// SPDX-License-Identifier: MIT
// Flows of a capture made of several senders at once: each must be found with the
// datagrams, transport and loss the generator gave it.
#include <gtest/gtest.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "transport/CaptureFlows.h"
#include "transport/MediaPayloads.h"

namespace Quendle::detail {
namespace {

using test::Bytes;
using test::Rtp;
using test::TsPackets;
using Address = std::array<std::uint8_t, 16>;

Address V4(std::uint8_t last) {
    return {239, 1, 1, last};
}

struct Sender {
    CaptureFlows flows;
    void Send(const Address& to, std::uint16_t port, const Bytes& payload, bool ipv6 = false) {
        CaptureDatagram d;
        d.ipv6 = ipv6;
        d.destination = to;
        d.destinationPort = port;
        d.source = V4(99);
        d.sourcePort = 4000;
        d.payload = payload.data();
        d.size = payload.size();
        flows.Add(d);
    }
};

TEST(CaptureFlows, EachSenderIsAFlowWithItsTransportAndLossAndFecIsNoMedia) {
    Sender s;
    const Address ff05 = {0xFF, 0x05, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    const Bytes fec = Rtp({}, 1, 77, Bytes(100, 0xAB));  // RTP, but no transport packets
    std::uint16_t sequence = 65530;
    for (int i = 0; i < 100; ++i) {
        s.Send(V4(1), 1234, TsPackets(7));  // raw UDP
        if (i != 10 && i != 11) {           // two lost across the wrap
            s.Send(V4(2), 5000, Rtp({}, sequence, 0xA, TsPackets(7)));
        }
        ++sequence;
        if (i % 10 == 0) {
            s.Send(V4(2), 5002, fec);
            s.Send(V4(2), 5004, fec);
            s.Send(V4(2), 5000,
                   Rtp({}, static_cast<std::uint16_t>(i), 0xB, TsPackets(1)));  // a second source
        }
        if (i < 3) {
            s.Send(ff05, 1234, TsPackets(2), true);  // the same port over IPv6: another flow
        }
    }
    s.Send(V4(1), 1234, Bytes(50, 0));  // no transport packets: contradicts its flow
    s.Send(V4(3), 53, Bytes(30, 1));    // another protocol
    s.Send(V4(2), 5000, TsPackets(7));  // raw among RTP: contradicts the address's first flow
    s.flows.Finish();

    const auto& flows = s.flows.Flows();
    ASSERT_EQ(flows.size(), 7U);
    using Kind = MediaPayload::Kind;
    struct Expected {
        Address destination;
        std::uint16_t port;
        bool fec;
        Kind transport;
        std::uint64_t datagrams;
        std::uint64_t contradicting;
        std::size_t tsPerDatagram;
    };
    const Expected expected[] = {
        {V4(1), 1234, false, Kind::RawTs, 101, 1, 7}, {V4(2), 5000, false, Kind::Rtp, 99, 1, 7},
        {V4(2), 5002, true, Kind::None, 10, 0, 0},    {V4(2), 5004, true, Kind::None, 10, 0, 0},
        {V4(2), 5000, false, Kind::Rtp, 10, 0, 1},    {ff05, 1234, false, Kind::RawTs, 3, 0, 2},
        {V4(3), 53, false, Kind::None, 1, 0, 0},
    };
    for (std::size_t i = 0; i < flows.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(flows[i].destination, expected[i].destination);
        EXPECT_EQ(flows[i].port, expected[i].port);
        EXPECT_EQ(flows[i].transport, expected[i].transport);
        EXPECT_EQ(flows[i].fec, expected[i].fec);
        EXPECT_EQ(flows[i].datagrams, expected[i].datagrams);
        EXPECT_EQ(flows[i].contradicting, expected[i].contradicting);
        EXPECT_EQ(flows[i].tsPerDatagram, expected[i].tsPerDatagram);
    }
    EXPECT_EQ(flows[1].ssrc, 0xAU);
    ASSERT_NE(s.flows.Rtp(flows[1]), nullptr);
    ASSERT_NE(s.flows.Rtp(flows[4]), nullptr);
    EXPECT_EQ(s.flows.Rtp(flows[1])->Lost(), 2);
    EXPECT_EQ(flows[4].ssrc, 0xBU);
    EXPECT_EQ(s.flows.Rtp(flows[4])->Expected(), 91U);  // 0, 10, ... 90
    EXPECT_EQ(s.flows.Rtp(flows[4])->Lost(), 81);
}

}  // namespace
}  // namespace Quendle::detail

namespace Quendle::detail {
namespace {

TEST(CaptureFlows, ASourceIsAFlowOfItsOwnAndEachDestinationCountsItsSources) {
    CaptureFlows flows;
    const auto send = [&](std::uint8_t sourceHost, std::uint8_t group, const Bytes& payload) {
        CaptureDatagram d;
        d.destination = V4(group);
        d.destinationPort = 1234;
        d.source = {10, 0, 0, sourceHost};
        d.sourcePort = 4000;
        d.payload = payload.data();
        d.size = payload.size();
        return flows.Add(d).index;
    };
    const Bytes raw = TsPackets(7);
    for (int i = 0; i < 30; ++i) {
        EXPECT_EQ(send(1, 1, raw), 0U);
        EXPECT_EQ(send(2, 1, raw), 1U);  // a second sender to the same group
        EXPECT_EQ(send(1, 2, raw), 2U);  // the first sender to another group
    }
    // One sender whose SSRC changes every datagram: a flow each, found again each time.
    for (std::uint32_t ssrc = 0; ssrc < 1000; ++ssrc) {
        EXPECT_EQ(send(3, 3, Rtp({}, 7, ssrc, TsPackets(1))), 3U + ssrc);
    }
    EXPECT_EQ(send(3, 3, Rtp({}, 8, 500, TsPackets(1))), 503U);
    flows.Finish();
    const auto& all = flows.Flows();
    ASSERT_EQ(all.size(), 1003U);
    EXPECT_EQ(flows.Sources(all[0]), 2U);
    EXPECT_EQ(flows.Sources(all[1]), 2U);
    EXPECT_EQ(flows.Sources(all[2]), 1U);
    EXPECT_EQ(flows.Sources(all[3]), 1000U);
    EXPECT_EQ(all[0].datagrams, 30U);
    EXPECT_EQ(all[1].datagrams, 30U);
    EXPECT_EQ(all[503].datagrams, 2U);
    EXPECT_EQ(all[1].source[3], 2U);
}

}  // namespace
}  // namespace Quendle::detail
