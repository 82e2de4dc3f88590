// SPDX-License-Identifier: MIT
// Flows of a capture made of several senders at once: each must be found with the
// datagrams, transport and loss the generator gave it.
#include <gtest/gtest.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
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

    const CaptureFlows& flows = s.flows;
    ASSERT_EQ(flows.Count(), 7U);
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
    for (std::size_t i = 0; i < flows.Count(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(flows.Destination(flows[i]).address, expected[i].destination);
        EXPECT_EQ(flows.Destination(flows[i]).port, expected[i].port);
        EXPECT_EQ(flows[i].transport, expected[i].transport);
        EXPECT_EQ(flows[i].fec, expected[i].fec);
        EXPECT_EQ(flows.Datagrams(i), expected[i].datagrams);
        EXPECT_EQ(flows.Contradicting(i), expected[i].contradicting);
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
    const CaptureFlows& all = flows;
    ASSERT_EQ(all.Count(), 1003U);
    EXPECT_EQ(flows.Sources(all[0]), 2U);
    EXPECT_EQ(flows.Sources(all[1]), 2U);
    EXPECT_EQ(flows.Sources(all[2]), 1U);
    EXPECT_EQ(flows.Sources(all[3]), 1000U);
    EXPECT_EQ(all.Datagrams(0), 30U);
    EXPECT_EQ(all.Datagrams(1), 30U);
    EXPECT_EQ(all.Datagrams(503), 2U);
    EXPECT_EQ(all.Source(all[1]).address[3], 2U);
}

}  // namespace
}  // namespace Quendle::detail

namespace Quendle::detail {
namespace {

// IPv6 flows keep their addresses beside the flows, as do IPv4 ones whose address bytes
// run past the fourth (a host feeding datagrams may leave them): each is still its own flow
// with its own addresses, and a destination still counts all its sources.
TEST(CaptureFlows, WideAddressesAreFlowsOfTheirOwnAndCountsPass32Bits) {
    CaptureFlows flows;
    const Bytes raw = TsPackets(7);
    const auto send = [&](bool ipv6, const Address& from, const Address& to, const Bytes& payload) {
        CaptureDatagram d;
        d.ipv6 = ipv6;
        d.destination = to;
        d.destinationPort = 1234;
        d.source = from;
        d.sourcePort = 4000;
        d.payload = payload.data();
        d.size = payload.size();
        return flows.Add(d);
    };
    const Address group6 = {0xFF, 0x0E, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x12, 0x34};
    Address sender6a = {0x20, 0x01, 0x0D, 0xB8};
    sender6a[15] = 1;
    Address sender6b = sender6a;
    sender6b[15] = 2;
    Address tailed = V4(1);  // 239.1.1.1 with a byte after it
    tailed[9] = 7;
    struct Case {
        bool ipv6;
        Address from;
        Address to;
        std::size_t index;
    };
    const Case cases[] = {
        {true, sender6a, group6, 0},      {true, sender6b, group6, 1},
        {false, {10, 0, 0, 1}, V4(1), 2}, {false, {10, 0, 0, 1}, tailed, 3},
        {false, tailed, V4(1), 4},        {true, sender6a, V4(1), 5},
    };
    for (int round = 0; round < 3; ++round) {
        for (const Case& c : cases) {
            EXPECT_EQ(send(c.ipv6, c.from, c.to, raw).index, c.index);
        }
    }
    ASSERT_EQ(flows.Count(), 6U);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.index);
        const CaptureFlow& flow = flows[c.index];
        EXPECT_EQ(flows.Destination(flow).ipv6, c.ipv6);
        EXPECT_EQ(flows.Destination(flow).address, c.to);
        EXPECT_EQ(flows.Destination(flow).port, 1234);
        EXPECT_EQ(flows.Source(flow).address, c.from);
        EXPECT_EQ(flows.Source(flow).port, 4000);
        EXPECT_EQ(flows.Datagrams(c.index), 3U);
    }
    EXPECT_EQ(flows.Sources(flows[0]), 2U);  // two IPv6 senders to one group
    EXPECT_EQ(flows.Sources(flows[2]), 2U);  // 10.0.0.1 and 239.1.1.1 with its tail
    EXPECT_EQ(flows.Sources(flows[3]), 1U);  // a destination with a tail is another
    EXPECT_EQ(flows.Sources(flows[5]), 1U);  // the same bytes over IPv6 are another

    // A count past 2^32 carries on: the flow's record holds the lower word.
    CaptureFlows::Placed placed = send(false, {10, 0, 0, 1}, V4(1), raw);
    placed.flow->datagrams = 0xFFFFFFFF;
    placed.flow->contradicting = 0xFFFFFFFE;
    send(false, {10, 0, 0, 1}, V4(1), raw);
    send(false, {10, 0, 0, 1}, V4(1), Bytes(20, 0));  // contradicts it
    send(false, {10, 0, 0, 1}, V4(1), Bytes(20, 0));
    EXPECT_EQ(flows.Datagrams(2), (std::uint64_t{1} << 32) + 2);
    EXPECT_EQ(flows.Contradicting(2), std::uint64_t{1} << 32);
    EXPECT_EQ(flows.Datagrams(1), 3U);
    EXPECT_THROW(static_cast<void>(flows.Datagrams(6)), std::out_of_range);
}

}  // namespace
}  // namespace Quendle::detail
