// SPDX-License-Identifier: MIT
#pragma once

// Where a live stream is received: "udp://[SOURCE@]GROUP:PORT" or "rtp://...", IPv4 dotted or
// IPv6 in brackets. A multicast GROUP is joined (from SOURCE only when one is named); any
// other address is a local one to receive unicast on, and an empty one ("udp://:PORT",
// "udp://@:PORT") takes every local address.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace Quendle::detail {

struct LiveAddress {
    bool rtp = false;                      ///< the scheme was rtp://: RTP is expected
    bool ipv6 = false;                     ///< of the group, and of the source when there is one
    std::array<std::uint8_t, 16> group{};  ///< IPv4 in the first 4 bytes; zero for any
    std::uint16_t port = 0;
    bool hasSource = false;
    std::array<std::uint8_t, 16> source{};

    /// @return whether the group is an IPv4 (224.0.0.0/4) or IPv6 (ff00::/8) multicast one.
    [[nodiscard]] bool Multicast() const noexcept {
        return ipv6 ? group[0] == 0xFF : (group[0] & 0xF0) == 0xE0;
    }
};

/// Reads a source's address.
/// @return false, with `error` saying why, when the text is not one.
[[nodiscard]] bool ParseLiveAddress(std::string_view text, LiveAddress& address,
                                    std::string& error);

}  // namespace Quendle::detail
