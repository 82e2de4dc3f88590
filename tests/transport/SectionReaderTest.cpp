// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "transport/Crc32Mpeg2.h"
#include "transport/PsiSections.h"
#include "transport/SectionAssembler.h"

namespace Quendle {
namespace {

using Bytes = std::vector<std::uint8_t>;

// CRC-32/MPEG-2 bit by bit, as the polynomial division is written down: no table.
std::uint32_t BitwiseCrc(const Bytes& bytes) {
    // The register starts as all ones, and no bits are reversed or inverted at the end, as
    // CRC-32/MPEG-2 wants. Empty input therefore gives 0xFFFFFFFF, which the size 0 case of the
    // random test relies on.
    std::uint32_t crc = 0xFFFFFFFFU;
    for (const std::uint8_t byte : bytes) {
        crc ^= static_cast<std::uint32_t>(byte) << 24;
        for (int bit = 0; bit < 8; ++bit) {
            // The bit about to be shifted out decides whether the polynomial is subtracted (XOR).
            // Its x^32 term has no place in 32 bits: it is the bit that falls off.
            crc = (crc & 0x80000000U) != 0 ? (crc << 1) ^ 0x04C11DB7U : crc << 1;
        }
    }
    return crc;
}

Bytes FromHex(const std::string& hex) {
    Bytes bytes;
    // Two digits make a byte. The bound i + 1 leaves out an odd last digit, so a literal must have
    // an even length to be read whole.
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        bytes.push_back(static_cast<std::uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
    }
    return bytes;
}

// A long-form section of `tableId` with `body` after the 5 bytes that follow
// section_length, and its CRC_32 from the bitwise reference.
Bytes Section(std::uint8_t tableId, std::size_t bodySize, std::uint8_t fill) {
    // Bytes 1 and 2 stay 0 until the length is known. Then come the extension 0x1234, 0xC1 for
    // version 0 and current, and section number 0 of last 0.
    const std::uint8_t head[] = {tableId, 0, 0, 0x12, 0x34, 0xC1, 0x00, 0x00};
    Bytes s(sizeof head + bodySize, fill);
    std::copy(std::begin(head), std::end(head), s.begin());
    // section_length counts what follows its own field: the 3 leading bytes are taken off and the
    // 4 of the CRC, not yet appended, are added. A body of 400 gives 408 - 3 + 4 = 409, so 412
    // bytes in all.
    const std::size_t length = s.size() - 3 + 4;
    // 0xB0 marks the long form and sets the reserved bits; the low four bits take the top of the
    // 12-bit length. For 409 (0x199) the two bytes are 0xB1 and 0x99.
    s[1] = static_cast<std::uint8_t>(0xB0U | (length >> 8));
    s[2] = static_cast<std::uint8_t>(length & 0xFFU);
    // The CRC covers the length bytes too, so it can be taken only after they are filled in.
    const std::uint32_t crc = BitwiseCrc(s);
    // The CRC goes in with its highest byte first; in another order the division over the whole
    // section would not come out as 0.
    for (int shift = 24; shift >= 0; shift -= 8) {
        s.push_back(static_cast<std::uint8_t>(crc >> shift));
    }
    return s;
}

TEST(Crc32Mpeg2, GivesTheCheckValueOfTheNineDigits) {
    const std::string digits = "123456789";
    EXPECT_EQ(detail::Crc32Mpeg2(reinterpret_cast<const std::uint8_t*>(digits.data()), 9),
              0x0376E6E7U);
}

TEST(Crc32Mpeg2, AgreesWithTheBitwiseDivisionOnRandomBytes) {
    // The fixed seed gives the same bytes in each run, so a failing size can be reproduced.
    std::mt19937 random(31);
    for (std::size_t size : {0U, 1U, 3U, 183U, 1021U, 4096U}) {
        Bytes bytes(size);
        for (std::uint8_t& b : bytes) {
            b = static_cast<std::uint8_t>(random());
        }
        EXPECT_EQ(detail::Crc32Mpeg2(bytes.data(), bytes.size()), BitwiseCrc(bytes)) << size;
    }
}

// Sections as real multiplexers write them; the CRCs were computed apart from this code
// (a bitwise CRC-32/MPEG-2 in Python).
TEST(PsiSections, DecodesALiteralPat) {
    // Length 0x00d makes 3 + 13 = 16 bytes. The one entry is 0001 f000: program 1, and a PID under
    // three reserved bits, 0xF000 & 0x1FFF = 0x1000.
    const Bytes pat = FromHex("00b00d0001c100000001f0002ab104b2");
    detail::SectionHeader header;
    ASSERT_TRUE(detail::ReadSectionHeader(pat.data(), pat.size(), header));
    EXPECT_EQ(header.tableId, 0x00);
    EXPECT_TRUE(header.longForm);
    EXPECT_EQ(header.sectionLength, 13);
    EXPECT_EQ(header.extension, 1);
    EXPECT_EQ(header.version, 0);
    EXPECT_TRUE(header.current);
    EXPECT_TRUE(detail::CrcChecks(pat.data(), pat.size()));
    std::vector<detail::PatEntry> entries;
    ASSERT_TRUE(detail::DecodePat(pat.data(), pat.size(), entries));
    ASSERT_EQ(entries.size(), 1U);
    EXPECT_EQ(entries[0].program, 1);
    EXPECT_EQ(entries[0].pid, 0x1000);
}

TEST(PsiSections, FindsEveryDamagedByteByItsCrc) {
    const Bytes pat = FromHex("00b00d0001c100000001f0002ab104b2");
    for (std::size_t i = 0; i < pat.size(); ++i) {
        Bytes damaged = pat;
        // One bit is flipped in each byte in turn, the length and the CRC's own bytes included; a
        // CRC finds every single-bit error.
        damaged[i] ^= 0x04;
        EXPECT_FALSE(detail::CrcChecks(damaged.data(), damaged.size())) << i;
    }
}

TEST(PsiSections, DecodesALiteralPmtWithItsLanguage) {
    // The program has no descriptors (f000). Stream 1b has none either, while stream 0f has 6
    // bytes of them: tag 0a, length 4, "eng" (656e67) and an audio type of 00.
    const Bytes pmt = FromHex("02b01d0001c10000e100f0001be100f0000fe101f0060a04656e67008d829a07");
    ASSERT_TRUE(detail::CrcChecks(pmt.data(), pmt.size()));
    detail::PmtTable table;
    ASSERT_TRUE(detail::DecodePmt(pmt.data(), pmt.size(), table));
    EXPECT_EQ(table.program, 1);
    EXPECT_EQ(table.pcrPid, 0x100);
    ASSERT_EQ(table.streams.size(), 2U);
    EXPECT_EQ(table.streams[0].type, 0x1B);
    EXPECT_EQ(table.streams[0].pid, 0x100);
    // A stream without a language descriptor must give an empty string; EXPECT_STREQ would not
    // take a null pointer for one.
    EXPECT_STREQ(table.streams[0].language, "");
    EXPECT_EQ(table.streams[1].type, 0x0F);
    EXPECT_EQ(table.streams[1].pid, 0x101);
    EXPECT_STREQ(table.streams[1].language, "eng");
    EXPECT_STREQ(detail::StreamTypeName(0x1B), "H.264 video");
    EXPECT_STREQ(detail::StreamTypeName(0x0F), "AAC audio (ADTS)");
}

TEST(PsiSections, RefusesAPmtWhoseLoopRunsPastTheSection) {
    // ES_info_length 0x0F0 where 6 bytes remain before the CRC.
    Bytes pmt = FromHex("02b01d0001c10000e100f0001be100f0000fe101f0f00a04656e6700");
    // The CRC is made to match the wrong length, so the refusal cannot come from a CRC mismatch
    // and must come from the bounds of the loop.
    const std::uint32_t crc = BitwiseCrc(pmt);
    for (int shift = 24; shift >= 0; shift -= 8) {
        pmt.push_back(static_cast<std::uint8_t>(crc >> shift));
    }
    detail::PmtTable table;
    EXPECT_FALSE(detail::DecodePmt(pmt.data(), pmt.size(), table));
}

TEST(PsiSections, DecodesALiteralCat) {
    // The descriptor 09 04 holds the system 0b00 and the PID e123, whose three top bits are
    // reserved: 0xE123 & 0x1FFF = 0x0123.
    const Bytes cat = FromHex("01b00fffffc1000009040b00e123fee85018");
    ASSERT_TRUE(detail::CrcChecks(cat.data(), cat.size()));
    std::vector<detail::CaEntry> entries;
    ASSERT_TRUE(detail::DecodeCat(cat.data(), cat.size(), entries));
    ASSERT_EQ(entries.size(), 1U);
    EXPECT_EQ(entries[0].system, 0x0B00);
    EXPECT_EQ(entries[0].pid, 0x0123);
}

TEST(PsiSections, TellsWhichTablesCarryACrc) {
    detail::SectionHeader tdt;
    // The second byte, 0x70, has its top bit clear, which is the short form; the 5 bytes after the
    // length are the time, with no CRC behind them.
    const Bytes tdtBytes = FromHex("707005e4f2120000");
    ASSERT_TRUE(detail::ReadSectionHeader(tdtBytes.data(), tdtBytes.size(), tdt));
    EXPECT_FALSE(tdt.longForm);
    EXPECT_FALSE(detail::HasCrc(tdt));
    detail::SectionHeader tot = tdt;
    // Only the table id differs from the header above, so the answer cannot hang on the short or
    // long form alone: a TOT is short and still ends in a CRC.
    tot.tableId = 0x73;
    EXPECT_TRUE(detail::HasCrc(tot));
}

// What the assembler handed out, and the totals after it.
struct Gathered {
    std::vector<Bytes> sections;
    detail::SectionAssembler::Counts counts;
};

// One packet's payload as the assembler is given it. With unitStart the first byte is the
// pointer_field, the number of bytes before the first section that starts here; broken says that
// continuity was lost just before this payload.
struct Payload {
    Bytes bytes;
    bool unitStart;
    bool broken;
};

// One assembler takes all the payloads in order, so a section left open by one payload can be
// finished by the next. Each section is copied in the callback, and the totals are read after the
// last payload.
Gathered Assemble(const std::vector<Payload>& payloads) {
    detail::SectionAssembler assembler;
    Gathered gathered;
    for (const Payload& p : payloads) {
        assembler.Take(p.bytes.data(), p.bytes.size(), p.unitStart, p.broken,
                       [&](const std::uint8_t* bytes, std::size_t size) {
                           gathered.sections.emplace_back(bytes, bytes + size);
                       });
    }
    gathered.counts = assembler.Totals();
    return gathered;
}

Bytes Concat(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& part : parts) {
        all.insert(all.end(), part.begin(), part.end());
    }
    return all;
}

// The range is half open, [from, to), and is not checked: from <= to <= bytes.size() must hold.
Bytes Slice(const Bytes& bytes, std::size_t from, std::size_t to) {
    return Bytes(bytes.begin() + static_cast<std::ptrdiff_t>(from),
                 bytes.begin() + static_cast<std::ptrdiff_t>(to));
}

Bytes Stuffed(Bytes bytes) {
    // 184 bytes is a packet without its 4-byte header. The 0xFF filler stands where a table_id
    // would and marks the rest as stuffing; input longer than 184 bytes would be cut.
    bytes.resize(184, 0xFF);
    return bytes;
}

TEST(SectionAssembler, HandsOutAWholeSectionBeforeStuffing) {
    const Bytes a = Section(0x00, 8, 0x11);
    // The pointer_field 0 puts the section right behind it: 1 + 20 bytes, then 163 of stuffing,
    // which must give no further section and no abandoned one.
    const Gathered g = Assemble({{Stuffed(Concat({{0x00}, a})), true, false}});
    ASSERT_EQ(g.sections.size(), 1U);
    EXPECT_EQ(g.sections[0], a);
    EXPECT_EQ(g.counts.abandoned, 0U);
}

TEST(SectionAssembler, JoinsASectionSpanningThreePackets) {
    const Bytes a = Section(0x02, 400, 0x22);  // 412 bytes: 183 + 184 + 45
    // The pointer_field takes one byte of the first payload, which leaves 183 for the section. The
    // two that follow start no section and so have no pointer_field.
    const Gathered g = Assemble({{Concat({{0x00}, Slice(a, 0, 183)}), true, false},
                                 {Slice(a, 183, 367), false, false},
                                 {Stuffed(Slice(a, 367, a.size())), false, false}});
    ASSERT_EQ(g.sections.size(), 1U);
    EXPECT_EQ(g.sections[0], a);
}

TEST(SectionAssembler, FindsSeveralInOnePacketAndTheEndOfOneAfterThePointer) {
    const Bytes a = Section(0x02, 150, 0x01);  // 162 bytes, ends in the second packet
    const Bytes b = Section(0x02, 10, 0x02);
    const Bytes c = Section(0x02, 20, 0x03);
    const Bytes d = Section(0x02, 100, 0x04);  // starts in the second packet, ends in the third
    const std::size_t restOfA = a.size() - 100;
    // The pointer is 62, what is left of a's 162 bytes after the first 100. With b (22 bytes) and
    // c (32 bytes) that leaves 184 - 1 - 62 - 22 - 32 = 67 bytes for the start of d.
    const Bytes second = Concat({{static_cast<std::uint8_t>(restOfA)},
                                 Slice(a, 100, a.size()),
                                 b,
                                 c,
                                 Slice(d, 0, 184 - 1 - restOfA - b.size() - c.size())});
    ASSERT_EQ(second.size(), 184U);
    const Gathered g = Assemble(
        {{Concat({{0x00}, Slice(a, 0, 100)}), true, false},
         {second, true, false},
         {Stuffed(Slice(d, 184 - 1 - restOfA - b.size() - c.size(), d.size())), false, false}});
    ASSERT_EQ(g.sections.size(), 4U);
    EXPECT_EQ(g.sections[0], a);
    EXPECT_EQ(g.sections[1], b);
    EXPECT_EQ(g.sections[2], c);
    EXPECT_EQ(g.sections[3], d);
}

TEST(SectionAssembler, JoinsAHeaderCutAfterTwoBytes) {
    const Bytes a = Section(0x00, 172, 0x05);  // 184 bytes: 181 in the first payload
    const Bytes first = Concat({{0x00}, Slice(a, 0, a.size() - 3)});
    const Bytes c = Section(0x02, 30, 0x07);
    // a's last 3 bytes, then c whose header is cut after 2 bytes at the payload's end.
    Bytes second = Concat({{0x03}, Slice(a, a.size() - 3, a.size())});
    const std::size_t room = 184 - second.size();
    // The filler is sized so that exactly 2 bytes stay free: room is 180, so its body is 166 and
    // the whole of it 178 bytes.
    const Bytes filler = Section(0x02, room - 12 - 2, 0x08);
    // The length of c needs its third byte, which comes only with the next payload, so its size is
    // still unknown when this one ends.
    second = Concat({second, filler, Slice(c, 0, 2)});
    ASSERT_EQ(second.size(), 184U);
    const Gathered g = Assemble({{first, true, false},
                                 {second, true, false},
                                 {Stuffed(Slice(c, 2, c.size())), false, false}});
    ASSERT_EQ(g.sections.size(), 3U);
    EXPECT_EQ(g.sections[0], a);
    EXPECT_EQ(g.sections[1], filler);
    EXPECT_EQ(g.sections[2], c);
}

TEST(SectionAssembler, AbandonsASectionAtAContinuityBreak) {
    const Bytes a = Section(0x02, 300, 0x09);
    const Bytes b = Section(0x02, 8, 0x0A);
    // Both payloads begin with a pointer_field of 0, but the second is flagged as broken: the 183
    // bytes held of a are given up, and b is still read from its start.
    const Gathered g = Assemble({{Concat({{0x00}, Slice(a, 0, 183)}), true, false},
                                 // the packet with a's middle is lost; the next one starts b
                                 {Stuffed(Concat({{0x00}, b})), true, true}});
    ASSERT_EQ(g.sections.size(), 1U);
    EXPECT_EQ(g.sections[0], b);
    EXPECT_EQ(g.counts.abandoned, 1U);
}

TEST(SectionAssembler, DropsTheRestOfASectionWhenTheBreakComesWithoutAStart) {
    const Bytes a = Section(0x02, 300, 0x09);
    // The second payload holds later bytes of a, 50 too far on. Joined to the first 183 they would
    // make a false section, and without a unit start there is no place to begin anew.
    const Gathered g = Assemble({{Concat({{0x00}, Slice(a, 0, 183)}), true, false},
                                 {Stuffed(Slice(a, 183 + 50, a.size())), false, true}});
    EXPECT_TRUE(g.sections.empty());
    EXPECT_EQ(g.counts.abandoned, 1U);
}

TEST(SectionAssembler, AbandonsASectionThePointerCutsShort) {
    const Bytes a = Section(0x02, 300, 0x0B);
    const Bytes b = Section(0x02, 8, 0x0C);
    // pointer_field 0 where 129 bytes of a are still due
    const Gathered g = Assemble({{Concat({{0x00}, Slice(a, 0, 183)}), true, false},
                                 {Stuffed(Concat({{0x00}, b})), true, false}});
    ASSERT_EQ(g.sections.size(), 1U);
    EXPECT_EQ(g.sections[0], b);
    EXPECT_EQ(g.counts.abandoned, 1U);
}

TEST(SectionAssembler, CountsAPointerBeyondThePayload) {
    // The pointer 0xF0 asks to skip 240 bytes where only 183 follow it, so no section start can be
    // found; that counts as malformed, not abandoned.
    const Gathered g = Assemble({{Stuffed({0xF0}), true, false}});
    EXPECT_TRUE(g.sections.empty());
    EXPECT_EQ(g.counts.malformed, 1U);
}

TEST(SectionAssembler, IgnoresAPayloadWithoutStartBeforeAnySection) {
    const Bytes a = Section(0x00, 8, 0x0D);
    // The first payload is the tail of a section whose start was never seen, as when reading
    // begins mid-stream. Nothing was open, so nothing counts as abandoned.
    const Gathered g = Assemble({{Stuffed(Slice(a, 3, a.size())), false, false},
                                 {Stuffed(Concat({{0x00}, a})), true, false}});
    ASSERT_EQ(g.sections.size(), 1U);
    EXPECT_EQ(g.sections[0], a);
    EXPECT_EQ(g.counts.abandoned, 0U);
}

}  // namespace
}  // namespace Quendle
