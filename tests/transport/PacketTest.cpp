// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <quendle/CPacket.h>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace Quendle {
namespace {

using Bytes = std::vector<std::uint8_t>;

// A packet header (sync byte, PID 0x100) with the given byte 3 and adaptation field start,
// followed by a PCR field; shorter or longer as asked.
Bytes Packet(std::uint8_t byte3, std::uint8_t byte5, Bytes pcrField = {0, 0, 0, 0, 0, 0},
             std::size_t size = 188) {
    // At least 12 bytes are set up first, so that copying the 6 header bytes and 6 PCR bytes stays
    // in bounds even for shorter packets; the final resize then cuts to the size asked for. With
    // size 3 the result is 47 01 00. Bytes not written stay 0xFF, including bytes 6 to 11 when
    // `pcrField` is empty.
    Bytes bytes(std::max<std::size_t>(size, 12), 0xFF);
    const std::uint8_t header[] = {0x47, 0x01, 0x00, byte3, 0xB7, byte5};
    std::copy(std::begin(header), std::end(header), bytes.begin());
    std::copy(pcrField.begin(), pcrField.end(), bytes.begin() + 6);
    bytes.resize(size);
    return bytes;
}

// `hasPCR` and `pcr` are expected separately, because `GetPCR` reads its bytes whether or not the
// packet says it carries a PCR. The value is in milliseconds, 27000 ticks each.
struct PacketCase {
    const char* name;
    Bytes bytes;
    bool hasPCR;
    double pcr;
};

TEST(Packet, JudgesAndReadsEveryCase) {
    // The base is 33 bits: bytes 6 to 9 and the top bit of byte 10. So 0x2D in byte 9 is 45 * 2 =
    // 90, and 90 * 300 / 27000 = 1.0. The extension is the lowest bit of byte 10 followed by byte
    // 11, so 0x01, 0x00 is 256. `HasPCR` needs both bit 0x20 of byte 3 and bit 0x10 of byte 5:
    // 0xDF lacks the first and 0xEF the second.
    const PacketCase cases[] = {
        {"PCR base 90", Packet(0x30, 0x10, {0x00, 0x00, 0x00, 0x2D, 0x00, 0x00}), true, 1.0},
        {"PCR base 1", Packet(0x30, 0x10, {0x00, 0x00, 0x00, 0x00, 0x80, 0x00}), true,
         300.0 / 27000.0},
        {"PCR extension 256", Packet(0x30, 0x10, {0x00, 0x00, 0x00, 0x00, 0x01, 0x00}), true,
         256.0 / 27000.0},
        {"largest PCR", Packet(0x30, 0x10, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}), true,
         95443717.69670370370370},
        {"largest base alone", Packet(0x30, 0x10, {0xFF, 0xFF, 0xFF, 0xFF, 0x80, 0x00}), true,
         8589934591.0 * 300.0 / 27000.0},
        {"reserved bits of byte 10 are ignored",
         Packet(0x30, 0x10, {0x00, 0x00, 0x00, 0x2D, 0x7E, 0x00}), true, 1.0},
        {"payload only, whatever byte 5 holds", Packet(0x10, 0x10), false, 0.0},
        {"adaptation field only", Packet(0x20, 0x10), true, 0.0},
        {"adaptation field only, more flags", Packet(0x20, 0x50), true, 0.0},
        {"adaptation field and payload", Packet(0x30, 0x50), true, 0.0},
        {"PCR flag clear", Packet(0x30, 0x00), false, 0.0},
        {"other flags only", Packet(0x30, 0xEF), false, 0.0},
        {"scrambling and continuity bits are ignored", Packet(0xFF, 0x10), true, 0.0},
        {"no adaptation field, scrambled", Packet(0xDF, 0xFF), false, 0.0},
        {"a packet without PCR still reads bytes 6 to 11",
         Packet(0x10, 0x00, {0x00, 0x00, 0x00, 0x2D, 0x00, 0x00}), false, 1.0},
    };
    for (const PacketCase& c : cases) {
        const CPacket packet(c.bytes);
        EXPECT_EQ(packet.HasPCR(), c.hasPCR) << c.name;
        // Allows a few units in the last place; `ComputesTheExactDouble` checks for the exact
        // value.
        EXPECT_DOUBLE_EQ(packet.GetPCR(), c.pcr) << c.name;
    }
}

TEST(Packet, ReadsAnAdaptationFieldOfLengthZeroByItsFlagByte) {
    Bytes bytes = Packet(0x30, 0x10);
    // Only the length byte changes. The flag in byte 5 must still decide, even though a field of
    // length zero would not reach that far.
    bytes[4] = 0x00;
    EXPECT_TRUE(CPacket(bytes).HasPCR());
}

TEST(Packet, ComputesTheExactDouble) {
    const CPacket packet(Packet(0x30, 0x10, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));
    // The tick count, 2576980377811, is below 2^53 and converts to double exactly, so only the
    // division rounds. Adding separately divided parts could round more than once and miss this
    // value.
    EXPECT_EQ(packet.GetPCR(),
              static_cast<double>(std::uint64_t{8589934591} * 300 + 511) / 27000.0);
}

// At most one of the two messages is set in a case, since a packet that can't be built is never
// read.
struct LengthCase {
    std::size_t size;
    std::uint8_t byte3;
    const char* constructionError;  // null when the packet can be built
    const char* readError;          // null when GetPCR answers
};

