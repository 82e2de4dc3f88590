// SPDX-License-Identifier: MIT
#pragma once

// A pcapng capture of received UDP datagrams, built in memory block by block: one section,
// one interface of raw IP (link type 101, IPv4 and IPv6 told apart by the version nibble)
// with nanosecond stamps, and an Enhanced Packet Block per datagram whose IP and UDP
// headers are rebuilt from the addresses it arrived with.
//
// Raw IP, because the probe never sees the link layer: an Ethernet header would need
// addresses it does not know, and any reader that takes Ethernet takes raw IP too.

#include <quendle/CCaptureReader.h>

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace Quendle::tool {

/// The bytes a datagram of `payload` bytes takes in AppendPcapngDatagram().
[[nodiscard]] std::size_t PcapngDatagramBytes(bool ipv6, std::size_t payload) noexcept;

/// Appends the Section Header Block (little-endian, length unknown, shb_userappl
/// `application`) and the Interface Description Block (raw IP, no snap length,
/// if_tsresol 9, if_name `interfaceName`).
void AppendPcapngHeader(std::vector<std::uint8_t>& out, std::string_view application,
                        std::string_view interfaceName);

/// Appends an Enhanced Packet Block on interface 0 stamped with the datagram's arrival:
/// the IPv4 header (identification `ipId`, checksum filled in) or the IPv6 header, the UDP
/// header with its length and checksum, then the payload.
/// @throws std::invalid_argument for a payload longer than a UDP datagram may carry.
void AppendPcapngDatagram(std::vector<std::uint8_t>& out, const CaptureDatagram& datagram,
                          std::uint16_t ipId);

}  // namespace Quendle::tool
