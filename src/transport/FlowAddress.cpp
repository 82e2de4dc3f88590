// SPDX-License-Identifier: MIT
#include "transport/FlowAddress.h"

#include <charconv>

namespace Quendle::detail {

namespace {

// Turns a flow's endpoint into text and back. ParseEndpoint() splits the text at its last colon,
// reads the port, then gives the host to ParseIPv6() when it stands in brackets and to ParseIPv4()
// otherwise. Port, bytes and groups all pass through ParseNumber(), which takes nothing but a
// whole, non-empty number within its limit. FormatEndpoint() goes the other way.
bool ParseNumber(std::string_view text, unsigned base, unsigned limit, unsigned& value) noexcept {
    // The length is bounded before the value is: "00080" passes as port 80, "000080" does not.
    if (text.empty() || text.size() > (base == 16 ? 4U : 5U)) {
        return false;
    }
    const auto read =
        std::from_chars(text.data(), text.data() + text.size(), value, static_cast<int>(base));
    // The end pointer must reach the end of the text, or "12a" would pass as 12.
    return read.ec == std::errc() && read.ptr == text.data() + text.size() && value <= limit;
}

bool ParseIPv4(std::string_view text, std::array<std::uint8_t, 16>& address) noexcept {
    for (std::size_t i = 0; i < 4; ++i) {
        // The fourth byte takes all that is left, so "1.2.3.4.5" hands "4.5" to ParseNumber(),
        // which refuses it.
        const std::size_t dot = i < 3 ? text.find('.') : text.size();
        unsigned byte = 0;
        if (dot == std::string_view::npos || !ParseNumber(text.substr(0, dot), 10, 255, byte)) {
            return false;
        }
        address[i] = static_cast<std::uint8_t>(byte);
        text.remove_prefix(i < 3 ? dot + 1 : dot);
    }
    return text.empty();
}

// Groups of up to 4 hex digits separated by ':', into `groups`. @return how many, or -1.
int ParseGroups(std::string_view text, unsigned* groups, int room) noexcept {
    // One side of a "::" may be empty, as the left one in "::1"; that is no groups, not an error.
    if (text.empty()) {
        return 0;
    }
    int count = 0;
    for (;;) {
        const std::size_t colon = text.find(':');
        // The room is checked first, since groups[count] would lie past the array. A trailing ':'
        // leaves an empty group, which ParseNumber() refuses.
        if (count == room || !ParseNumber(text.substr(0, colon), 16, 0xFFFF, groups[count])) {
            return -1;
        }
        ++count;
        if (colon == std::string_view::npos) {
            return count;
        }
        text.remove_prefix(colon + 1);
    }
}

bool ParseIPv6(std::string_view text, std::array<std::uint8_t, 16>& address) noexcept {
    unsigned head[8] = {};
    unsigned tail[8] = {};
    int headCount = 0;
    int tailCount = 0;
    const std::size_t gap = text.find("::");
    if (gap == std::string_view::npos) {
        headCount = ParseGroups(text, head, 8);
        if (headCount != 8) {
            return false;
        }
    } else {
        headCount = ParseGroups(text.substr(0, gap), head, 7);
        tailCount = ParseGroups(text.substr(gap + 2), tail, 7);
        // Seven groups at most, so that "::" stands for at least one. A second "::" is already
        // refused as an empty group in the tail.
        if (headCount < 0 || tailCount < 0 || headCount + tailCount > 7) {
            return false;
        }
    }
    unsigned groups[8] = {};
    for (int i = 0; i < headCount; ++i) {
        groups[i] = head[i];
    }
    for (int i = 0; i < tailCount; ++i) {
        // The tail is set against the end: in "ff0e::1" the 1 lands in groups[7], and groups 1 to
        // 6 stay zero.
        groups[8 - tailCount + i] = tail[i];
    }
    for (std::size_t i = 0; i < 8; ++i) {
        address[2 * i] = static_cast<std::uint8_t>(groups[i] >> 8);
        address[2 * i + 1] = static_cast<std::uint8_t>(groups[i] & 0xFFU);
    }
    return true;
}

}  // namespace

std::string FormatEndpoint(const FlowEndpoint& endpoint) {
    std::string text;
    if (!endpoint.ipv6) {
        for (std::size_t i = 0; i < 4; ++i) {
            text += i == 0 ? "" : ".";
            text += std::to_string(endpoint.address[i]);
        }
    } else {
        unsigned groups[8];
        for (std::size_t i = 0; i < 8; ++i) {
            groups[i] = unsigned{endpoint.address[2 * i]} << 8 | endpoint.address[2 * i + 1];
        }
        // The longest run of two or more zero groups, the first of equals, becomes "::".
        int bestStart = -1;
        // Starting from 1 leaves a lone zero group written as "0".
        int bestLength = 1;
        for (int i = 0; i < 8;) {
            int j = i;
            while (j < 8 && groups[j] == 0) {
                ++j;
            }
            if (j - i > bestLength) {
                bestStart = i;
                bestLength = j - i;
            }
            i = j == i ? i + 1 : j;
        }
        text += '[';
        for (int i = 0; i < 8; ++i) {
            if (i == bestStart) {
                text += "::";
                // The loop's own step adds the last 1.
                i += bestLength - 1;
                continue;
            }
            // The "::" already ends in a colon, so the group after it gets none.
            if (i != 0 && i != bestStart + bestLength) {
                text += ':';
            }
            char hex[8];
            const auto written = std::to_chars(hex, hex + sizeof hex, groups[i], 16);
            text.append(hex, written.ptr);
        }
        text += ']';
    }
    text += ':';
    text += std::to_string(endpoint.port);
    return text;
}

bool ParseEndpoint(std::string_view text, FlowEndpoint& endpoint) noexcept {
    FlowEndpoint parsed;
    // The last colon, as an IPv6 host holds colons itself.
    const std::size_t colon = text.rfind(':');
    if (colon == std::string_view::npos) {
        return false;
    }
    std::string_view host = text.substr(0, colon);
    unsigned port = 0;
    if (!ParseNumber(text.substr(colon + 1), 10, 0xFFFF, port)) {
        return false;
    }
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
        parsed.ipv6 = true;
        if (!ParseIPv6(host.substr(1, host.size() - 2), parsed.address)) {
            return false;
        }
    } else if (!ParseIPv4(host, parsed.address)) {
        return false;
    }
    parsed.port = static_cast<std::uint16_t>(port);
    // Written only here, so a refused text leaves the caller's endpoint untouched.
    endpoint = parsed;
    return true;
}

}  // namespace Quendle::detail
