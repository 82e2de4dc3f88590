// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace Quendle::detail {

/// The table_ids and PIDs the stream check knows.
inline constexpr std::uint8_t kTablePAT = 0x00;
inline constexpr std::uint8_t kTableCAT = 0x01;
inline constexpr std::uint8_t kTablePMT = 0x02;
inline constexpr std::uint8_t kTableNITActual = 0x40;
inline constexpr std::uint8_t kTableNITOther = 0x41;
inline constexpr std::uint8_t kTableSDTActual = 0x42;
inline constexpr std::uint8_t kTableSDTOther = 0x46;
inline constexpr std::uint8_t kTableBAT = 0x4A;
inline constexpr std::uint8_t kTableEITPFActual = 0x4E;
inline constexpr std::uint8_t kTableTDT = 0x70;
inline constexpr std::uint8_t kTableRST = 0x71;
inline constexpr std::uint8_t kTableStuffing = 0x72;
inline constexpr std::uint8_t kTableTOT = 0x73;

inline constexpr unsigned kPidPAT = 0x0000;
inline constexpr unsigned kPidCAT = 0x0001;
inline constexpr unsigned kPidNIT = 0x0010;
inline constexpr unsigned kPidSDT = 0x0011;
inline constexpr unsigned kPidEIT = 0x0012;
inline constexpr unsigned kPidRST = 0x0013;
inline constexpr unsigned kPidTDT = 0x0014;
inline constexpr unsigned kPidNull = 0x1FFF;

/// The fields of a section's header. Those after section_length exist only when
/// section_syntax_indicator is 1 (the long form); they are 0 otherwise.
struct SectionHeader {
    std::uint8_t tableId = 0;
    bool longForm = false;
    std::uint16_t sectionLength = 0;
    std::uint16_t extension = 0;  ///< PAT: transport_stream_id; PMT: program_number
    std::uint8_t version = 0;
    bool current = true;  ///< current_next_indicator
    std::uint8_t sectionNumber = 0;
    std::uint8_t lastSectionNumber = 0;
};

/// Reads the header of a whole section (as SectionAssembler hands it out).
/// @return false when the section is too short for its form (a long form needs 8 header
///         bytes and the CRC_32).
[[nodiscard]] bool ReadSectionHeader(const std::uint8_t* section, std::size_t size,
                                     SectionHeader& header) noexcept;

/// @return whether a section of this table_id ends in a CRC_32: every long form does, and
///         of the short ones the TOT.
[[nodiscard]] bool HasCrc(const SectionHeader& header) noexcept;

/// @return whether the section's CRC_32 checks (see Crc32Mpeg2).
[[nodiscard]] bool CrcChecks(const std::uint8_t* section, std::size_t size) noexcept;

/// One program of a PAT: program_number 0 names the network PID.
struct PatEntry {
    std::uint16_t program = 0;
    std::uint16_t pid = 0;
};

/// Appends the programs of a PAT section to `entries`.
/// @return false when the section's loop does not fit it.
[[nodiscard]] bool DecodePat(const std::uint8_t* section, std::size_t size,
                             std::vector<PatEntry>& entries);

/// One CA_descriptor of a CAT.
struct CaEntry {
    std::uint16_t system = 0;
    std::uint16_t pid = 0;
};

/// Appends the CA_descriptors of a CAT section to `entries`.
[[nodiscard]] bool DecodeCat(const std::uint8_t* section, std::size_t size,
                             std::vector<CaEntry>& entries);

/// One elementary stream of a PMT.
struct PmtStream {
    std::uint8_t type = 0;
    std::uint16_t pid = 0;
    char language[4] = {};  ///< of the first ISO_639_language_descriptor; empty without one
    bool hasCaDescriptor = false;
};

/// A PMT section decoded.
struct PmtTable {
    std::uint16_t program = 0;
    std::uint16_t pcrPid = 0x1FFF;
    bool hasCaDescriptor = false;  ///< among the program's descriptors
    std::vector<PmtStream> streams;
    std::vector<std::uint16_t> caPids;  ///< of every CA_descriptor, the program's and streams'
};

/// Decodes a PMT section into `table` (its streams replaced).
/// @return false when a loop does not fit the section.
[[nodiscard]] bool DecodePmt(const std::uint8_t* section, std::size_t size, PmtTable& table);

/// @return what a stream_type carries, as monitoring tables show it ("H.264 video",
///         "AAC audio (ADTS)", ...); "user private" or "other" for the rest.
[[nodiscard]] const char* StreamTypeName(std::uint8_t type) noexcept;

}  // namespace Quendle::detail
