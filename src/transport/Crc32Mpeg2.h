// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>
#include <cstdint>

namespace Quendle::detail {

/// The CRC_32 of PSI and SI sections: polynomial 0x04C11DB7, initial value 0xFFFFFFFF, bits
/// not reflected, no final XOR. Run over a whole section, its own CRC_32 included, it gives
/// 0 when the section is intact.
/// @return the CRC of `size` bytes from `bytes`.
[[nodiscard]] std::uint32_t Crc32Mpeg2(const std::uint8_t* bytes, std::size_t size) noexcept;

}  // namespace Quendle::detail
