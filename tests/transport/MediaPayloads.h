// SPDX-License-Identifier: MIT
#pragma once

// UDP payloads of transport packets, raw or behind an RTP header of any shape, written
// field by field from RFC 3550.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace Quendle::test {

using Bytes = std::vector<std::uint8_t>;

// Written by index into buffers of their final size (GCC 12 at -O3 warns wrongly about
// vectors grown by insert).
inline Bytes TsPackets(std::size_t n) {
    Bytes b(n * 188, 0);
    for (std::size_t i = 0; i < n; ++i) {
        b[i * 188] = 0x47;
        std::fill_n(b.begin() + static_cast<std::ptrdiff_t>(i * 188 + 1), 187,
                    static_cast<std::uint8_t>(i));
    }
    return b;
}

struct RtpShape {
    int version = 2;
    std::size_t csrcs = 0;
    int extensionWords = -1;  // -1: no extension
    std::size_t padding = 0;
};

inline Bytes Rtp(const RtpShape& s, std::uint16_t sequence, std::uint32_t ssrc, const Bytes& body) {
    const std::size_t extension =
        s.extensionWords >= 0 ? 4 + static_cast<std::size_t>(s.extensionWords) * 4 : 0;
    const std::size_t header = 12 + s.csrcs * 4 + extension;
    Bytes b(header + body.size() + s.padding, 0);
    b[0] =
        static_cast<std::uint8_t>((s.version << 6) | (s.padding != 0 ? 0x20 : 0) |
                                  (s.extensionWords >= 0 ? 0x10 : 0) | static_cast<int>(s.csrcs));
    b[1] = 33;  // MPEG-2 TS
    b[2] = static_cast<std::uint8_t>(sequence >> 8);
    b[3] = static_cast<std::uint8_t>(sequence);
    std::fill_n(b.begin() + 4, 4, 0x11);  // timestamp
    for (std::size_t k = 0; k < 4; ++k) {
        b[8 + k] = static_cast<std::uint8_t>(ssrc >> (24 - 8 * k));
    }
    std::fill_n(b.begin() + 12, s.csrcs * 4, 0x22);
    if (s.extensionWords >= 0) {
        const std::size_t at = 12 + s.csrcs * 4;
        b[at] = 0xBE;
        b[at + 1] = 0xDE;
        b[at + 3] = static_cast<std::uint8_t>(s.extensionWords);
        std::fill_n(b.begin() + static_cast<std::ptrdiff_t>(at + 4), extension - 4, 0x47);
    }
    std::copy(body.begin(), body.end(), b.begin() + static_cast<std::ptrdiff_t>(header));
    if (s.padding != 0) {
        b.back() = static_cast<std::uint8_t>(s.padding);
    }
    return b;
}

}  // namespace Quendle::test
