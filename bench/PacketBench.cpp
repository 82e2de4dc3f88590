// SPDX-License-Identifier: MIT
// How much a CPacket costs over the least work its answers need: copying the packet into a
// local 188-byte array and reading the same bytes. Both run over a buffer much larger than
// the caches and over one that fits in them.
#include <benchmark/benchmark.h>

#include <quendle/CPacket.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

// Times two loops over the same synthetic transport packets, one going through CPacket and one
// reading a plain copy, and prints how they compare. Both get their buffer from Packets before the
// timed loop starts and report packets as items, from which the library derives items_per_second.
// RatioReporter collects those rates by benchmark name as runs are reported and prints the ratios
// once all have finished. Its lookups need the exact names that the registrations produce, so
// sizes and minimum time must agree in both places.
constexpr std::size_t kPacketSize = 188;

// Packets as a multiplexer writes them: one in ten carries a PCR in its adaptation field.
const std::vector<std::uint8_t>& Packets(std::size_t bytes) {
    // One buffer per size, built on the first call and then shared by both benchmarks; map nodes
    // do not move, so a reference handed out earlier stays valid when another size is added.
    static std::map<std::size_t, std::vector<std::uint8_t>> buffers;
    auto& buffer = buffers[bytes];
    if (buffer.empty()) {
        const std::size_t count = bytes / kPacketSize;
        buffer.resize(count * kPacketSize, 0xFF);
        std::uint64_t base = 12345;
        for (std::size_t i = 0; i < count; ++i) {
            std::uint8_t* packet = buffer.data() + i * kPacketSize;
            packet[0] = 0x47;
            packet[1] = 0x01;
            packet[2] = 0x00;
            if (i % 10 == 0) {
                packet[3] = static_cast<std::uint8_t>(0x30 | (i & 0x0F));
                packet[4] = 7;
                packet[5] = 0x10;
                // 3600 steps of the 90 kHz base are 40 ms, so the PCR moves on by that much every
                // ten packets.
                base += 3600;
                // The 33-bit base is stored high bits first, its lowest bit at the top of byte 10.
                // The first base, 15945, gives 0, 0, 31 and 36 here and 0xFE in byte 10;
                // CopyAndRead gets back 31 * 512 + 36 * 2 + 1 = 15945.
                packet[6] = static_cast<std::uint8_t>(base >> 25);
                packet[7] = static_cast<std::uint8_t>(base >> 17);
                packet[8] = static_cast<std::uint8_t>(base >> 9);
                packet[9] = static_cast<std::uint8_t>(base >> 1);
                packet[10] = static_cast<std::uint8_t>(((base & 1) << 7) | 0x7E);
                packet[11] = static_cast<std::uint8_t>(i % 300);
            } else {
                packet[3] = static_cast<std::uint8_t>(0x10 | (i & 0x0F));
            }
        }
    }
    return buffer;
}

void WithCPacket(benchmark::State& state) {
    const auto& buffer = Packets(static_cast<std::size_t>(state.range(0)));
    const std::size_t count = buffer.size() / kPacketSize;
    for (auto _ : state) {
        double sum = 0.0;
        for (std::size_t i = 0; i < count; ++i) {
            const Quendle::CPacket packet(buffer.data() + i * kPacketSize, kPacketSize);
            if (packet.HasPCR()) {
                sum += packet.GetPCR();
            }
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(count));
}

void CopyAndRead(benchmark::State& state) {
    const auto& buffer = Packets(static_cast<std::size_t>(state.range(0)));
    const std::size_t count = buffer.size() / kPacketSize;
    for (auto _ : state) {
        double sum = 0.0;
        for (std::size_t i = 0; i < count; ++i) {
            std::uint8_t local[kPacketSize];
            std::memcpy(local, buffer.data() + i * kPacketSize, kPacketSize);
            // Makes the compiler treat the array as used, so the whole copy is really done rather
            // than dropped in favour of reading the buffer.
            benchmark::DoNotOptimize(local);
            if ((local[3] & 0x20) != 0 && (local[5] & 0x10) != 0) {
                std::uint64_t base = std::uint64_t{local[6]} << 25;
                base += std::uint64_t{local[7]} << 17;
                base += std::uint64_t{local[8]} << 9;
                base += std::uint64_t{local[9]} << 1;
                base += local[10] >> 7;
                // 27 MHz ticks: the base times 300 plus the 9-bit extension. The first packet
                // gives 15945 * 300 + 0 = 4783500 ticks, about 177.17 ms.
                const std::uint64_t ticks = base * 300 + (local[10] & 1U) * 256U + local[11];
                sum += static_cast<double>(ticks) / 27000.0;
            }
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(count));
}

constexpr std::int64_t kInCache = 64 << 10;
constexpr std::int64_t kBeyondCaches = 256 << 20;

BENCHMARK(WithCPacket)->Arg(kInCache)->Arg(kBeyondCaches)->MinTime(1.0);
BENCHMARK(CopyAndRead)->Arg(kInCache)->Arg(kBeyondCaches)->MinTime(1.0);

// Prints, after the usual table, packets per second of both loops and their ratio.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    // Plain text: the figures are read from logs as often as from a terminal.
    RatioReporter() : ConsoleReporter(OO_Tabular) {}

    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            const auto rate = run.counters.find("items_per_second");
            if (rate != run.counters.end()) {
                m_rates[run.benchmark_name()] = rate->second.value;
            }
        }
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        std::printf("\n%-22s %16s %16s %8s\n", "buffer", "CPacket pkt/s", "baseline pkt/s",
                    "ratio");
        for (const auto& [label, size] : {std::pair{"in cache (64 KiB)", kInCache},
                                          std::pair{"beyond caches (256 MiB)", kBeyondCaches}}) {
            // A run left out by a filter has no entry, so operator[] yields 0.0 and the row still
            // prints, with a ratio of 0.
            const double with = m_rates["WithCPacket/" + std::to_string(size) + "/min_time:1.000"];
            const double base = m_rates["CopyAndRead/" + std::to_string(size) + "/min_time:1.000"];
            // Rates are the inverse of times, so the baseline's rate over CPacket's is the time
            // ratio: 2e8 against 1e8 packets per second gives 2.000.
            std::printf("%-22s %16.4g %16.4g %8.3f\n", label, with, base,
                        with > 0 ? base / with : 0.0);
        }
        std::printf("ratio: time per packet with CPacket / time per packet of the baseline\n");
    }

private:
    std::map<std::string, double> m_rates;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
