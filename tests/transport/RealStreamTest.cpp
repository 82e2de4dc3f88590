// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <quendle/CPacket.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "TestSupport.h"

namespace Quendle {
namespace {

// Packet index -> 27 MHz count, as an independent tool read them from the same stream.
std::map<std::size_t, std::uint64_t> ReferenceClocks() {
    // If the file can't be opened, the loop never runs and the map stays empty, which the size
    // check in the test then catches.
    std::ifstream in(std::filesystem::path(QUENDLE_TEST_DATA) / "ts" / "small.pcr.tsv");
    std::map<std::size_t, std::uint64_t> clocks;
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') {
            continue;
        }
        std::istringstream fields(line);
        std::size_t index = 0;
        unsigned pid = 0;
        std::uint64_t ticks = 0;
        // `pid` is read only to get past its column. If an index appeared twice, the later line
        // would win.
        fields >> index >> pid >> ticks;
        clocks[index] = ticks;
    }
    return clocks;
}

TEST(RealStream, AgreesWithAnIndependentReaderOnEveryPacket) {
    const std::string stream =
        test::ReadWholeFile(std::filesystem::path(QUENDLE_TEST_DATA) / "ts" / "small.ts");
    const auto clocks = ReferenceClocks();
    ASSERT_EQ(stream.size() % 188, 0U);
    ASSERT_GT(stream.size() / 188, 300U);
    ASSERT_GT(clocks.size(), 50U);

    std::size_t found = 0;
    for (std::size_t index = 0; index * 188 < stream.size(); ++index) {
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(stream.data() + index * 188);
        ASSERT_EQ(bytes[0], 0x47) << "packet " << index;
        const CPacket packet(bytes, 188);
        const auto reference = clocks.find(index);
        // Works in both directions: a packet absent from the table must not claim a PCR.
        EXPECT_EQ(packet.HasPCR(), reference != clocks.end()) << "packet " << index;
        if (reference != clocks.end()) {
            ++found;
            // Compared exactly, since both sides should be the same tick count divided once;
            // 27000000 ticks give 1000.0.
            EXPECT_EQ(packet.GetPCR(), static_cast<double>(reference->second) / 27000.0)
                << "packet " << index;
        }
    }
    // An entry whose index lies beyond the end of the stream is never looked up, and only this
    // count reveals it.
    EXPECT_EQ(found, clocks.size());
}

}  // namespace
}  // namespace Quendle
