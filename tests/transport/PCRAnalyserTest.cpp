// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <quendle/CPCRAnalyser.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "TestSupport.h"

namespace Quendle {
namespace {

constexpr std::uint64_t kRange = (std::uint64_t{1} << 33) * 300;
constexpr std::uint16_t kPid = 0x100;

// Writes `ticks` into the PCR field of a packet (bytes 6 to 11), reserved bits set.
void WritePcrField(std::uint8_t* packet, std::uint64_t ticks) {
    const std::uint64_t base = ticks / 300;
    const std::uint64_t extension = ticks % 300;
    packet[6] = static_cast<std::uint8_t>(base >> 25);
    packet[7] = static_cast<std::uint8_t>(base >> 17);
    packet[8] = static_cast<std::uint8_t>(base >> 9);
    packet[9] = static_cast<std::uint8_t>(base >> 1);
    packet[10] = static_cast<std::uint8_t>(((base & 1) << 7) | 0x7E | (extension >> 8));
    packet[11] = static_cast<std::uint8_t>(extension & 0xFF);
}

// A stream built packet by packet: packets without a PCR, or with one of a given value.
class Stream {
public:
    // A packet of `pid` with an adaptation field of `fieldLength` bytes whose flags byte
    // (when there is one) is `flags`, and the PCR field holding `ticks`.
    Stream& Packet(std::uint16_t pid, std::uint8_t fieldLength, std::uint8_t flags,
                   std::uint64_t ticks = 0) {
        std::uint8_t packet[188] = {0x47,
                                    static_cast<std::uint8_t>(pid >> 8),
                                    static_cast<std::uint8_t>(pid & 0xFF),
                                    static_cast<std::uint8_t>(0x30 | NextCounter(pid)),
                                    fieldLength,
                                    flags};
        WritePcrField(packet, ticks);
        m_bytes.append(reinterpret_cast<const char*>(packet), sizeof packet);
        return *this;
    }
    Stream& Pcr(std::uint64_t ticks, std::uint16_t pid = kPid) {
        return Packet(pid, 7, 0x10, ticks % kRange);
    }
    Stream& PcrDeclaringDiscontinuity(std::uint64_t ticks) {
        return Packet(kPid, 7, 0x90, ticks % kRange);
    }
    Stream& Payload(std::size_t count = 1, std::uint16_t pid = kPid) {
        for (std::size_t i = 0; i < count; ++i) {
            std::uint8_t packet[188] = {0x47, static_cast<std::uint8_t>(pid >> 8),
                                        static_cast<std::uint8_t>(pid & 0xFF),
                                        static_cast<std::uint8_t>(0x10 | NextCounter(pid))};
            m_bytes.append(reinterpret_cast<const char*>(packet), sizeof packet);
        }
        return *this;
    }
    [[nodiscard]] std::size_t Packets() const { return m_bytes.size() / 188; }
    [[nodiscard]] const std::string& Bytes() const { return m_bytes; }

private:
    // Every packet carries payload, so each PID's continuity_counter advances by one.
    std::uint8_t NextCounter(std::uint16_t pid) {
        return static_cast<std::uint8_t>(m_counters[pid & 0x1FFFU]++ & 0x0FU);
    }

