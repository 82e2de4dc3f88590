// SPDX-License-Identifier: MIT
#include "transport/NetworkLayers.h"

#include <algorithm>
#include <cstring>

namespace Quendle::detail {

namespace {

// Link types, as pcap and pcapng number them.
constexpr std::uint32_t kLinkNull = 0;  // BSD loopback: the family in the host's byte order
constexpr std::uint32_t kLinkEthernet = 1;
constexpr std::uint32_t kLinkRaw = 101;
constexpr std::uint32_t kLinkRawOld = 12;  // raw IP on some systems
constexpr std::uint32_t kLinkRawOther = 14;
constexpr std::uint32_t kLinkLoop = 108;  // BSD loopback: the family big-endian
constexpr std::uint32_t kLinkSll = 113;   // Linux cooked capture
constexpr std::uint32_t kLinkSll2 = 276;  // Linux cooked capture, version 2 (tcpdump -i any)

constexpr std::uint16_t kEtherIPv4 = 0x0800;
constexpr std::uint16_t kEtherIPv6 = 0x86DD;
constexpr std::uint8_t kProtocolUdp = 17;

// Read() strips tags for as long as this holds, so stacked tags (an outer 0x88A8 around an inner
// 0x8100) are passed over one by one.
bool IsVlanTag(std::uint16_t type) noexcept {
    return type == 0x8100 || type == 0x88A8 || type == 0x9100;
}

// The address families BSD loopback headers give IPv6: 24, 28 or 30, by system.
bool IsIPv6Family(std::uint32_t family) noexcept {
    return family == 24 || family == 28 || family == 30;
}

}  // namespace

// Each case leaves two things: `at`, the offset of the IP header, and an ethertype, which raw and
// loopback links are given by translation so that one dispatch below serves them all. Every case
// checks the captured length before it reads. `out` may be partly written even when the result is
// not Datagram, so its content counts only then.
FrameResult NetworkLayers::Read(std::uint32_t linkType, const std::uint8_t* frame,
                                std::size_t captured, CaptureDatagram& out) {
    std::size_t at = 0;
    std::uint16_t ethertype = 0;
    switch (linkType) {
        case kLinkEthernet:
            if (captured < 14) {
                return FrameResult::Truncated;
            }
            ethertype = Read16(frame + 12);
            at = 14;
            while (IsVlanTag(ethertype)) {
                if (captured < at + 4) {
                    return FrameResult::Truncated;
                }
                // `at` stands just past the type that announced the tag, so the tag's own 2 bytes
                // come first and the next type follows: with one tag the type is read at 16 and
                // the IP header starts at 18.
                ethertype = Read16(frame + at + 2);
                at += 4;
            }
            break;
        case kLinkSll:
            if (captured < 16) {
                return FrameResult::Truncated;
            }
            ethertype = Read16(frame + 14);
            at = 16;
            break;
        case kLinkSll2:
            if (captured < 20) {
                return FrameResult::Truncated;
            }
            // Version 2 has the protocol at the front of its 20 bytes, not in the last two as
            // version 1 does.
            ethertype = Read16(frame);
            at = 20;
            break;
        case kLinkRaw:
        case kLinkRawOld:
        case kLinkRawOther:
            if (captured < 1) {
                return FrameResult::Truncated;
            }
            // There is no link header, so `at` stays 0 and the IP version nibble decides. Anything
            // but 6 goes to ReadIPv4(), which skips versions other than 4.
            ethertype = (frame[0] >> 4) == 6 ? kEtherIPv6 : kEtherIPv4;
            break;
        case kLinkNull:
        case kLinkLoop: {
            if (captured < 4) {
                return FrameResult::Truncated;
            }
            const std::uint32_t big = Read32(frame);
            const std::uint32_t little = (std::uint32_t{frame[3]} << 24) |
                                         (std::uint32_t{frame[2]} << 16) |
                                         (std::uint32_t{frame[1]} << 8) | frame[0];
            // The writing host's byte order is not recorded, but families are small numbers: bytes
            // 02 00 00 00 read big-endian give 33554432, not below 256, so the little-endian
            // reading, 2, is used.
            const std::uint32_t family = linkType == kLinkLoop ? big : (big < 256 ? big : little);
            ethertype = family == 2 ? kEtherIPv4 : IsIPv6Family(family) ? kEtherIPv6 : 0;
            at = 4;
            break;
        }
        default:
            return FrameResult::Skipped;
    }
    if (ethertype == kEtherIPv4) {
        return ReadIPv4(frame + at, captured - at, out);
    }
    if (ethertype == kEtherIPv6) {
        return ReadIPv6(frame + at, captured - at, out);
    }
    return FrameResult::Skipped;
}

// A datagram sent whole goes straight to ReadUdp(). A fragment is copied into the assembly of its
// datagram, and the call that fills the last gap passes the joined payload on.
FrameResult NetworkLayers::ReadIPv4(const std::uint8_t* ip, std::size_t size,
                                    CaptureDatagram& out) {
    if (size < 20) {
        return FrameResult::Truncated;
    }
    // The length field counts 4-byte words: 5 is the 20-byte minimum, 15 gives 60.
    const std::size_t headerLength = std::size_t{ip[0] & 0x0FU} * 4;
    const std::size_t total = Read16(ip + 2);
    if ((ip[0] >> 4) != 4 || headerLength < 20 || total < headerLength) {
        return FrameResult::Skipped;
    }
    if (ip[9] != kProtocolUdp) {
        return FrameResult::Skipped;
    }
    // Tested after the protocol, so a clipped frame of another protocol counts as Skipped, not
    // Truncated.
    if (size < headerLength) {
        return FrameResult::Truncated;
    }
    out.ipv6 = false;
    // IPv4 fills only the first 4 bytes; clearing the rest keeps an earlier IPv6 address in a
    // reused `out` from showing through.
    out.source = {};
    out.destination = {};
    std::memcpy(out.source.data(), ip + 12, 4);
    std::memcpy(out.destination.data(), ip + 16, 4);
    const std::uint16_t flags = Read16(ip + 6);
    const bool moreFragments = (flags & 0x2000U) != 0;
    // Offsets count units of 8 bytes: a field of 185 means byte 1480 of the payload.
    const std::size_t offset = std::size_t{flags & 0x1FFFU} * 8;
    if (!moreFragments && offset == 0) {
        if (size < total) {
            // The datagram may still be whole inside what was captured; UDP's length says.
            return ReadUdp(ip + headerLength, size - headerLength, out);
        }
        // Cut at the IP length, not the frame's end, since short Ethernet frames are padded: with
        // a total of 40 and 46 bytes captured, the last 6 are dropped.
        return ReadUdp(ip + headerLength, total - headerLength, out);
    }
    // A fragment: kept with the others of its datagram.
    const std::size_t length = total - headerLength;
    // A clipped fragment is not stored, as its missing bytes could not be marked as arrived.
    if (size < total) {
        return FrameResult::Truncated;
    }
    const std::uint16_t id = Read16(ip + 4);
    auto assembly = std::find_if(m_assemblies.begin(), m_assemblies.end(), [&](const Assembly& a) {
        return a.id == id && a.protocol == ip[9] && std::memcmp(a.source.data(), ip + 12, 4) == 0 &&
               std::memcmp(a.destination.data(), ip + 16, 4) == 0;
    });
    if (assembly == m_assemblies.end()) {
        // Datagrams that lose a fragment would otherwise pile up; at 64 the oldest gives way to
        // the new one.
        if (m_assemblies.size() == kMostAssemblies) {
            m_assemblies.pop_front();  // the oldest, never completed
        }
        Assembly fresh;
        std::memcpy(fresh.source.data(), ip + 12, 4);
        std::memcpy(fresh.destination.data(), ip + 16, 4);
        fresh.id = id;
        fresh.protocol = ip[9];
        m_assemblies.push_back(std::move(fresh));
        assembly = std::prev(m_assemblies.end());
    }
    // The largest offset is 8191 * 8 = 65528, so a fragment of more than 7 bytes there would pass
    // the largest IP payload.
    if (offset + length > 65535) {
        return FrameResult::Skipped;
    }
    // Fragments may come in any order. Growing leaves the bytes of a gap marked false until their
    // own fragment fills them.
    if (assembly->bytes.size() < offset + length) {
        assembly->bytes.resize(offset + length);
        assembly->have.resize(offset + length);
    }
    std::copy_n(ip + headerLength, length,
                assembly->bytes.begin() + static_cast<std::ptrdiff_t>(offset));
    std::fill(assembly->have.begin() + static_cast<std::ptrdiff_t>(offset),
              assembly->have.begin() + static_cast<std::ptrdiff_t>(offset + length), true);
    // Only the last fragment tells the payload's length; until it comes, `total` stays 0 and the
    // datagram cannot be whole.
    if (!moreFragments) {
        assembly->total = offset + length;
    }
    const bool whole =
        assembly->total != 0 && assembly->bytes.size() >= assembly->total &&
        std::all_of(assembly->have.begin(),
                    assembly->have.begin() + static_cast<std::ptrdiff_t>(assembly->total),
                    [](bool b) { return b; });
    if (!whole) {
        return FrameResult::Held;
    }
    // Copied out before the assembly is erased, because `out.payload` will point into m_whole. It
    // holds until the next datagram is put together.
    m_whole.assign(assembly->bytes.begin(),
                   assembly->bytes.begin() + static_cast<std::ptrdiff_t>(assembly->total));
    m_assemblies.erase(assembly);
    return ReadUdp(m_whole.data(), m_whole.size(), out);
}

FrameResult NetworkLayers::ReadIPv6(const std::uint8_t* ip, std::size_t size,
                                    CaptureDatagram& out) {
    if (size < 40) {
        return FrameResult::Truncated;
    }
    if ((ip[0] >> 4) != 6) {
        return FrameResult::Skipped;
    }
    out.ipv6 = true;
    std::memcpy(out.source.data(), ip + 8, 16);
    std::memcpy(out.destination.data(), ip + 24, 16);
    const std::size_t payload = Read16(ip + 4);
    std::uint8_t next = ip[6];
    std::size_t at = 40;
    // The lesser of what was captured and what the header announces, so that link padding is not
    // read as payload.
    const std::size_t end = std::min(size, 40 + payload);
    // Hop-by-Hop (0), Routing (43) and Destination options (60) headers lie between.
    while (next == 0 || next == 43 || next == 60) {
        if (end < at + 8) {
            return FrameResult::Truncated;
        }
        // The length byte leaves out the first 8 bytes: 0 means 8, 2 means 24. `at` may pass `end`
        // here; the tests in the loop and after it catch that.
        const std::size_t length = (std::size_t{ip[at + 1]} + 1) * 8;
        next = ip[at];
        at += length;
    }
    if (next != kProtocolUdp || at > end) {
        return FrameResult::Skipped;  // other protocols, fragments of IPv6 among them
    }
    return ReadUdp(ip + at, end - at, out);
}

// The UDP length field decides the payload's size: bytes beyond it are ignored, and a length of
// exactly 8 is a datagram with an empty payload. The payload is not copied, so it lives as long as
// the buffer behind `udp`.
FrameResult NetworkLayers::ReadUdp(const std::uint8_t* udp, std::size_t size,
                                   CaptureDatagram& out) {
    if (size < 8) {
        return FrameResult::Truncated;
    }
    const std::size_t length = Read16(udp + 4);
    if (length < 8) {
        return FrameResult::Skipped;
    }
    if (length > size) {
        return FrameResult::Truncated;
    }
    out.sourcePort = Read16(udp);
    out.destinationPort = Read16(udp + 2);
    out.payload = udp + 8;
    out.size = length - 8;
    return FrameResult::Datagram;
}

}  // namespace Quendle::detail
