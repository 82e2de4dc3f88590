// SPDX-License-Identifier: MIT
#include "PcapngWriter.h"

#include <algorithm>
#include <stdexcept>

namespace Quendle::tool {

namespace {

constexpr std::uint32_t kSectionHeader = 0x0A0D0D0A;
constexpr std::uint32_t kInterfaceDescription = 1;
constexpr std::uint32_t kEnhancedPacket = 6;
constexpr std::uint32_t kByteOrderMagic = 0x1A2B3C4D;
constexpr std::uint16_t kLinkRaw = 101;
constexpr std::uint16_t kOptionEnd = 0;
constexpr std::uint16_t kShbUserApplication = 4;
constexpr std::uint16_t kIfName = 2;
constexpr std::uint16_t kIfTsResolution = 9;
constexpr std::uint8_t kNanoseconds = 9;  // 10^-9 s

constexpr std::size_t kIPv4Header = 20;
constexpr std::size_t kIPv6Header = 40;
constexpr std::size_t kUdpHeader = 8;
constexpr std::uint8_t kProtocolUdp = 17;
constexpr std::uint8_t kHops = 64;
// Block type, length, interface, two stamp halves, captured and original length, and the
// length again after the data (no options).
constexpr std::size_t kPacketFraming = 32;
constexpr std::size_t kMostPayload = 65535 - kIPv6Header - kUdpHeader;

std::size_t Padded(std::size_t size) noexcept {
    return (size + 3) & ~std::size_t{3};
}

void Put16(std::vector<std::uint8_t>& out, std::uint16_t v) {
    out.push_back(static_cast<std::uint8_t>(v));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
}

void Put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    for (int shift = 0; shift < 32; shift += 8) {
        out.push_back(static_cast<std::uint8_t>(v >> shift));
    }
}

void PutOption(std::vector<std::uint8_t>& out, std::uint16_t code, std::string_view value) {
    const std::size_t size = std::min<std::size_t>(value.size(), 0xFFFC);
    Put16(out, code);
    Put16(out, static_cast<std::uint16_t>(size));
    out.insert(out.end(), value.begin(), value.begin() + static_cast<std::ptrdiff_t>(size));
    out.resize(out.size() + Padded(size) - size);
}

// Writes the block's total length at its start and its end, once the body is in place.
void CloseBlock(std::vector<std::uint8_t>& out, std::size_t start) {
    const auto length = static_cast<std::uint32_t>(out.size() - start + 4);
    Put32(out, length);
    for (int i = 0; i < 4; ++i) {
        out[start + 4 + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(length >> (8 * i));
    }
}

// Network byte order, into a header being built in place.
void Big16(std::uint8_t* p, std::size_t value) noexcept {
    p[0] = static_cast<std::uint8_t>(value >> 8);
    p[1] = static_cast<std::uint8_t>(value);
}

// The ones'-complement sum of 16-bit big-endian words (an odd last byte padded with zero).
std::uint32_t WordSum(const std::uint8_t* p, std::size_t size, std::uint32_t sum) noexcept {
    for (; size >= 2; p += 2, size -= 2) {
        sum += (std::uint32_t{p[0]} << 8) | p[1];
    }
    if (size != 0) {
        sum += std::uint32_t{p[0]} << 8;
    }
    return sum;
}

std::uint16_t Folded(std::uint32_t sum) noexcept {
    while ((sum >> 16) != 0) {
        sum = (sum & 0xFFFFU) + (sum >> 16);
    }
    return static_cast<std::uint16_t>(~sum & 0xFFFFU);
}

}  // namespace

std::size_t PcapngDatagramBytes(bool ipv6, std::size_t payload) noexcept {
    return kPacketFraming + Padded((ipv6 ? kIPv6Header : kIPv4Header) + kUdpHeader + payload);
}

void AppendPcapngHeader(std::vector<std::uint8_t>& out, std::string_view application,
                        std::string_view interfaceName) {
    std::size_t start = out.size();
    Put32(out, kSectionHeader);
    Put32(out, 0);
    Put32(out, kByteOrderMagic);
    Put16(out, 1);  // version 1.0
    Put16(out, 0);
    Put32(out, 0xFFFFFFFF);  // section length: not given
    Put32(out, 0xFFFFFFFF);
    PutOption(out, kShbUserApplication, application);
    Put32(out, kOptionEnd);
    CloseBlock(out, start);

    start = out.size();
    Put32(out, kInterfaceDescription);
    Put32(out, 0);
    Put16(out, kLinkRaw);
    Put16(out, 0);
    Put32(out, 0);  // snap length: none
    if (!interfaceName.empty()) {
        PutOption(out, kIfName, interfaceName);
    }
    Put16(out, kIfTsResolution);
    Put16(out, 1);
    out.push_back(kNanoseconds);
    out.resize(out.size() + 3);
    Put32(out, kOptionEnd);
    CloseBlock(out, start);
}

void AppendPcapngDatagram(std::vector<std::uint8_t>& out, const CaptureDatagram& d,
                          std::uint16_t ipId) {
    if (d.size > kMostPayload) {
        throw std::invalid_argument("datagram of " + std::to_string(d.size) +
                                    " bytes; a UDP datagram holds at most " +
                                    std::to_string(kMostPayload));
    }
    const std::size_t ipHeader = d.ipv6 ? kIPv6Header : kIPv4Header;
    const std::size_t udpLength = kUdpHeader + d.size;
    const std::size_t packet = ipHeader + udpLength;
    const std::size_t start = out.size();
    Put32(out, kEnhancedPacket);
    Put32(out, 0);
    Put32(out, 0);  // interface 0
    const auto stamp = static_cast<std::uint64_t>(std::max<std::int64_t>(d.arrivalNs, 0));
    Put32(out, static_cast<std::uint32_t>(stamp >> 32));
    Put32(out, static_cast<std::uint32_t>(stamp & 0xFFFFFFFFU));
    Put32(out, static_cast<std::uint32_t>(packet));
    Put32(out, static_cast<std::uint32_t>(packet));

    const std::size_t at = out.size();
    out.resize(at + Padded(packet));
    std::uint8_t* ip = out.data() + at;
    std::uint8_t* udp = ip + ipHeader;
    const std::size_t addressBytes = d.ipv6 ? 16 : 4;
    // The pseudo-header of the UDP checksum: both addresses, the protocol, the UDP length.
    std::uint32_t sum = WordSum(d.source.data(), addressBytes, 0);
    sum = WordSum(d.destination.data(), addressBytes, sum);
    sum += kProtocolUdp + static_cast<std::uint32_t>(udpLength);
    if (d.ipv6) {
        ip[0] = 0x60;  // version 6, traffic class and flow label 0
        Big16(ip + 4, udpLength);
        ip[6] = kProtocolUdp;
        ip[7] = kHops;
        std::copy_n(d.source.data(), 16, ip + 8);
        std::copy_n(d.destination.data(), 16, ip + 24);
    } else {
        ip[0] = 0x45;  // version 4, a header of 5 words
        Big16(ip + 2, packet);
        Big16(ip + 4, ipId);
        ip[6] = 0x40;  // don't fragment: it arrived whole
        ip[8] = kHops;
        ip[9] = kProtocolUdp;
        std::copy_n(d.source.data(), 4, ip + 12);
        std::copy_n(d.destination.data(), 4, ip + 16);
        Big16(ip + 10, Folded(WordSum(ip, kIPv4Header, 0)));
    }
    Big16(udp, d.sourcePort);
    Big16(udp + 2, d.destinationPort);
    Big16(udp + 4, udpLength);
    if (d.size != 0) {
        std::copy_n(d.payload, d.size, udp + kUdpHeader);
    }
    std::uint16_t checksum = Folded(WordSum(udp, udpLength, sum));
    // A sum of zero is sent as all ones: zero in the field means "no checksum".
    if (checksum == 0) {
        checksum = 0xFFFF;
    }
    Big16(udp + 6, checksum);
    CloseBlock(out, start);
}

}  // namespace Quendle::tool
