// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>

namespace Quendle::detail {

/// Big-endian reads: the byte order of network headers, captures' prefixes and M2TS
/// arrival stamps.
[[nodiscard]] inline std::uint16_t Read16(const std::uint8_t* p) noexcept {
    return static_cast<std::uint16_t>((p[0] << 8) | p[1]);
}
[[nodiscard]] inline std::uint32_t Read32(const std::uint8_t* p) noexcept {
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) |
           p[3];
}

}  // namespace Quendle::detail
