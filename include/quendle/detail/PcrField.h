#pragma once

// The 6-byte PCR field of an adaptation field, decoded apart from the packet around it.

#include <cstddef>
#include <cstdint>

namespace Quendle::detail {

/// Offset of the 6-byte PCR field in a packet whose adaptation field carries one.
inline constexpr std::size_t kPcrFieldOffset = 6;
inline constexpr std::size_t kPcrFieldSize = 6;

/// Ticks of the 27 MHz system clock in one millisecond.
inline constexpr double kTicksPerMillisecond = 27000.0;

/// Decodes a PCR field: 33 bits of program_clock_reference_base (90 kHz), 6 reserved bits,
/// 9 bits of program_clock_reference_extension (27 MHz, 0 to 299 in a valid stream but
/// taken as it stands).
/// @return base * 300 + extension, the count of the 27 MHz clock.
[[nodiscard]] constexpr std::uint64_t DecodePcrTicks(const std::uint8_t* field) noexcept {
    std::uint64_t base = std::uint64_t{field[0]} << 25;
    constexpr unsigned kShifts[] = {17, 9, 1};
    for (unsigned i = 0; i < 3; ++i) {
        base += std::uint64_t{field[1 + i]} << kShifts[i];
    }
    base += field[4] >> 7;
    const std::uint64_t extension = (field[4] & 1U) * 256U + field[5];
    return base * 300 + extension;
}

/// @return the PCR field's clock in milliseconds.
[[nodiscard]] constexpr double DecodePcrMilliseconds(const std::uint8_t* field) noexcept {
    return static_cast<double>(DecodePcrTicks(field)) / kTicksPerMillisecond;
}

}  // namespace Quendle::detail
