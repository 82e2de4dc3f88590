// SPDX-License-Identifier: MIT
#pragma once

// The 6-byte PCR field of an adaptation field, decoded apart from the packet around it.

#include <cstddef>
#include <cstdint>

namespace Quendle::detail {

/// Offset of the 6-byte PCR field in a packet whose adaptation field carries one.
inline constexpr std::size_t kPCRFieldOffset = 6;
inline constexpr std::size_t kPCRFieldSize = 6;

/// Ticks of the 27 MHz system clock in one millisecond.
inline constexpr double kTicksPerMillisecond = 27000.0;

/// Decodes a PCR field: 33 bits of program_clock_reference_base (90 kHz), 6 reserved bits,
/// 9 bits of program_clock_reference_extension (27 MHz, 0 to 299 in a valid stream but
/// taken as it stands).
/// @return base * 300 + extension, the count of the 27 MHz clock.
[[nodiscard]] constexpr std::uint64_t DecodePCRTicks(const std::uint8_t* field) noexcept {
    std::uint64_t base = std::uint64_t{field[0]} << 25;
    constexpr unsigned kShifts[] = {17, 9, 1};
    for (unsigned i = 0; i < 3; ++i) {
        base += std::uint64_t{field[1 + i]} << kShifts[i];
    }
    base += field[4] >> 7;
    const std::uint64_t extension = (field[4] & 1U) * 256U + field[5];
    return base * 300 + extension;
}

/// A PCR's count runs modulo 2^33 x 300: its base has 33 bits and its extension counts 0
/// to 299, so that the count wraps with the base.
inline constexpr std::int64_t kPCRRange = (std::int64_t{1} << 33) * 300;

/// @return the ticks from the count `from` forward to the count `to` across any wrap:
///         0 to kPCRRange - 1.
[[nodiscard]] constexpr std::int64_t ForwardTicks(std::int64_t from, std::int64_t to) noexcept {
    const std::int64_t step = (to - from) % kPCRRange;
    return step < 0 ? step + kPCRRange : step;
}

/// @return the PCR field's clock in milliseconds.
[[nodiscard]] constexpr double DecodePCRMilliseconds(const std::uint8_t* field) noexcept {
    return static_cast<double>(DecodePCRTicks(field)) / kTicksPerMillisecond;
}

// The adaptation field of a 188-byte packet starts at byte 4 with its length, the count of
// the bytes after the length byte that belong to the field. Its first byte, byte 5, holds
// the flags: discontinuity_indicator in bit 7, PCR_flag in bit 4. A field of length 0 has no
// flags byte: byte 5 is then payload (or the next field of the packet) and means nothing here.

/// @return whether an adaptation field is present: bit 5 of byte 3 (adaptation_field_control).
[[nodiscard]] constexpr bool HasAdaptationField(const std::uint8_t* packet) noexcept {
    return (packet[3] & 0x20U) != 0;
}

/// A packet carries a PCR when its adaptation field is present, is long enough to hold the
/// flags byte and the 6-byte PCR field (adaptation_field_length of at least 7) and has its
/// PCR_flag set. This is the rule of the stream tools; CPacket keeps its own, looser
/// judgement, which reads byte 5 even from an empty field.
/// @param packet the first 12 bytes of a packet, at least.
[[nodiscard]] constexpr bool CarriesPCR(const std::uint8_t* packet) noexcept {
    return HasAdaptationField(packet) && packet[4] >= 7 && (packet[5] & 0x10U) != 0;
}

/// @return whether the packet's discontinuity_indicator is set; it exists only in an
///         adaptation field of at least one byte.
[[nodiscard]] constexpr bool DeclaresDiscontinuity(const std::uint8_t* packet) noexcept {
    return HasAdaptationField(packet) && packet[4] >= 1 && (packet[5] & 0x80U) != 0;
}

/// @return the 13-bit PID of bytes 1 and 2.
[[nodiscard]] constexpr unsigned PacketPID(const std::uint8_t* packet) noexcept {
    return ((packet[1] & 0x1FU) << 8) | packet[2];
}

}  // namespace Quendle::detail
