// SPDX-License-Identifier: MIT
#include "transport/LiveAddress.h"

#include "transport/FlowAddress.h"

namespace Quendle::detail {

namespace {

// A bare address, "A.B.C.D" or "[v6]", read as an endpoint with a port of its own.
bool ParseHost(std::string_view host, bool& ipv6, std::array<std::uint8_t, 16>& address) {
    FlowEndpoint endpoint;
    std::string text(host);
    text += ":0";
    if (!ParseEndpoint(text, endpoint)) {
        return false;
    }
    ipv6 = endpoint.ipv6;
    address = endpoint.address;
    return true;
}

}  // namespace

bool ParseLiveAddress(std::string_view text, LiveAddress& address, std::string& error) {
    LiveAddress parsed;
    std::string_view rest = text;
    if (rest.substr(0, 6) == "udp://") {
        rest.remove_prefix(6);
    } else if (rest.substr(0, 6) == "rtp://") {
        parsed.rtp = true;
        rest.remove_prefix(6);
    } else {
        error = "not udp://[SOURCE@]GROUP:PORT or rtp://[SOURCE@]GROUP:PORT";
        return false;
    }
    // An IPv6 address holds no '@', so the last one ends the source.
    const std::size_t at = rest.rfind('@');
    if (at != std::string_view::npos) {
        const std::string_view source = rest.substr(0, at);
        rest.remove_prefix(at + 1);
        if (!source.empty()) {
            bool sourceV6 = false;
            if (!ParseHost(source, sourceV6, parsed.source)) {
                error = "not a source address: " + std::string(source);
                return false;
            }
            parsed.hasSource = true;
            parsed.ipv6 = sourceV6;
        }
    }
    const std::size_t colon = rest.rfind(':');
    if (colon == std::string_view::npos || colon + 1 == rest.size()) {
        error = "no port";
        return false;
    }
    const std::string_view host = rest.substr(0, colon);
    FlowEndpoint endpoint;
    // An empty group is every local address, of the source's family when one is named.
    const std::string group =
        host.empty() ? (parsed.ipv6 ? std::string("[::]") : "0.0.0.0") : std::string(host);
    if (!ParseEndpoint(group + std::string(rest.substr(colon)), endpoint)) {
        error = "not an address and port: " + std::string(rest);
        return false;
    }
    if (endpoint.port == 0) {
        error = "port 0 receives nothing";
        return false;
    }
    if (parsed.hasSource && endpoint.ipv6 != parsed.ipv6) {
        error = "the source and the group are of different families";
        return false;
    }
    parsed.ipv6 = endpoint.ipv6;
    parsed.group = endpoint.address;
    parsed.port = endpoint.port;
    address = parsed;
    return true;
}

}  // namespace Quendle::detail
