// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>
#include <cstdint>

namespace Quendle::detail {

/// The spacings of sync bytes that make a transport stream: bare 188-byte packets, packets
/// after a 4-byte prefix (192), and packets before a 16-byte trailer (204).
inline constexpr std::size_t kStrides[] = {188, 192, 204};

/// How many of a stream's first bytes are looked at for its first packet.
inline constexpr std::size_t kFirstPacketWindow = std::size_t{64} << 10;

struct FirstPacket {
    std::size_t stride = 0;  ///< 0: no packets believed found
    std::size_t offset = 0;  ///< of the first packet's sync byte
};

/// Finds the packet size and the first packet of a stream from its first bytes: the size is
/// the spacing of the longest run of sync bytes (five in a row at least, or fewer that run to
/// the end of a short stream), and the first packet starts the earliest run of three at that
/// spacing, so that damage in the first packets does not drop the sound ones before it.
/// @param endsHere whether the stream ends with these bytes.
[[nodiscard]] FirstPacket FindFirstPacket(const std::uint8_t* bytes, std::size_t size,
                                          bool endsHere);

}  // namespace Quendle::detail
