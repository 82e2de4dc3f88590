// SPDX-License-Identifier: MIT
#pragma once
// A flow's address and port as text: "239.1.1.1:1234", "[ff0e::1]:1234".

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace Quendle::detail {

struct FlowEndpoint {
    bool ipv6 = false;
    std::array<std::uint8_t, 16> address{};  ///< IPv4 in the first 4 bytes
    std::uint16_t port = 0;

    friend bool operator==(const FlowEndpoint& a, const FlowEndpoint& b) noexcept {
        return a.ipv6 == b.ipv6 && a.address == b.address && a.port == b.port;
    }
};

/// @return the endpoint as text, IPv6 in its shortest form (RFC 5952) and in brackets.
[[nodiscard]] std::string FormatEndpoint(const FlowEndpoint& endpoint);

/// Reads "ADDR:PORT", IPv4 dotted, or "[ADDR]:PORT" for IPv6.
/// @return false when the text is not such an endpoint.
[[nodiscard]] bool ParseEndpoint(std::string_view text, FlowEndpoint& endpoint) noexcept;

}  // namespace Quendle::detail
