// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>

#include <quendle/detail/PcrField.h>

namespace Quendle {

/// Whether one 188-byte packet of a stream carries a PCR, as the stream tools judge it: an
/// adaptation field is present, at least 7 bytes long (room for its flags byte and the PCR
/// field), with PCR_flag set. CPacket::HasPCR looks only at the two flag bits, and so also
/// takes payload in byte 5 for a flag when the adaptation field is empty.
/// @param packet at least the packet's first 12 bytes.
[[nodiscard]] constexpr bool CarriesPCR(const std::uint8_t* packet) noexcept {
    return detail::CarriesPcr(packet);
}

/// @return the PCR of a packet that carries one, in milliseconds.
[[nodiscard]] constexpr double StreamPCR(const std::uint8_t* packet) noexcept {
    return detail::DecodePcrMilliseconds(packet + detail::kPcrFieldOffset);
}

/// @return the packet's 13-bit PID.
[[nodiscard]] constexpr unsigned PacketPID(const std::uint8_t* packet) noexcept {
    return detail::PacketPid(packet);
}

}  // namespace Quendle
