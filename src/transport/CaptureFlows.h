// SPDX-License-Identifier: MIT
#pragma once

// The media flows of a capture: datagrams grouped by destination address and port (and RTP
// source), each flow's transport chosen from its first datagrams, and the forward error
// correction flows beside a media flow told apart from media.

#include <quendle/CCaptureReader.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <unordered_map>
#include <vector>

#include "transport/RtpSequence.h"

namespace Quendle::detail {

struct CaptureFlow {
    std::size_t index = 0;  ///< in the order flows first appeared
    bool ipv6 = false;
    std::array<std::uint8_t, 16> destination{};
    std::uint16_t port = 0;
    bool hasSsrc = false;
    std::uint32_t ssrc = 0;
    std::array<std::uint8_t, 16> source{};  ///< of its first datagram
    std::uint16_t sourcePort = 0;

    /// RawTs or Rtp once its first datagram carrying transport packets came; None for a
    /// flow that never carried any.
    MediaPayload::Kind transport = MediaPayload::Kind::None;
    bool fec = false;  ///< None, on the port 2 or 4 above a media flow's: SMPTE 2022-1 FEC
    std::uint64_t datagrams = 0;
    std::uint64_t contradicting = 0;  ///< not of the flow's transport
    std::size_t tsPerDatagram = 0;    ///< in its first media datagram
    RtpSequence rtp;
};

/// The flows of a capture in the order they first appeared. Flows stay where they are
/// (their addresses are stable) while more are added.
class CaptureFlows {
public:
    struct Placed {
        CaptureFlow* flow = nullptr;  ///< never null
        MediaPayload media;
        /// of the flow's transport, and for RTP neither a duplicate nor too late to place:
        /// its packets are to be read
        bool ofFlowTransport = false;
    };

    Placed Add(const CaptureDatagram& datagram);
    /// Marks the FEC flows, once every flow is known.
    void Finish();

    [[nodiscard]] const std::deque<CaptureFlow>& Flows() const noexcept { return m_flows; }

private:
    CaptureFlow* Find(const CaptureDatagram& d, bool hasSsrc, std::uint32_t ssrc);
    // The flows of each destination, by a hash of it: a capture of many flows costs no
    // search through all of them a datagram.
    static std::uint64_t DestinationKey(bool ipv6, const std::array<std::uint8_t, 16>& address,
                                        std::uint16_t port) noexcept;
    std::deque<CaptureFlow> m_flows;
    std::unordered_map<std::uint64_t, std::vector<std::size_t>> m_byDestination;
};

}  // namespace Quendle::detail
