// SPDX-License-Identifier: MIT
#pragma once

// From a captured frame to its UDP datagram: the link layers a capture may hold, IPv4 with
// its fragments put together again, IPv6 through its extension headers, and UDP.

#include <quendle/CCaptureReader.h>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

#include "transport/BigEndian.h"

namespace Quendle::detail {

/// What became of a frame.
enum class FrameResult {
    Datagram,   ///< a whole UDP datagram
    Held,       ///< a fragment, kept until its datagram is whole
    Skipped,    ///< no UDP datagram: another protocol, link type, or a damaged header
    Truncated,  ///< the capture holds less of the frame than the datagram needs
};

/// Turns frames into datagrams, holding IPv4 fragments until their datagram is whole.
class NetworkLayers {
public:
    /// Reads one frame of link type `linkType` (the pcap LINKTYPE numbers), of which
    /// `captured` bytes are at `frame`; on Datagram, `out` holds the datagram (its payload in
    /// the frame, or in this object for a datagram put together from fragments).
    FrameResult Read(std::uint32_t linkType, const std::uint8_t* frame, std::size_t captured,
                     CaptureDatagram& out);

private:
    FrameResult ReadIPv4(const std::uint8_t* ip, std::size_t size, CaptureDatagram& out);
    FrameResult ReadIPv6(const std::uint8_t* ip, std::size_t size, CaptureDatagram& out);
    static FrameResult ReadUdp(const std::uint8_t* udp, std::size_t size, CaptureDatagram& out);

    struct Assembly {
        std::array<std::uint8_t, 4> source{};
        std::array<std::uint8_t, 4> destination{};
        std::uint16_t id = 0;
        std::uint8_t protocol = 0;
        std::vector<std::uint8_t> bytes;  // the IP payload, as far as it is known
        std::vector<bool> have;           // which of its bytes have arrived
        std::size_t total = 0;            // the payload's length, once the last fragment came
    };
    static constexpr std::size_t kMostAssemblies = 64;
    std::deque<Assembly> m_assemblies;  // oldest first
    std::vector<std::uint8_t> m_whole;  // the last datagram put together
};

}  // namespace Quendle::detail