    std::string m_bytes;
    std::vector<std::uint8_t> m_counters = std::vector<std::uint8_t>(8192);
};

// Packets at a constant 100 ticks a byte (2,160,000 bit/s): the PCR of packet p is exactly
// 100 x (p x 188 + 10), plus `offset`.
constexpr std::uint64_t kTicksPerByte = 100;
constexpr double kBitrate = 8.0 * 27e6 / kTicksPerByte;
std::uint64_t OnTime(std::size_t packet, std::uint64_t offset = 0) {
    return kTicksPerByte * (packet * 188 + 10) + offset;
}

// A PCR every `spacing` packets, `count` of them, all on time plus `offset`.
Stream Regular(std::size_t count, std::size_t spacing, std::uint64_t offset = 0) {
    Stream stream;
    for (std::size_t i = 0; i < count; ++i) {
        stream.Pcr(OnTime(stream.Packets(), offset)).Payload(spacing - 1);
    }
    return stream;
}

struct Analysed {
    std::vector<PCRPidReport> reports;
    std::vector<PCRPacketSteps> steps;
    std::vector<PCREvent> events;
    std::uint64_t packets = 0;
    std::size_t packetSize = 0;
};

Analysed Analyse(const std::string& bytes, double maxIntervalMs = 100.0,
                 std::size_t pieceSize = std::string::npos) {
    Analysed result;
    CPCRAnalyser analyser(maxIntervalMs);
    analyser.OnEvent([&](const PCREvent& event) { result.events.push_back(event); });
    const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
    for (std::size_t at = 0; at < bytes.size();) {
        const std::size_t size = std::min(pieceSize, bytes.size() - at);
        analyser.Feed(data + at, size);
        at += size;
    }
    analyser.Finish();
    result.reports = analyser.Results();
    result.steps = analyser.PacketSteps();
    result.packets = analyser.Packets();
    result.packetSize = analyser.PacketSize();
    return result;
}

PCRPidReport Only(const Analysed& analysed) {
    EXPECT_EQ(analysed.reports.size(), 1U);
    return analysed.reports.empty() ? PCRPidReport{} : analysed.reports[0];
}

std::size_t CountOf(const Analysed& analysed, PCREventKind kind) {
    return static_cast<std::size_t>(
        std::count_if(analysed.events.begin(), analysed.events.end(),
                      [kind](const PCREvent& event) { return event.kind == kind; }));
}

TEST(PCRAnalyser, ReportsAConstantBitrateStreamAsExact) {
    const Analysed analysed = Analyse(Regular(50, 20).Bytes());
    const PCRPidReport r = Only(analysed);
    EXPECT_EQ(r.pid, kPid);
    EXPECT_EQ(r.pcrs, 50U);
    EXPECT_EQ(r.intervals, 49U);
    const double spacingMs = 20.0 * 188 * kTicksPerByte / 27000.0;  // 13.925... ms
    EXPECT_DOUBLE_EQ(r.intervalMinMs, spacingMs);
    EXPECT_DOUBLE_EQ(r.intervalMeanMs, spacingMs);
    EXPECT_DOUBLE_EQ(r.intervalMaxMs, spacingMs);
    EXPECT_EQ(r.repetitionErrors + r.discontinuityErrors + r.declaredDiscontinuities, 0U);
    EXPECT_NEAR(r.bitrateBps, kBitrate, 1e-6);
    EXPECT_EQ(r.accuracyPcrs, 50U);
    EXPECT_LT(r.accuracyMaxAbsNs, 1e-6);
    EXPECT_EQ(r.accuracyErrors, 0U);
    EXPECT_TRUE(analysed.events.empty());
    EXPECT_EQ(analysed.packets, 1000U);
    EXPECT_EQ(analysed.packetSize, 188U);
}

// Three PCRs equally spaced, the middle one late by d. Within the limit it belongs to the
// least-squares line, which keeps the slope and rises by d/3, so the residuals are -d/3,
// 2d/3, -d/3. Beyond it, the line is fitted through the other two, and the late PCR is off
// by all of d.
TEST(PCRAnalyser, MeasuresTheAccuracyAgainstTheFittedLine) {
    const struct {
        std::uint64_t lateTicks;
        double middleNs;
        std::uint64_t errors;
    } cases[] = {
        {27, 1000.0, 1},                          // 1000 ns late
        {20, 20 * 1000.0 / 27.0, 1},              // 740.7 ns late
        {13, 2.0 / 3.0 * 13 * 1000.0 / 27.0, 0},  // 481.5 ns late: 321 ns off the line
        {0, 0.0, 0},
    };
    for (const auto& c : cases) {
        Stream stream;
        stream.Pcr(OnTime(0)).Payload(9).Pcr(OnTime(10, c.lateTicks)).Payload(9).Pcr(OnTime(20));
        const Analysed analysed = Analyse(stream.Bytes());
        const PCRPidReport r = Only(analysed);
        EXPECT_EQ(r.accuracyPcrs, 3U);
        EXPECT_NEAR(r.accuracyMaxAbsNs, c.middleNs, 1e-6) << c.lateTicks;
        EXPECT_EQ(r.accuracyErrors, c.errors) << c.lateTicks;
        ASSERT_EQ(analysed.events.size(), c.errors);
        if (c.errors != 0) {
            EXPECT_EQ(analysed.events[0].packet, 10U);
            EXPECT_EQ(analysed.events[0].kind, PCREventKind::Accuracy);
            EXPECT_NEAR(analysed.events[0].value, c.middleNs, 1e-6);
        }
    }
}

TEST(PCRAnalyser, FlagsIntervalsAboveTheLimitsAndSplitsSegmentsAtDiscontinuities) {
    // 27 ms between PCRs; one gap of 120 ms (a repetition and a discontinuity error), one
    // step back of 10 ms (a discontinuity error only).
    constexpr std::uint64_t kMs = 27000;
    constexpr std::uint64_t kStep = 27 * kMs;
    Stream stream;
    std::uint64_t clock = 5'000'000;
    for (int i = 0; i < 4; ++i, clock += kStep) {
        stream.Pcr(clock).Payload(3);
    }
    clock += 120 * kMs - kStep;
    for (int i = 0; i < 4; ++i, clock += kStep) {
        stream.Pcr(clock).Payload(3);
    }
    clock -= 10 * kMs + kStep;
    for (int i = 0; i < 4; ++i, clock += kStep) {
        stream.Pcr(clock).Payload(3);
    }
    const Analysed analysed = Analyse(stream.Bytes());
    const PCRPidReport r = Only(analysed);
    EXPECT_EQ(r.pcrs, 12U);
    EXPECT_EQ(r.intervals, 10U);  // the step back is not among the figures
    EXPECT_DOUBLE_EQ(r.intervalMinMs, 27.0);
    EXPECT_DOUBLE_EQ(r.intervalMaxMs, 120.0);
    EXPECT_DOUBLE_EQ(r.intervalMeanMs, (9 * 27.0 + 120.0) / 10);
    EXPECT_EQ(r.repetitionErrors, 1U);
    EXPECT_EQ(r.discontinuityErrors, 2U);
    EXPECT_EQ(r.accuracyPcrs, 12U);  // three segments of four
    ASSERT_EQ(analysed.events.size(), 3U);
    EXPECT_EQ(analysed.events[0].packet, 16U);
    EXPECT_EQ(analysed.events[0].kind, PCREventKind::Repetition);
    EXPECT_DOUBLE_EQ(analysed.events[0].value, 120.0);
    EXPECT_EQ(analysed.events[1].kind, PCREventKind::Discontinuity);
    EXPECT_EQ(analysed.events[2].packet, 32U);
    EXPECT_EQ(analysed.events[2].kind, PCREventKind::Discontinuity);
    EXPECT_DOUBLE_EQ(analysed.events[2].value, -10.0);

    // The older 40 ms limit: every 50 ms interval is a repetition error, none a discontinuity.
    Stream slow;
    for (int i = 0; i < 5; ++i) {
        slow.Pcr(static_cast<std::uint64_t>(i) * 50 * 27000).Payload(3);
    }
    const PCRPidReport strict = Only(Analyse(slow.Bytes(), 40.0));
    EXPECT_EQ(strict.repetitionErrors, 4U);
    EXPECT_EQ(strict.discontinuityErrors, 0U);
    EXPECT_EQ(Only(Analyse(slow.Bytes())).repetitionErrors, 0U);
}

TEST(PCRAnalyser, LeavesAnIntervalAcrossADeclaredDiscontinuityUnmeasured) {
    const struct {
        const char* name;
        bool declaredInPcrPacket;
        bool declaredInOtherPacket;
        std::uint8_t otherFieldLength;  // 0: the 0x80 in byte 5 is payload
        std::size_t declared;
    } cases[] = {
        {"in the PCR's own packet", true, false, 1, 1},
        {"in a packet between", false, true, 1, 1},
        {"in payload after an empty field", false, true, 0, 0},
    };
    for (const auto& c : cases) {
        Stream stream;
        stream.Pcr(1'000'000).Payload(2).Pcr(1'000'000 + 540'000).Payload(2);
        stream.Packet(kPid, c.otherFieldLength, c.declaredInOtherPacket ? 0x80 : 0x00);
        const std::uint64_t jump = 900'000'000;  // far beyond 100 ms
        if (c.declaredInPcrPacket) {
            stream.PcrDeclaringDiscontinuity(jump);
        } else {
            stream.Pcr(jump);
        }
        stream.Payload(2).Pcr(jump + 540'000);
        const Analysed analysed = Analyse(stream.Bytes());
        const PCRPidReport r = Only(analysed);
        EXPECT_EQ(r.declaredDiscontinuities, c.declared) << c.name;
        EXPECT_EQ(r.discontinuityErrors, 1 - c.declared) << c.name;
        EXPECT_EQ(r.repetitionErrors, 1 - c.declared) << c.name;
        EXPECT_EQ(r.intervals, 2 + (1 - c.declared)) << c.name;
        EXPECT_EQ(CountOf(analysed, PCREventKind::DeclaredDiscontinuity), c.declared) << c.name;
        if (c.declared != 0) {
            EXPECT_TRUE(std::isnan(analysed.events[0].value));
            EXPECT_EQ(analysed.events[0].packet, 7U);
        }
    }
}

TEST(PCRAnalyser, TakesAWrapOfTheBaseAsAnOrdinaryStep) {
    Stream stream;
    for (int i = -3; i <= 3; ++i) {
        stream.Pcr(kRange + static_cast<std::uint64_t>(i * 540'000) - 100).Payload(4);
    }
    const PCRPidReport r = Only(Analyse(stream.Bytes()));
    EXPECT_EQ(r.discontinuityErrors, 0U);
    EXPECT_DOUBLE_EQ(r.intervalMinMs, 20.0);
    EXPECT_DOUBLE_EQ(r.intervalMaxMs, 20.0);
    EXPECT_EQ(r.accuracyPcrs, 7U);
    EXPECT_DOUBLE_EQ(r.bitrateBps, 8.0 * 27e6 * 5 * 188 / 540'000);
}

TEST(PCRAnalyser, CountsOnlyFieldsLongEnoughToHoldAPcr) {
    const struct {
        std::uint8_t fieldLength;
        std::uint8_t flags;
        std::uint64_t pcrs;
    } cases[] = {{7, 0x10, 3}, {183, 0x10, 3}, {6, 0x10, 0}, {0, 0x10, 0}, {7, 0x00, 0}};
    for (const auto& c : cases) {
        Stream stream;
        for (int i = 0; i < 3; ++i) {
            stream.Packet(kPid, c.fieldLength, c.flags, static_cast<std::uint64_t>(i) * 27000);
        }
        const Analysed analysed = Analyse(stream.Bytes());
        const std::uint64_t pcrs = analysed.reports.empty() ? 0 : analysed.reports[0].pcrs;
        EXPECT_EQ(pcrs, c.pcrs) << "field length " << int{c.fieldLength};
    }
}

TEST(PCRAnalyser, GivesNoFigureWithNothingToComputeItFrom) {
    EXPECT_TRUE(Analyse(Stream().Payload(10).Bytes()).reports.empty());
    EXPECT_TRUE(Analyse("").reports.empty());

    const PCRPidReport one = Only(Analyse(Regular(1, 5).Bytes()));
    EXPECT_EQ(one.pcrs, 1U);
    EXPECT_EQ(one.intervals, 0U);
    EXPECT_TRUE(std::isnan(one.intervalMinMs) && std::isnan(one.intervalMeanMs) &&
                std::isnan(one.intervalMaxMs));
    EXPECT_TRUE(std::isnan(one.bitrateBps));
    EXPECT_TRUE(std::isnan(one.accuracyMaxAbsNs));

    const PCRPidReport two = Only(Analyse(Regular(2, 5).Bytes()));
    EXPECT_EQ(two.intervals, 1U);
    EXPECT_NEAR(two.bitrateBps, kBitrate, 1e-6);
    EXPECT_EQ(two.accuracyPcrs, 0U);
    EXPECT_TRUE(std::isnan(two.accuracyMaxAbsNs));
}

TEST(PCRAnalyser, KeepsEachPidApartAndReportsThemInOrder) {
    Stream stream;
    for (int i = 0; i < 6; ++i) {
        stream.Pcr(static_cast<std::uint64_t>(i) * 270'000, 0x200)
            .Pcr(static_cast<std::uint64_t>(i) * 1'350'000, 0x31)
            .Payload(2, 0x200);
    }
    const Analysed analysed = Analyse(stream.Bytes());
    ASSERT_EQ(analysed.reports.size(), 2U);
    EXPECT_EQ(analysed.reports[0].pid, 0x31);
    EXPECT_DOUBLE_EQ(analysed.reports[0].intervalMeanMs, 50.0);
    EXPECT_EQ(analysed.reports[1].pid, 0x200);
    EXPECT_DOUBLE_EQ(analysed.reports[1].intervalMeanMs, 10.0);
}

TEST(PCRAnalyser, GivesTheSameResultsForEveryPacketSizeAndEveryCut) {
    Stream stream = Regular(30, 7, 13);
    stream.Pcr(OnTime(stream.Packets(), 400)).Payload(6).Pcr(OnTime(stream.Packets()));
    const Analysed whole = Analyse(stream.Bytes());
    ASSERT_EQ(whole.reports.size(), 1U);
    const auto same = [&](const Analysed& other) {
        return other.reports.size() == 1 && other.events.size() == whole.events.size() &&
               other.reports[0].accuracyMaxAbsNs == whole.reports[0].accuracyMaxAbsNs &&
               other.reports[0].bitrateBps == whole.reports[0].bitrateBps &&
               other.packets == whole.packets;
    };
    for (const std::size_t piece : {1U, 100U, 188U, 189U, 4096U}) {
        EXPECT_TRUE(same(Analyse(stream.Bytes(), 100.0, piece))) << "pieces of " << piece;
    }
    for (const auto& [prefix, trailer] : {std::pair{4, 0}, std::pair{0, 16}}) {
        std::string framed;
        for (std::size_t at = 0; at < stream.Bytes().size(); at += 188) {
            framed += std::string(static_cast<std::size_t>(prefix), '\x01');
            framed += stream.Bytes().substr(at, 188);
            framed += std::string(static_cast<std::size_t>(trailer), '\x02');
        }
        const Analysed analysed = Analyse(framed, 100.0, 333);
        EXPECT_TRUE(same(analysed));
        EXPECT_EQ(analysed.packetSize, 188U + static_cast<std::size_t>(prefix + trailer));
    }
    // Packets handed over one by one, already split.
    CPCRAnalyser analyser;
    for (std::size_t at = 0; at < stream.Bytes().size(); at += 188) {
        analyser.FeedPacket(reinterpret_cast<const std::uint8_t*>(stream.Bytes().data() + at));
    }
    analyser.Finish();
    ASSERT_EQ(analyser.Results().size(), 1U);
    EXPECT_EQ(analyser.Results()[0].accuracyMaxAbsNs, whole.reports[0].accuracyMaxAbsNs);
}

// A constant-bitrate stream in which some PCRs are late: exactly those beyond 500 ns are
// flagged, each with its own error, however many of them there are up to a third.
TEST(PCRAnalyser, FlagsExactlyTheFaultyPcrsWithTheirOwnErrors) {
    const struct {
        const char* name;
        std::size_t every;  // every n-th PCR is off
        std::int64_t minTicks, maxTicks;
    } cases[] = {
        {"a tenth late by 50 us", 10, 1350, 1350},
        {"a third off by 0.6 to 5 us either way", 3, 17, 135},
        {"a fifth off by 0.1 to 0.4 us, within the limit", 5, 3, 10},
    };
    for (const auto& c : cases) {
        std::mt19937 random(7);
        std::map<std::uint64_t, double> offNs;  // packet -> injected error
        Stream stream;
        for (std::size_t i = 0; i < 300; ++i) {
            std::int64_t off = 0;
            if (i % c.every == c.every - 1) {
                off = std::uniform_int_distribution<std::int64_t>(c.minTicks, c.maxTicks)(random);
                off = c.minTicks == c.maxTicks || (random() & 1) != 0 ? off : -off;
                offNs[stream.Packets()] = static_cast<double>(off) * 1000.0 / 27.0;
            }
            stream
                .Pcr(static_cast<std::uint64_t>(
                    static_cast<std::int64_t>(OnTime(stream.Packets())) + off))
                .Payload(19);
        }
        const Analysed analysed = Analyse(stream.Bytes());
        const PCRPidReport r = Only(analysed);
        EXPECT_EQ(r.constantBitrate, std::optional<bool>(true)) << c.name;
        EXPECT_EQ(r.accuracyPcrs, 300U) << c.name;
        std::map<std::uint64_t, double> flagged;
        for (const PCREvent& e : analysed.events) {
            if (e.kind == PCREventKind::Accuracy) {
                flagged[e.packet] = e.value;
            }
        }
        std::size_t beyond = 0;
        for (const auto& [packet, ns] : offNs) {
            if (std::fabs(ns) > 500.0) {
                ++beyond;
                ASSERT_EQ(flagged.count(packet), 1U) << c.name << ", packet " << packet;
                EXPECT_NEAR(flagged[packet], ns, 0.02 * std::fabs(ns)) << c.name;
            }
        }
        EXPECT_EQ(flagged.size(), beyond) << c.name;
        EXPECT_EQ(r.accuracyErrors, beyond) << c.name;
    }
}

// A clean constant-bitrate stream of 24 hours at 40 Mbit/s with a PCR every 18.8 ms, its
// PCR packets handed over with their places and nothing kept: the fit stays exact.
TEST(PCRAnalyser, StaysExactOverADayOfStream) {
    constexpr std::uint64_t kBytesBetween = 94'000;   // 18.8 ms at 5,000,000 bytes/s
    constexpr std::uint64_t kTicksBetween = 507'600;  // 18.8 ms at 27 MHz
    constexpr std::uint64_t kCount = std::uint64_t{86'400'000} / 188 * 10;  // 24 h of 18.8 ms
    CPCRAnalyser analyser;
    double worst = 0.0;
    std::uint64_t judged = 0;
    analyser.OnAccuracy([&](std::uint64_t, std::uint16_t, double ns) {
        worst = std::max(worst, std::fabs(ns));
        ++judged;
    });
    std::uint8_t packet[188] = {0x47, 0x01, 0x00, 0x20, 183, 0x10};
    for (std::uint64_t i = 0; i < kCount; ++i) {
        const std::uint64_t ticks = 1'000'000 + i * kTicksBetween;
        WritePcrField(packet, ticks);
        analyser.FeedPacket(packet, PacketPlace{i * kBytesBetween, 188, false, false});
    }
    analyser.Finish();
    const std::vector<PCRPidReport> reports = analyser.Results();
    ASSERT_EQ(reports.size(), 1U);
    EXPECT_EQ(reports[0].pcrs, kCount);
    EXPECT_EQ(judged, kCount);
    EXPECT_EQ(reports[0].accuracyErrors, 0U);
    EXPECT_LT(reports[0].accuracyMaxAbsNs, 1.0);
    EXPECT_LT(worst, 1.0);
    EXPECT_NEAR(reports[0].bitrateBps, 40e6, 1e-6);
}

// Accuracy is judged only where the bitrate is constant: at 90 % of the intervals within
// 1 % of the median rate.
TEST(PCRAnalyser, JudgesAccuracyOnlyAtAConstantBitrate) {
    const struct {
        const char* name;
        std::size_t unevenEvery;  // every n-th interval carries 5 packets more (0: none)
        std::optional<bool> constant;
    } cases[] = {
        {"even", 0, true},
        {"one interval in 20 uneven", 20, true},
        {"one in 5 uneven", 5, false},
        {"one in 2 uneven", 2, false},
    };
    for (const auto& c : cases) {
        Stream stream;
        std::uint64_t clock = 1000;
        for (std::size_t i = 0; i < 100; ++i) {
            stream.Pcr(clock).Payload(c.unevenEvery != 0 && i % c.unevenEvery == 0 ? 24 : 19);
            clock += 540'000;  // 20 ms whatever the bytes between
        }
        const Analysed analysed = Analyse(stream.Bytes());
        const PCRPidReport r = Only(analysed);
        EXPECT_EQ(r.constantBitrate, c.constant) << c.name;
        EXPECT_EQ(r.accuracyPcrs != 0, *c.constant) << c.name;
        EXPECT_FALSE(std::isnan(r.bitrateBps)) << c.name;
        if (!*c.constant) {
            EXPECT_EQ(r.accuracyErrors, 0U) << c.name;
            EXPECT_TRUE(std::isnan(r.accuracyMaxAbsNs)) << c.name;
        }
    }
    EXPECT_EQ(Only(Analyse(Regular(2, 5).Bytes())).constantBitrate, std::nullopt);
}

// A constant-bitrate stream of 200 PCRs, each followed by 4 packets of its PID and 5 null
// packets, damaged as a table says: packets removed or copied after the multiplexer stamped
// the PCRs. The line of the PCRs against position steps by the packets missing; the
// segment is judged across the step as the stream was sent, so the bitrate and the accuracy
// are exact again, and faulty PCRs either side of the step are flagged alone.
TEST(PCRAnalyser, BridgesStepsOfWholePacketsAndFlagsThoseNoCounterShows) {
    constexpr std::uint16_t kNull = 0x1FFF;
    const auto build = [] {
        Stream stream;
        for (std::size_t i = 0; i < 200; ++i) {
            stream.Pcr(OnTime(stream.Packets())).Payload(4).Payload(5, kNull);
        }
        return stream.Bytes();
    };
    // Packet p of PCR period k: PCR packet at 10k, its PID's at 10k+1..4, null at 10k+5..9.
    const auto at = [](std::size_t period, std::size_t offset) { return 10 * period + offset; };
    const struct {
        const char* name;
        std::vector<std::size_t> removed;  // packets of the clean stream, in order
        std::vector<std::size_t> copied;   // packets sent twice, in order
        std::vector<std::size_t> moved;    // PCR periods whose PCR is 2 us late
        std::uint64_t steps;
        std::uint64_t uncounted;
        std::uint64_t missing;
        std::uint64_t inserted;
    } cases[] = {
        {"clean", {}, {}, {}, 0, 0, 0, 0},
        {"one null packet in the middle", {at(100, 7)}, {}, {}, 1, 1, 1, 0},
        {"one null packet after the first PCR", {at(0, 5)}, {}, {}, 1, 1, 1, 0},
        {"one null packet before the last PCR", {at(198, 9)}, {}, {}, 1, 1, 1, 0},
        {"null packets at three places",
         {at(3, 6), at(70, 5), at(70, 6), at(150, 9)},
         {},
         {},
         3,
         3,
         4,
         0},
        {"a packet of the PCR's PID", {at(50, 2)}, {}, {}, 1, 0, 1, 0},
        {"seven packets, a datagram",
         {at(60, 3), at(60, 4), at(60, 5), at(60, 6), at(60, 7), at(60, 8), at(60, 9)},
         {},
         {},
         1,
         0,
         7,
         0},
        {"a null packet inserted", {}, {at(120, 6)}, {}, 1, 1, 0, 1},
        {"a copy of a payload packet", {}, {at(80, 2)}, {}, 1, 1, 0, 1},
        {"late PCRs either side of a loss", {at(100, 8)}, {}, {40, 160}, 1, 1, 1, 0},
    };
    for (const auto& c : cases) {
        const std::string clean = build();
        std::string bytes;
        std::vector<std::size_t> numberOf(clean.size() / 188);  // clean packet -> damaged
        std::size_t r = 0;
        std::size_t k = 0;
        for (std::size_t p = 0; p < clean.size() / 188; ++p) {
            if (r < c.removed.size() && c.removed[r] == p) {
                ++r;
                continue;
            }
            std::string packet = clean.substr(p * 188, 188);
            if (p % 10 == 0 && std::find(c.moved.begin(), c.moved.end(), p / 10) != c.moved.end()) {
                WritePcrField(reinterpret_cast<std::uint8_t*>(packet.data()),
                              OnTime(p) + 54);  // 2 us
            }
            numberOf[p] = bytes.size() / 188;
            bytes += packet;
            if (k < c.copied.size() && c.copied[k] == p) {
                ++k;
                bytes += packet;
            }
        }
        const Analysed analysed = Analyse(bytes);
        const PCRPidReport report = [&] {
            for (const PCRPidReport& each : analysed.reports) {
                if (each.pid == kPid) {
                    return each;
                }
            }
            return PCRPidReport{};
        }();
        const PCRPacketSteps steps = [&] {
            for (const PCRPacketSteps& each : analysed.steps) {
                if (each.pid == kPid) {
                    return each;
                }
            }
            return PCRPacketSteps{};
        }();
        EXPECT_EQ(report.pcrs, 200U) << c.name;
        EXPECT_EQ(steps.found, c.steps) << c.name;
        EXPECT_EQ(steps.uncounted, c.uncounted) << c.name;
        EXPECT_EQ(steps.missing, c.missing) << c.name;
        EXPECT_EQ(steps.inserted, c.inserted) << c.name;
        EXPECT_EQ(CountOf(analysed, PCREventKind::PacketStep), c.uncounted) << c.name;
        EXPECT_EQ(report.constantBitrate, std::optional<bool>(true)) << c.name;
        EXPECT_NEAR(report.bitrateBps, kBitrate, kBitrate * 1e-9) << c.name;
        EXPECT_EQ(report.accuracyPcrs, 200U) << c.name;
        // Exactly the late PCRs are flagged, each with its own 2 us less its share of the fit.
        EXPECT_EQ(report.accuracyErrors, c.moved.size()) << c.name;
        std::vector<std::uint64_t> flagged;
        for (const PCREvent& e : analysed.events) {
            if (e.kind == PCREventKind::Accuracy) {
                flagged.push_back(e.packet);
                EXPECT_NEAR(e.value, 2000.0, 30.0) << c.name;
            }
        }
        std::vector<std::uint64_t> late;
        for (const std::size_t period : c.moved) {
            late.push_back(numberOf[period * 10]);
        }
        EXPECT_EQ(flagged, late) << c.name;
        if (c.moved.empty()) {
            EXPECT_LT(report.accuracyMaxAbsNs, 1e-6) << c.name;
        }
        // A step no counter shows is reported at the first PCR after it, with its packets.
        if (c.uncounted != 0) {
            std::vector<std::uint64_t> expected;
            for (const auto* places : {&c.removed, &c.copied}) {
                for (const std::size_t p : *places) {
                    expected.push_back(numberOf[(p / 10 + 1) * 10]);
                }
            }
            std::sort(expected.begin(), expected.end());
            expected.erase(std::unique(expected.begin(), expected.end()), expected.end());
            std::vector<std::uint64_t> reported;
            double packets = 0.0;
            for (const PCREvent& e : analysed.events) {
                if (e.kind == PCREventKind::PacketStep) {
                    EXPECT_EQ(e.pid, kPid);
                    reported.push_back(e.packet);
                    packets += e.value;
                }
            }
            EXPECT_EQ(reported, expected) << c.name;
            EXPECT_EQ(packets, static_cast<double>(c.missing) - static_cast<double>(c.inserted))
                << c.name;
        }
    }
}

// Two programs' PCRs show one lost null packet: each PID counts its step, the stream one.
TEST(PCRAnalyser, CountsALossOnceForTheStreamHoweverManyClocksShowIt) {
    Stream stream;
    for (std::size_t i = 0; i < 100; ++i) {
        stream.Pcr(OnTime(stream.Packets()), 0x100).Payload(3, 0x1FFF);
        stream.Pcr(OnTime(stream.Packets()) + 5000, 0x200).Payload(3, 0x1FFF);
    }
    std::string bytes = stream.Bytes();
    bytes.erase(std::size_t{401} * 188, 188);  // a null packet after the 0x100 PCR of period 50
    CPCRAnalyser analyser;
    analyser.Feed(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    analyser.Finish();
    for (const PCRPacketSteps& s : analyser.PacketSteps()) {
        EXPECT_EQ(s.found, 1U) << s.pid;
        EXPECT_EQ(s.uncounted, 1U) << s.pid;
    }
    for (const PCRPidReport& r : analyser.Results()) {
        EXPECT_EQ(r.accuracyErrors, 0U) << r.pid;
    }
    EXPECT_EQ(analyser.PacketSteps().size(), 2U);
    EXPECT_EQ(analyser.StreamPacketSteps().found, 1U);
    EXPECT_EQ(analyser.StreamPacketSteps().uncounted, 1U);
    EXPECT_EQ(analyser.StreamPacketSteps().missing, 1U);
}

// A packet of `pid` with payload (or, with `payload` false, an adaptation field only) and
// the given counter, optionally declaring a discontinuity.
std::string CountedPacket(unsigned pid, unsigned counter, bool payload = true,
                          bool declared = false) {
    std::string packet(188, '\xFF');
    packet[0] = '\x47';
    packet[1] = static_cast<char>(pid >> 8);
    packet[2] = static_cast<char>(pid & 0xFF);
    packet[3] = static_cast<char>((payload ? 0x30 : 0x20) | (counter & 0x0F));
    packet[4] = static_cast<char>(payload ? 1 : 183);
    packet[5] = static_cast<char>(declared ? 0x80 : 0x00);
    return packet;
}

TEST(PCRAnalyser, CountsContinuityErrorsAsBroadcastMonitoringDoes) {
    const struct {
        const char* name;
        std::vector<std::string> packets;
        std::uint64_t errors;
    } cases[] = {
        {"in order across the wrap",
         {CountedPacket(0x44, 14), CountedPacket(0x44, 15), CountedPacket(0x44, 0),
          CountedPacket(0x44, 1)},
         0},
        {"one lost", {CountedPacket(0x44, 3), CountedPacket(0x44, 5), CountedPacket(0x44, 6)}, 1},
        {"one copy", {CountedPacket(0x44, 3), CountedPacket(0x44, 3), CountedPacket(0x44, 4)}, 0},
        {"a third copy",
         {CountedPacket(0x44, 3), CountedPacket(0x44, 3), CountedPacket(0x44, 3),
          CountedPacket(0x44, 4)},
         1},
        {"a jump declared",
         {CountedPacket(0x44, 3), CountedPacket(0x44, 9, true, true), CountedPacket(0x44, 10)},
         0},
        {"packets without payload",
         {CountedPacket(0x44, 3), CountedPacket(0x44, 7, false), CountedPacket(0x44, 12, false),
          CountedPacket(0x44, 4)},
         0},
        {"null packets", {CountedPacket(0x1FFF, 3), CountedPacket(0x1FFF, 9)}, 0},
        {"out of order",
         {CountedPacket(0x44, 3), CountedPacket(0x44, 5), CountedPacket(0x44, 4)},
         2},
    };
    for (const auto& c : cases) {
        std::string stream;
        for (const std::string& packet : c.packets) {
            stream += packet;
        }
        const Analysed analysed = Analyse(stream);
        const std::uint64_t errors = analysed.reports.empty() ? 0 : Only(analysed).continuityErrors;
        EXPECT_EQ(errors, c.errors) << c.name;
        EXPECT_EQ(CountOf(analysed, PCREventKind::Continuity), c.errors) << c.name;
    }
}

// A packet with transport_error_indicator set is counted, and its PCR is not used; a damaged
// packet is neither; a wrong sync byte costs one packet and moves no position.
TEST(PCRAnalyser, UsesOnlyUndamagedPackets) {
    Stream stream = Regular(60, 10);
    std::string bytes = stream.Bytes();
    bytes[100 * 188 + 1] = static_cast<char>(bytes[100 * 188 + 1] | 0x80);  // a PCR packet
    bytes[std::size_t{205} * 188] = '\x00';
    const Analysed analysed = Analyse(bytes);
    const PCRPidReport r = Only(analysed);
    EXPECT_EQ(r.pcrs, 59U);
    EXPECT_EQ(r.transportErrors, 1U);
    EXPECT_EQ(CountOf(analysed, PCREventKind::TransportError), 1U);
    // The packet with the wrong sync byte looks lost to its PID's counter; the packet with
    // transport_error_indicator set costs no continuity error, nor does the one after it.
    EXPECT_EQ(r.continuityErrors, 1U);
    EXPECT_EQ(r.accuracyErrors, 0U);
    EXPECT_LT(r.accuracyMaxAbsNs, 1e-6);
    EXPECT_EQ(CountOf(analysed, PCREventKind::SyncByte), 1U);
    EXPECT_EQ(analysed.packets, 600U);
}

std::string WithTransportError(std::string packet) {
    packet[1] = static_cast<char>(packet[1] | 0x80);
    return packet;
}

std::string WithByte(std::string packet, std::size_t at, char value) {
    packet[at] = value;
    return packet;
}

std::string PcrPacket(unsigned pid, unsigned counter, std::uint64_t ticks) {
    std::string packet = CountedPacket(pid, counter);
    packet[4] = 7;
    packet[5] = 0x10;
    WritePcrField(reinterpret_cast<std::uint8_t*>(packet.data()), ticks);
    return packet;
}

// Counters next to damage: a packet with transport_error_indicator set proves nothing of its
// counter, so neither it nor the next packet of its PID is a continuity error; a repeated
// counter is a duplicate only when the packet repeats every byte, its PCR aside.
TEST(PCRAnalyser, CountsContinuityNextToDamageAndDuplicatesByTheirBytes) {
    const std::string copyOf3 = CountedPacket(0x44, 3);
    const struct {
        const char* name;
        std::vector<std::string> packets;
        std::uint64_t errors;
    } cases[] = {
        {"transport error in order",
         {CountedPacket(0x44, 3), WithTransportError(CountedPacket(0x44, 4)),
          CountedPacket(0x44, 5)},
         0},
        {"transport error with a wrong counter",
         {CountedPacket(0x44, 3), WithTransportError(CountedPacket(0x44, 11)),
          CountedPacket(0x44, 5)},
         0},
        {"transport errors in a row",
         {CountedPacket(0x44, 3), WithTransportError(CountedPacket(0x44, 4)),
          WithTransportError(CountedPacket(0x44, 5)), CountedPacket(0x44, 6),
          CountedPacket(0x44, 7)},
         0},
        {"a loss after the transport error counts again",
         {CountedPacket(0x44, 3), WithTransportError(CountedPacket(0x44, 4)),
          CountedPacket(0x44, 5), CountedPacket(0x44, 8)},
         1},
        {"a copy of every byte", {copyOf3, copyOf3, CountedPacket(0x44, 4)}, 0},
        {"the same counter, other payload",
         {copyOf3, WithByte(copyOf3, 100, '\x00'), CountedPacket(0x44, 4)},
         1},
        {"the same counter, other flags",
         {copyOf3, WithByte(copyOf3, 5, '\x40'), CountedPacket(0x44, 4)},
         1},
        {"a copy with its PCR stamped anew",
         {PcrPacket(0x44, 3, 1000), PcrPacket(0x44, 3, 1500), CountedPacket(0x44, 4)},
         0},
        {"a copy with its PCR and payload changed",
         {PcrPacket(0x44, 3, 1000), WithByte(PcrPacket(0x44, 3, 1500), 150, '\x00'),
          CountedPacket(0x44, 4)},
         1},
    };
    for (const auto& c : cases) {
        std::string stream;
        for (const std::string& packet : c.packets) {
            stream += packet;
        }
        // In one piece, where packets are kept by address, and packet by packet, where each
        // is copied.
        for (const std::size_t piece : {stream.size(), std::size_t{188}, std::size_t{100}}) {
            const Analysed analysed = Analyse(stream, 100.0, piece);
            const std::uint64_t errors =
                analysed.reports.empty() ? 0 : Only(analysed).continuityErrors;
            EXPECT_EQ(errors, c.errors) << c.name << ", pieces of " << piece;
            EXPECT_EQ(CountOf(analysed, PCREventKind::Continuity), c.errors) << c.name;
        }
    }
}

// The packet just before a loss of sync is left unused, as it may be cut short; its PID's
// counter starts again after it, since the sync loss reports the damage. The packets lost
// in the damage still show on their own PID.
TEST(PCRAnalyser, CountsNoContinuityErrorForAPacketLeftOutBeforeDamage) {
    // PID 0x45 has one packet before the damage and one after it; the two packets of 0x46
    // that lose sync are never found.
    std::vector<std::string> packets{CountedPacket(0x46, 0)};
    unsigned counter44 = 0;
    for (int i = 0; i < 8; ++i) {
        packets.push_back(CountedPacket(0x44, counter44++));
    }
    packets.push_back(CountedPacket(0x45, 0));
    packets.push_back(WithByte(CountedPacket(0x46, 1), 0, '\x00'));
    packets.push_back(WithByte(CountedPacket(0x46, 2), 0, '\x00'));
    packets.push_back(CountedPacket(0x46, 3));
    for (int i = 0; i < 8; ++i) {
        packets.push_back(CountedPacket(0x44, counter44++));
    }
    packets.push_back(CountedPacket(0x45, 1));
    packets.push_back(CountedPacket(0x46, 4));
    std::string stream;
    for (const std::string& packet : packets) {
        stream += packet;
    }
    CPCRAnalyser analyser;
    analyser.Feed(reinterpret_cast<const std::uint8_t*>(stream.data()), stream.size());
    analyser.Finish();
    ASSERT_EQ(analyser.Stream().syncLosses, 1U);
    std::map<unsigned, std::uint64_t> errors;
    for (const PCRPidReport& r : analyser.Results()) {
        errors[r.pid] = r.continuityErrors;
    }
    EXPECT_EQ(errors[0x44], 0U);
    EXPECT_EQ(errors[0x45], 0U);
    EXPECT_EQ(errors[0x46], 1U);
}

// Events are kept up to the limit for each PID and kind; the counts stay complete.
TEST(PCRAnalyser, KeepsEventsWithinTheLimit) {
    std::string stream;
    for (unsigned i = 0; i < 50; ++i) {
        stream += CountedPacket(0x44, i * 2);
        stream += CountedPacket(0x45, i * 2);
    }
    for (const std::uint64_t limit : {0U, 1U, 10U}) {
        CPCRAnalyser analyser;
        analyser.KeepEvents(limit);
        analyser.Feed(reinterpret_cast<const std::uint8_t*>(stream.data()), stream.size());
        analyser.Finish();
        const std::vector<PCRPidReport> reports = analyser.Results();
        ASSERT_EQ(reports.size(), 2U);
        const std::uint64_t kept = limit == 0 ? 49 : limit;
        EXPECT_EQ(analyser.KeptEvents().size(), 2 * kept) << limit;
        for (const PCRPidReport& r : reports) {
            EXPECT_EQ(r.continuityErrors, 49U);
            EXPECT_EQ(r.eventsDropped, 49 - kept);
        }
        EXPECT_EQ(analyser.KeptEvents()[0].pid, 0x44);
    }
}

TEST(PCRAnalyser, RefusesABadLimitAndBytesAfterTheEnd) {
    for (const double limit : {0.0, -1.0, std::nan(""), double{INFINITY}}) {
        EXPECT_THROW(CPCRAnalyser{limit}, std::invalid_argument) << limit;
    }
    CPCRAnalyser analyser;
    analyser.Finish();
    const std::uint8_t byte = 0x47;
    EXPECT_THROW(analyser.Feed(&byte, 1), std::logic_error);
    EXPECT_THROW(analyser.FeedPacket(nullptr), std::invalid_argument);
}

}  // namespace
}  // namespace Quendle

namespace Quendle {
namespace {

TEST(PCRAnalyser, TakesAResyncHandlerSetMidStreamWithoutLosingItsPlace) {
    // 40 PCRs at a constant bitrate, 20 bytes of garbage after the 20th packet group.
    Stream first;
    Stream second;
    for (int i = 0; i < 20; ++i) {
        first.Pcr(static_cast<std::uint64_t>(i) * 270'000).Payload(9);
    }
    for (int i = 20; i < 40; ++i) {
        second.Pcr(static_cast<std::uint64_t>(i) * 270'000).Payload(9);
    }
    const std::string gap(20, '\x11');
    const std::string whole = first.Bytes() + gap + second.Bytes();
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(whole.data());

    CPCRAnalyser reference;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> expected;
    reference.OnResync(
        [&](std::uint64_t lost, std::uint64_t found) { expected.emplace_back(lost, found); });
    reference.Feed(bytes, whole.size());
    reference.Finish();
    ASSERT_EQ(expected.size(), 1U);

    CPCRAnalyser late;
    const std::size_t half = first.Bytes().size() / 2;
    late.Feed(bytes, half);
    std::vector<std::pair<std::uint64_t, std::uint64_t>> seen;
    late.OnResync([&](std::uint64_t lost, std::uint64_t found) { seen.emplace_back(lost, found); });
    late.Feed(bytes + half, whole.size() - half);
    late.Finish();
    EXPECT_EQ(seen, expected);
    EXPECT_EQ(late.Packets(), reference.Packets());
    EXPECT_EQ(late.Stream().skippedBytes, reference.Stream().skippedBytes);
    ASSERT_EQ(late.Results().size(), 1U);
    EXPECT_EQ(late.Results()[0].pcrs, 40U);
    EXPECT_EQ(late.Results()[0].pcrs, reference.Results()[0].pcrs);
}

}  // namespace
}  // namespace Quendle
