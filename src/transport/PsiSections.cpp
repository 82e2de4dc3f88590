// SPDX-License-Identifier: MIT
#include "transport/PsiSections.h"

#include "transport/Crc32Mpeg2.h"

namespace Quendle::detail {

namespace {

// Decodes complete PSI sections into plain structures, checking each declared length before the
// bytes it covers are read. The decoders first have the header read, which confirms that the
// section fits its buffer, and then work up to `end`, the offset of the CRC. None of them verifies
// the CRC itself; that is a separate call. A false result can leave output partly filled, so
// callers should use it only after true.
constexpr std::size_t kLongHeader = 8;
constexpr std::size_t kCrcSize = 4;
constexpr std::uint8_t kCaDescriptor = 0x09;
constexpr std::uint8_t kLanguageDescriptor = 0x0A;

unsigned Read16(const std::uint8_t* bytes) noexcept {
    return (static_cast<unsigned>(bytes[0]) << 8) | bytes[1];
}

unsigned Read13(const std::uint8_t* bytes) noexcept {
    return Read16(bytes) & 0x1FFFU;
}

unsigned Read12(const std::uint8_t* bytes) noexcept {
    return Read16(bytes) & 0x0FFFU;
}

// Walks a descriptor loop of `size` bytes. @return false when a descriptor runs past it.
template <class OnDescriptor>
bool Descriptors(const std::uint8_t* bytes, std::size_t size, OnDescriptor&& onDescriptor) {
    std::size_t at = 0;
    while (at < size) {
        // The first test keeps the length byte inside the loop and stops the subtraction from
        // wrapping. With 6 bytes left a length of 4 fits exactly and 5 fails. Descriptors before a
        // bad one have already been handed on by then.
        if (size - at < 2 || bytes[at + 1] > size - at - 2) {
            return false;
        }
        onDescriptor(bytes[at], bytes + at + 2, std::size_t{bytes[at + 1]});
        at += 2 + std::size_t{bytes[at + 1]};
    }
    return true;
}

}  // namespace

bool ReadSectionHeader(const std::uint8_t* section, std::size_t size,
                       SectionHeader& header) noexcept {
    if (size < 3) {
        return false;
    }
    header = SectionHeader{};
    header.tableId = section[0];
    header.longForm = (section[1] & 0x80U) != 0;
    header.sectionLength = static_cast<std::uint16_t>(Read12(section + 1));
    // The length field counts what follows the first three bytes. A larger buffer is accepted.
    if (size < 3 + std::size_t{header.sectionLength}) {
        return false;
    }
    if (!header.longForm) {
        return true;
    }
    // At least 9: five more header bytes and the CRC. This keeps `end` at 8 or above in the
    // decoders, so that `end - kLongHeader` cannot wrap.
    if (header.sectionLength < kLongHeader - 3 + kCrcSize) {
        return false;
    }
    header.extension = static_cast<std::uint16_t>(Read16(section + 3));
    // The version sits between two reserved bits and the current flag: 0xC3 gives version 1,
    // current.
    header.version = static_cast<std::uint8_t>((section[5] >> 1) & 0x1FU);
    header.current = (section[5] & 0x01U) != 0;
    header.sectionNumber = section[6];
    header.lastSectionNumber = section[7];
    return true;
}

bool HasCrc(const SectionHeader& header) noexcept {
    // Short sections carry no CRC, with the TOT as the exception.
    return header.longForm || header.tableId == kTableTOT;
}

bool CrcChecks(const std::uint8_t* section, std::size_t size) noexcept {
    // Running the CRC over a section together with its stored CRC leaves zero when it is intact,
    // so `size` must be the exact section size, without trailing bytes.
    return size >= kCrcSize && Crc32Mpeg2(section, size) == 0;
}

bool DecodePat(const std::uint8_t* section, std::size_t size, std::vector<PatEntry>& entries) {
    SectionHeader header;
    if (!ReadSectionHeader(section, size, header) || !header.longForm) {
        return false;
    }
    // A section length of 13 puts the end at 12, which leaves one entry of four bytes at offset 8.
    const std::size_t end = 3 + std::size_t{header.sectionLength} - kCrcSize;
    if ((end - kLongHeader) % 4 != 0) {
        return false;
    }
    for (std::size_t at = kLongHeader; at < end; at += 4) {
        // Appends without clearing, so the entries of several sections can be gathered in one
        // vector.
        entries.push_back(PatEntry{static_cast<std::uint16_t>(Read16(section + at)),
                                   static_cast<std::uint16_t>(Read13(section + at + 2))});
    }
    return true;
}

bool DecodeCat(const std::uint8_t* section, std::size_t size, std::vector<CaEntry>& entries) {
    SectionHeader header;
    if (!ReadSectionHeader(section, size, header) || !header.longForm) {
        return false;
    }
    const std::size_t end = 3 + std::size_t{header.sectionLength} - kCrcSize;
    return Descriptors(
        section + kLongHeader, end - kLongHeader,
        [&](std::uint8_t tag, const std::uint8_t* body, std::size_t length) {
            // A CA descriptor too short to hold a PID is skipped and does not fail the table.
            if (tag == kCaDescriptor && length >= 4) {
                entries.push_back(CaEntry{static_cast<std::uint16_t>(Read16(body)),
                                          static_cast<std::uint16_t>(Read13(body + 2))});
            }
        });
}

bool DecodePmt(const std::uint8_t* section, std::size_t size, PmtTable& table) {
    SectionHeader header;
    if (!ReadSectionHeader(section, size, header) || !header.longForm) {
        return false;
    }
    const std::size_t end = 3 + std::size_t{header.sectionLength} - kCrcSize;
    // Room for the PCR PID and the program info length, two bytes each, which are read below.
    if (end < kLongHeader + 4) {
        return false;
    }
    table.program = header.extension;
    table.pcrPid = static_cast<std::uint16_t>(Read13(section + kLongHeader));
    table.hasCaDescriptor = false;
    table.streams.clear();
    table.caPids.clear();
    // Serves both the program's and the streams' descriptors, so the list mixes the two levels and
    // keeps duplicates.
    const auto caPid = [&](std::uint8_t tag, const std::uint8_t* body, std::size_t length) {
        if (tag == kCaDescriptor && length >= 4) {
            table.caPids.push_back(static_cast<std::uint16_t>(Read13(body + 2)));
        }
    };
    const std::size_t programInfo = Read12(section + kLongHeader + 2);
    std::size_t at = kLongHeader + 4;
    // The length must be checked before the walk, as Descriptors() trusts the size it is given.
    if (programInfo > end - at ||
        !Descriptors(section + at, programInfo,
                     [&](std::uint8_t tag, const std::uint8_t* body, std::size_t length) {
                         // Set even by a CA descriptor too short to yield a PID.
                         table.hasCaDescriptor = table.hasCaDescriptor || tag == kCaDescriptor;
                         caPid(tag, body, length);
                     })) {
        return false;
    }
    at += programInfo;
    while (at < end) {
        // Each stream entry opens with five bytes: type, PID and the length of its descriptors.
        if (end - at < 5) {
            return false;
        }
        PmtStream stream;
        stream.type = section[at];
        stream.pid = static_cast<std::uint16_t>(Read13(section + at + 1));
        const std::size_t info = Read12(section + at + 3);
        at += 5;
        if (info > end - at ||
            !Descriptors(
                section + at, info,
                [&](std::uint8_t tag, const std::uint8_t* body, std::size_t length) {
                    // The first language descriptor wins: once it is stored, the first character
                    // is a letter or '?', never the null tested here.
                    if (tag == kLanguageDescriptor && length >= 4 && stream.language[0] == '\0') {
                        for (std::size_t i = 0; i < 3; ++i) {
                            // Letters only: the code goes into reports as text.
                            const auto c = static_cast<char>(body[i]);
                            stream.language[i] =
                                (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ? c : '?';
                        }
                    }
                    stream.hasCaDescriptor = stream.hasCaDescriptor || tag == kCaDescriptor;
                    caPid(tag, body, length);
                })) {
            return false;
        }
        at += info;
        // Added only after its descriptors were walked to the end, so a broken entry is left out
        // while earlier ones stay in the table.
        table.streams.push_back(stream);
    }
    return true;
}

const char* StreamTypeName(std::uint8_t type) noexcept {
    switch (type) {
        case 0x01:
            return "MPEG-1 video";
        case 0x02:
            return "MPEG-2 video";
        case 0x03:
            return "MPEG-1 audio";
        case 0x04:
            return "MPEG-2 audio";
        case 0x05:
            return "private sections";
        case 0x06:
            return "PES private data";
        case 0x0F:
            return "AAC audio (ADTS)";
        case 0x10:
            return "MPEG-4 video";
        case 0x11:
            return "AAC audio (LATM)";
        case 0x15:
            return "metadata";
        case 0x1B:
            return "H.264 video";
        case 0x24:
            return "HEVC video";
        case 0x81:
            return "AC-3 audio";
        case 0x86:
            return "SCTE-35 splice information";
        case 0x87:
            return "E-AC-3 audio";
        default:
            // For example, 0x90 gives "user private" and 0x07 gives "other".
            return type >= 0x80 ? "user private" : "other";
    }
}

}  // namespace Quendle::detail
