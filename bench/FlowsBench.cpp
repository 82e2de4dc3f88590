// SPDX-License-Identifier: MIT
// What many flows cost the capture check: time and peak memory for
//   churn N: N RTP datagrams to one destination, each with an SSRC of its own (a sender
//            that changes its SSRC every datagram: every datagram a new flow);
//   flows N: N datagrams of one transport packet, each to a destination of its own;
//   other N: N datagrams of 32 bytes that are no transport packets, each to a destination
//            of its own (flows that are not media).
// The capture is made in 4 MiB blocks as it is fed, so that the figures are the check's.
// Usage: quendle_flows_bench [churn|flows|other N]...; without arguments "churn 100000
// flows 1000000 other 1000000". Prints, per case, the seconds, the peak resident size of the
// process so far and the growth of that peak per flow.
#include <quendle/CCaptureCheck.h>

#include <sys/resource.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr std::size_t kBlock = std::size_t{4} << 20;

long PeakKiB() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

class CaptureWriter {
public:
    explicit CaptureWriter(Quendle::CCaptureCheck& check) : m_check(check) {
        m_block.reserve(kBlock);
        Put(0xA1B23C4D, 4, false);
        Put(2, 2, false);
        Put(4, 2, false);
        Put(0, 4, false);
        Put(0, 4, false);
        Put(65535, 4, false);
        Put(1, 4, false);
    }

    // One Ethernet frame with a UDP datagram from 10.0.0.1:5000 to `destination`:1234.
    void Datagram(std::uint64_t n, std::uint32_t destination, const std::uint8_t* payload,
                  std::size_t size) {
        const std::size_t frame = 14 + 20 + 8 + size;
        if (m_block.size() + 16 + frame > kBlock) {
            Flush();
        }
        Put(1'766'000'000U + static_cast<std::uint32_t>(n / 10000), 4, false);
        Put(static_cast<std::uint32_t>(n % 10000 * 100'000), 4, false);
        Put(static_cast<std::uint32_t>(frame), 4, false);
        Put(static_cast<std::uint32_t>(frame), 4, false);
        m_block.insert(m_block.end(), 12, 0x02);
        Put(0x0800, 2, true);
        Put(0x4500, 2, true);
        Put(static_cast<std::uint32_t>(frame - 14), 2, true);
        Put(0, 4, true);
        Put(0x4011, 2, true);
        Put(0, 2, true);
        Put(0x0A000001, 4, true);
        Put(destination, 4, true);
        Put(5000, 2, true);
        Put(1234, 2, true);
        Put(static_cast<std::uint32_t>(8 + size), 2, true);
        Put(0, 2, true);
        m_block.insert(m_block.end(), payload, payload + size);
    }

    void Flush() {
        m_check.Feed(m_block.data(), m_block.size());
        m_block.clear();
    }

private:
    void Put(std::uint32_t v, int bytes, bool big) {
        for (int i = 0; i < bytes; ++i) {
            const int shift = big ? 8 * (bytes - 1 - i) : 8 * i;
            m_block.push_back(static_cast<std::uint8_t>(v >> shift));
        }
    }

    Quendle::CCaptureCheck& m_check;
    std::vector<std::uint8_t> m_block;
};

std::vector<std::uint8_t> TsPackets(std::size_t count) {
    std::vector<std::uint8_t> bytes(count * 188, 0xFF);
    for (std::size_t i = 0; i < count; ++i) {
        std::uint8_t* p = bytes.data() + i * 188;
        p[0] = 0x47;
        p[1] = 0x01;
        p[2] = 0x00;
        p[3] = static_cast<std::uint8_t>(0x10 | (i & 0x0F));
    }
    return bytes;
}

void Run(const std::string& kind, std::uint64_t count) {
    Quendle::CCaptureCheck check;
    const long before = PeakKiB();
    const auto start = std::chrono::steady_clock::now();
    {
        CaptureWriter writer(check);
        if (kind == "churn") {
            std::vector<std::uint8_t> rtp(12);
            const std::vector<std::uint8_t> ts = TsPackets(7);
            rtp.insert(rtp.end(), ts.begin(), ts.end());
            rtp[0] = 0x80;
            rtp[1] = 33;
            for (std::uint64_t n = 0; n < count; ++n) {
                rtp[2] = static_cast<std::uint8_t>(n >> 8);
                rtp[3] = static_cast<std::uint8_t>(n);
                const auto ssrc = static_cast<std::uint32_t>(n * 2654435761U);
                rtp[8] = static_cast<std::uint8_t>(ssrc >> 24);
                rtp[9] = static_cast<std::uint8_t>(ssrc >> 16);
                rtp[10] = static_cast<std::uint8_t>(ssrc >> 8);
                rtp[11] = static_cast<std::uint8_t>(ssrc);
                writer.Datagram(n, 0xEF010101, rtp.data(), rtp.size());
            }
        } else if (kind == "other") {
            const std::vector<std::uint8_t> other(32, 0x5A);
            for (std::uint64_t n = 0; n < count; ++n) {
                writer.Datagram(n, 0xEF000000U + static_cast<std::uint32_t>(n), other.data(),
                                other.size());
            }
        } else {
            const std::vector<std::uint8_t> ts = TsPackets(1);
            for (std::uint64_t n = 0; n < count; ++n) {
                writer.Datagram(n, 0xEF000000U + static_cast<std::uint32_t>(n), ts.data(),
                                ts.size());
            }
        }
        writer.Flush();
    }
    check.Finish();
    const auto read = std::chrono::steady_clock::now();
    // Listing every flow once, as the report does.
    std::uint64_t datagrams = 0;
    const std::size_t flows = check.FlowCount();
    for (std::size_t i = 0; i < flows; ++i) {
        datagrams += check.Flow(i).datagrams;
    }
    const auto listed = std::chrono::steady_clock::now();
    const long after = PeakKiB();
    std::printf(
        "%-5s %8llu datagrams: %zu flows (%llu not judged), read %.2f s, listed %.2f s, "
        "peak %.1f MB (+%.1f MB, %.0f bytes a flow)\n",
        kind.c_str(), static_cast<unsigned long long>(datagrams), flows,
        static_cast<unsigned long long>(check.UnjudgedFlows()),
        std::chrono::duration<double>(read - start).count(),
        std::chrono::duration<double>(listed - read).count(), static_cast<double>(after) / 1024.0,
        static_cast<double>(after - before) / 1024.0,
        static_cast<double>(after - before) * 1024.0 / static_cast<double>(flows));
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty()) {
        args = {"churn", "100000", "flows", "1000000", "other", "1000000"};
    }
    for (std::size_t i = 0; i + 1 < args.size(); i += 2) {
        Run(args[i], std::strtoull(args[i + 1].c_str(), nullptr, 10));
    }
    return 0;
}
