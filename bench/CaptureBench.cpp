// SPDX-License-Identifier: MIT
// How fast a capture is read against a plain stream of the same size: 256 MiB of UDP
// datagrams of 7 transport packets each, in a pcap over Ethernet, through the capture
// reader, and 256 MiB of the same packets through the packet splitter, both from memory
// and fed in 4 MiB blocks as a file is read. Prints the best of 5 runs of each.
#include <quendle/CCaptureReader.h>
#include <quendle/CPacketSplitter.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace {

// Both inputs are built whole in memory before any clock starts, so the timed part is reading
// alone. Each timed run makes a new reader, feeds it block by block, and takes everything Next has
// after each Feed and once more after Finish. The counters are set back to zero inside the run, so
// the printed totals belong to one run, not to five.
constexpr std::size_t kTotal = std::size_t{256} << 20;
constexpr std::size_t kBlock = std::size_t{4} << 20;
constexpr std::size_t kPerDatagram = 7;

// Appends the low `bytes` bytes of `v`, most significant first when `big` is set: 0x0800 in two
// bytes gives 08 00, otherwise 00 08. `bytes` must not exceed 4, since a 32-bit value cannot be
// shifted by 32 or more.
void Put(std::vector<std::uint8_t>& b, std::uint32_t v, int bytes, bool big) {
    for (int i = 0; i < bytes; ++i) {
        const int shift = big ? 8 * (bytes - 1 - i) : 8 * i;
        b.push_back(static_cast<std::uint8_t>(v >> shift));
    }
}

std::vector<std::uint8_t> Packet(std::size_t i) {
    std::vector<std::uint8_t> p(188, 0xFF);
    p[0] = 0x47;
    p[1] = 0x01;
    p[2] = 0x00;
    // The low four bits are the continuity counter, which wraps at 16: packet 17 gets 0x11.
    p[3] = static_cast<std::uint8_t>(0x10 | (i & 0x0F));
    return p;
}

std::vector<std::uint8_t> Capture() {
    std::vector<std::uint8_t> b;
    b.reserve(kTotal + 4096);
    // This magic number marks a little-endian pcap whose timestamps have nanosecond fractions, so
    // the second field of each record below is in nanoseconds.
    Put(b, 0xA1B23C4D, 4, false);
    Put(b, 2, 2, false);
    Put(b, 4, 2, false);
    Put(b, 0, 4, false);
    Put(b, 0, 4, false);
    Put(b, 65535, 4, false);
    Put(b, 1, 4, false);
    const std::size_t frame = 14 + 20 + 8 + kPerDatagram * 188;
    // The 16 bytes are the record header. A record is added only if it fits whole, so the capture
    // never passes kTotal.
    for (std::size_t n = 0; b.size() + 16 + frame <= kTotal; ++n) {
        Put(b, 1'766'000'000U + static_cast<std::uint32_t>(n / 1000), 4, false);
        // One datagram per millisecond: n = 1999 falls in second 1 with 999,000,000 ns, which
        // still fits 32 bits.
        Put(b, static_cast<std::uint32_t>(n % 1000 * 1'000'000), 4, false);
        Put(b, static_cast<std::uint32_t>(frame), 4, false);
        Put(b, static_cast<std::uint32_t>(frame), 4, false);
        b.insert(b.end(), 12, 0x02);
        Put(b, 0x0800, 2, true);
        Put(b, 0x4500, 2, true);
        // The IPv4 total length leaves out the 14-byte Ethernet header: 1358 - 14 = 1344.
        Put(b, static_cast<std::uint32_t>(frame - 14), 2, true);
        Put(b, 0, 4, true);
        Put(b, 0x4011, 2, true);
        Put(b, 0, 2, true);
        Put(b, 0x0A000001, 4, true);
        Put(b, 0xEF010101, 4, true);
        Put(b, 4000, 2, true);
        Put(b, 1234, 2, true);
        Put(b, static_cast<std::uint32_t>(8 + kPerDatagram * 188), 2, true);
        // A zero UDP checksum over IPv4 means that none was computed.
        Put(b, 0, 2, true);
        for (std::size_t k = 0; k < kPerDatagram; ++k) {
            // The index runs on across datagrams, so the continuity counter has no gaps: datagram
            // 1 starts with packet 7.
            const std::vector<std::uint8_t> p = Packet(n * kPerDatagram + k);
            b.insert(b.end(), p.begin(), p.end());
        }
    }
    return b;
}

std::vector<std::uint8_t> Stream() {
    std::vector<std::uint8_t> b;
    b.reserve(kTotal);
    // Whole packets only: 1,427,848 of them fit, leaving 32 bytes of kTotal unused.
    for (std::size_t i = 0; b.size() + 188 <= kTotal; ++i) {
        const std::vector<std::uint8_t> p = Packet(i);
        b.insert(b.end(), p.begin(), p.end());
    }
    return b;
}

template <class Run>
double Best(Run run) {
    double best = 1e30;
    for (int i = 0; i < 5; ++i) {
        const auto start = std::chrono::steady_clock::now();
        run();
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        // The shortest run counts, as other load on the machine can only lengthen one.
        best = std::min(best, took.count());
    }
    return best;
}

}  // namespace

int main() {
    const std::vector<std::uint8_t> capture = Capture();
    const std::vector<std::uint8_t> stream = Stream();
    std::uint64_t datagrams = 0;
    std::uint64_t payload = 0;
    const double captureS = Best([&] {
        Quendle::CCaptureReader reader;
        datagrams = 0;
        payload = 0;
        auto drain = [&] {
            while (const Quendle::CaptureDatagram* d = reader.Next()) {
                ++datagrams;
                payload += d->size;
            }
        };
        for (std::size_t at = 0; at < capture.size(); at += kBlock) {
            // The last block is usually shorter, and the minimum keeps the read inside the buffer.
            reader.Feed(capture.data() + at, std::min(kBlock, capture.size() - at));
            drain();
        }
        reader.Finish();
        // Datagrams that come out only after Finish would be missing from the count without this
        // second drain.
        drain();
    });
    std::uint64_t packets = 0;
    const double streamS = Best([&] {
        Quendle::CPacketSplitter splitter;
        packets = 0;
        for (std::size_t at = 0; at < stream.size(); at += kBlock) {
            splitter.Feed(stream.data() + at, std::min(kBlock, stream.size() - at));
            while (splitter.Next() != nullptr) {
                ++packets;
            }
        }
        splitter.Finish();
        while (splitter.Next() != nullptr) {
            ++packets;
        }
    });
    const double mib = static_cast<double>(kTotal) / (1 << 20);
    std::printf(
        "capture reader:  %.0f MiB in %.4f s (%.0f MiB/s), %llu datagrams, %llu payload bytes\n",
        mib, captureS, mib / captureS, static_cast<unsigned long long>(datagrams),
        static_cast<unsigned long long>(payload));
    std::printf("packet splitter: %.0f MiB in %.4f s (%.0f MiB/s), %llu packets\n", mib, streamS,
                mib / streamS, static_cast<unsigned long long>(packets));
    // Above 1, the capture took longer than the plain stream.
    std::printf("capture / stream time: %.2f\n", captureS / streamS);
    return 0;
}