TEST(Packet, ThrowsExactlyWhereAByteIsMissing) {
    // Byte 3 is always needed to build a packet, byte 5 only when byte 3 announces an adaptation
    // field: 4 bytes are enough with 0x10 but not with 0x30. `GetPCR` needs 12 bytes in either
    // case, so the lengths 11 and 12 mark its limit.
    const LengthCase cases[] = {
        {0, 0x10, "packet has 0 bytes; byte 3 is needed", nullptr},
        {3, 0x10, "packet has 3 bytes; byte 3 is needed", nullptr},
        {4, 0x10, nullptr, "packet has 4 bytes; bytes 6 to 11 are needed"},
        {4, 0x30, "packet has 4 bytes; byte 5 is needed", nullptr},
        {5, 0x20, "packet has 5 bytes; byte 5 is needed", nullptr},
        {5, 0x10, nullptr, "packet has 5 bytes; bytes 6 to 11 are needed"},
        {6, 0x30, nullptr, "packet has 6 bytes; bytes 6 to 11 are needed"},
        {11, 0x30, nullptr, "packet has 11 bytes; bytes 6 to 11 are needed"},
        {12, 0x30, nullptr, nullptr},
        {12, 0x10, nullptr, nullptr},
    };
    for (const LengthCase& c : cases) {
        const Bytes bytes = Packet(c.byte3, 0x10, {0x00, 0x00, 0x00, 0x2D, 0x00, 0x00}, c.size);
        const std::string label =
            std::to_string(c.size) + " bytes, byte 3 = " + std::to_string(c.byte3);
        // The optional lets construction throw inside the first `try` while the packet remains
        // usable in the second.
        std::optional<CPacket> packet;
        try {
            packet.emplace(bytes.data(), bytes.size());
            EXPECT_EQ(c.constructionError, nullptr) << label << ": no exception";
        } catch (const std::out_of_range& e) {
            // Asserted first, so that an unexpected exception is reported with its text and not
            // compared with a null string.
            ASSERT_NE(c.constructionError, nullptr) << label << ": " << e.what();
            EXPECT_STREQ(e.what(), c.constructionError) << label;
            // The optional is empty here, so going on to `packet->GetPCR()` would be undefined.
            continue;
        }
        try {
            EXPECT_EQ(packet->GetPCR(), 1.0) << label;
            EXPECT_EQ(c.readError, nullptr) << label << ": no exception";
        } catch (const std::out_of_range& e) {
            ASSERT_NE(c.readError, nullptr) << label << ": " << e.what();
            EXPECT_STREQ(e.what(), c.readError) << label;
        }
    }
}

TEST(Packet, RejectsANullPointerWithBytes) {
    try {
        CPacket packet(nullptr, 188);
        FAIL() << "no exception";
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "packet data is null");
    }
    // With no bytes the null pointer itself is no error; the missing byte 3 is reported, as for
    // any empty packet.
    EXPECT_THROW(CPacket(nullptr, 0), std::out_of_range);
}

TEST(Packet, KeepsItsOwnCopy) {
    for (const std::size_t size : {std::size_t{12}, std::size_t{188}, std::size_t{204},
                                   std::size_t{205}, std::size_t{4096}}) {
        Bytes bytes = Packet(0x30, 0x10, {0x00, 0x00, 0x00, 0x2D, 0x00, 0x00}, size);
        const CPacket packet(bytes);
        // Zeroing comes before the release because `shrink_to_fit` need not free anything. A
        // packet that still looked at the source would then read a cleared flag.
        std::fill(bytes.begin(), bytes.end(), std::uint8_t{0});
        bytes.clear();
        bytes.shrink_to_fit();
        EXPECT_TRUE(packet.HasPCR()) << size;
        EXPECT_EQ(packet.GetPCR(), 1.0) << size;

        // Copies and moves carry the same bytes.
        CPacket copy = packet;
        CPacket moved = std::move(copy);
        // Starts with 300 bytes, a size not in the list, and without a PCR, so the answers below
        // can only come from the assignment.
        CPacket assigned(Packet(0x10, 0x00, {}, 300));
        assigned = moved;
        EXPECT_TRUE(moved.HasPCR()) << size;
        EXPECT_EQ(moved.GetPCR(), 1.0) << size;
        EXPECT_TRUE(assigned.HasPCR()) << size;
        EXPECT_EQ(assigned.GetPCR(), 1.0) << size;
    }
}

#if defined(__cpp_lib_span)
TEST(Packet, BuildsFromASpan) {
    const Bytes bytes = Packet(0x30, 0x10, {0x00, 0x00, 0x00, 0x2D, 0x00, 0x00});
    const CPacket packet{std::span<const std::uint8_t>(bytes).first(12)};
    EXPECT_TRUE(packet.HasPCR());
    EXPECT_EQ(packet.GetPCR(), 1.0);
    // Eleven bytes are enough to build the packet, so it is `GetPCR` that throws, for want of byte
    // 11.
    EXPECT_THROW((void)CPacket{std::span<const std::uint8_t>(bytes).first(11)}.GetPCR(),
                 std::out_of_range);
}
#endif

}  // namespace
}  // namespace Quendle
