// SPDX-License-Identifier: MIT
// The live check through the C interface: datagrams a host received, with one lost.
#include <gtest/gtest.h>
#include <quendle/quendle.h>

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <vector>

namespace {

// RTP datagram `n`: 7 transport packets of PID 0x100, continuity counters running on.
std::vector<std::uint8_t> Datagram(std::uint16_t n) {
    // The 0xFF fill stays in header bytes 4 to 11, so timestamp and source identifier are the same
    // in all datagrams; they differ in sequence number and continuity counters.
    std::vector<std::uint8_t> d(12 + 7 * 188, 0xFF);
    // RTP version 2 with no padding, extension or contributing sources, so the header ends after
    // 12 bytes, where the first packet starts.
    d[0] = 0x80;
    d[1] = 33;
    d[2] = static_cast<std::uint8_t>(n >> 8);
    d[3] = static_cast<std::uint8_t>(n);
    for (std::size_t k = 0; k < 7; ++k) {
        std::uint8_t* p = d.data() + 12 + k * 188;
        p[0] = 0x47;
        p[1] = 0x01;
        p[2] = 0x00;
        // 0x10 means payload without an adaptation field, which is why no PCR can appear. The low
        // half is the packet's running number modulo 16: datagram 1 starts at 7.
        p[3] = static_cast<std::uint8_t>(0x10 | ((std::size_t{n} * 7 + k) % 16));
    }
    return d;
}

TEST(LiveCheckCApi, ReportsTheFlowOfFedDatagrams) {
    quendle_live_check* check = quendle_live_check_create(1);
    ASSERT_NE(check, nullptr);
    const std::uint8_t sender[16] = {10, 0, 0, 1};
    const std::uint8_t group[16] = {239, 1, 1, 1};
    constexpr std::int64_t kStart = 1'700'000'000'000'000'000;
    for (std::uint16_t n = 0; n < 200; ++n) {
        // Leaving out 50 breaks two sequences at once: RTP goes from 49 to 51, and the continuity
        // counter goes from 13 (packet 349) to 5 (packet 357) where 14 was due.
        if (n == 50) {
            continue;
        }
        const std::vector<std::uint8_t> d = Datagram(n);
        // Arrivals are 1 ms apart, so the last one, at 199 ms, lies before the interval's close at
        // 1 s.
        ASSERT_EQ(quendle_live_check_feed(check, 0, kStart + std::int64_t{n} * 1'000'000, 0, sender,
                                          5000, group, 1234, d.data(), d.size()),
                  QUENDLE_OK);
    }
    ASSERT_EQ(quendle_live_check_close_interval(check, kStart + 1'000'000'000), QUENDLE_OK);
    ASSERT_EQ(quendle_live_check_flow_count(check), 1U);
    quendle_live_figures interval{};
    // The size goes in before the call, because it tells the library how much of the structure
    // this caller has.
    interval.size = sizeof interval;
    quendle_live_figures total{};
    total.size = sizeof total;
    ASSERT_EQ(quendle_live_check_flow(check, 0, &interval, &total), QUENDLE_OK);
    EXPECT_EQ(total.datagrams, 199U);
    EXPECT_EQ(total.transport_packets, 199U * 7);
    EXPECT_EQ(total.rtp_lost, 1);
    EXPECT_EQ(total.rtp_duplicates, 0U);
    EXPECT_GE(total.clock_errors, 1U);      // the counters' break at the loss
    EXPECT_GE(total.indicator_errors, 1U);  // that break, and no PAT
    EXPECT_EQ(interval.datagrams, 199U);
    // The datagrams carry no PCR: nothing to fit against arrival time.
    EXPECT_TRUE(std::isnan(interval.pcr_jitter_max_ns));
    EXPECT_TRUE(std::isnan(total.frequency_offset_hz));

    // A caller built against the first fields only gets those.
    quendle_live_figures older{};
    older.size = offsetof(quendle_live_figures, transport_packets);
    // 77 is a marker: a write past the stated size would replace it with 1393.
    older.transport_packets = 77;
    ASSERT_EQ(quendle_live_check_flow(check, 0, nullptr, &older), QUENDLE_OK);
    EXPECT_EQ(older.datagrams, 199U);
    EXPECT_EQ(older.transport_packets, 77U);

    // The next interval has nothing new.
    ASSERT_EQ(quendle_live_check_close_interval(check, kStart + 2'000'000'000), QUENDLE_OK);
    // The interval starts again at each close while the total runs on, hence 0 beside 199.
    ASSERT_EQ(quendle_live_check_flow(check, 0, &interval, &total), QUENDLE_OK);
    EXPECT_EQ(interval.datagrams, 0U);
    EXPECT_EQ(total.datagrams, 199U);
    quendle_live_check_destroy(check);
}

TEST(LiveCheckCApi, RefusesWhatIsWrong) {
    errno = 0;
    EXPECT_EQ(quendle_live_check_create(0), nullptr);
    EXPECT_EQ(errno, EINVAL);
    quendle_live_check* check = quendle_live_check_create(2);
    ASSERT_NE(check, nullptr);
    const std::uint8_t address[16] = {};
    const std::vector<std::uint8_t> d = Datagram(0);
    // The check was created with 2, so 0 and 1 are valid here and 2 is the first value refused.
    EXPECT_EQ(quendle_live_check_feed(check, 2, 0, 0, address, 1, address, 1, d.data(), d.size()),
              QUENDLE_ERR_RANGE);
    EXPECT_EQ(quendle_live_check_feed(nullptr, 0, 0, 0, address, 1, address, 1, d.data(), 1),
              QUENDLE_ERR_NULL);
    EXPECT_EQ(quendle_live_check_feed(check, 0, 0, 0, nullptr, 1, address, 1, d.data(), 1),
              QUENDLE_ERR_NULL);
    // The refused feeds left no flow behind, so even index 0 is out of range.
    EXPECT_EQ(quendle_live_check_flow(check, 0, nullptr, nullptr), QUENDLE_ERR_RANGE);
    // This makes flow 0 exist, so that the refusal below comes from the size and not from the
    // index.
    ASSERT_EQ(quendle_live_check_feed(check, 1, 5, 0, address, 1, address, 9, d.data(), d.size()),
              QUENDLE_OK);
    ASSERT_EQ(quendle_live_check_close_interval(check, 10), QUENDLE_OK);
    quendle_live_figures split{};
    split.size = offsetof(quendle_live_figures, datagrams) + 3;  // inside a field
    EXPECT_EQ(quendle_live_check_flow(check, 0, &split, nullptr), QUENDLE_ERR_SIZE);
    EXPECT_EQ(quendle_live_check_close_interval(nullptr, 0), QUENDLE_ERR_NULL);
    EXPECT_EQ(quendle_live_check_flow_count(nullptr), 0U);
    quendle_live_check_destroy(check);
    quendle_live_check_destroy(nullptr);
}

}  // namespace
