#include <gtest/gtest.h>

#include <quendle/CPCRAnalyser.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "TestSupport.h"

namespace Quendle {
namespace {

constexpr std::uint64_t kRange = (std::uint64_t{1} << 33) * 300;
constexpr std::uint16_t kPid = 0x100;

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
        const std::uint64_t base = ticks / 300;
        const std::uint64_t extension = ticks % 300;
        packet[6] = static_cast<std::uint8_t>(base >> 25);
        packet[7] = static_cast<std::uint8_t>(base >> 17);
        packet[8] = static_cast<std::uint8_t>(base >> 9);
        packet[9] = static_cast<std::uint8_t>(base >> 1);
        packet[10] = static_cast<std::uint8_t>(((base & 1) << 7) | 0x7E | (extension >> 8));
        packet[11] = static_cast<std::uint8_t>(extension & 0xFF);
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
    for (const std::size_t piece : {1, 100, 188, 189, 4096}) {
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
