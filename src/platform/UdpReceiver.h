// SPDX-License-Identifier: MIT
#pragma once

// One UDP socket receiving a live source: joined to its group (any-source or
// source-specific) or bound for unicast, with the kernel's receive time and drop count on
// every datagram, read in batches.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "transport/LiveAddress.h"

namespace Quendle::detail {

/// Where one received datagram goes, and what came with it.
struct ReceivedDatagram {
    std::uint8_t* data = nullptr;  ///< the caller's room of `capacity` bytes
    std::size_t capacity = 0;
    std::size_t size = 0;        ///< the bytes received (at most capacity)
    bool truncated = false;      ///< the datagram was longer than the room
    std::int64_t arrivalNs = 0;  ///< the kernel's stamp; 0 when none came
    bool hardwareStamp = false;  ///< the network card's stamp rather than the kernel's
    bool ipv6 = false;
    std::array<std::uint8_t, 16> sender{};
    std::uint16_t senderPort = 0;
};

class UdpReceiver {
public:
    /// Opens, binds and joins.
    /// @param interfaceName the interface to join on; empty lets the routes choose.
    /// @param receiveBuffer the socket's receive buffer asked for, in bytes.
    /// @throws std::runtime_error saying which step failed and why.
    UdpReceiver(const LiveAddress& address, const std::string& interfaceName,
                std::size_t receiveBuffer);
    ~UdpReceiver();
    UdpReceiver(const UdpReceiver&) = delete;
    UdpReceiver& operator=(const UdpReceiver&) = delete;

    /// @return the descriptor, non-blocking, to wait on.
    [[nodiscard]] int Descriptor() const noexcept { return m_fd; }
    /// @return the usable receive buffer the system granted (half what it reports).
    [[nodiscard]] std::size_t GrantedBuffer() const noexcept { return m_granted; }
    /// @return whether the network card's stamps were asked for and accepted.
    [[nodiscard]] bool HardwareStampsAsked() const noexcept { return m_hardwareAsked; }

    /// Reads up to `count` queued datagrams without waiting.
    /// @return the number read; 0 when none was queued.
    /// @throws std::runtime_error on a failure other than an empty queue.
    std::size_t Receive(ReceivedDatagram* datagrams, std::size_t count);

    /// @return the datagrams the kernel dropped on this socket since it opened, as last
    ///         reported with a datagram: a full receive buffer, the probe's own loss.
    [[nodiscard]] std::uint32_t KernelDrops() const noexcept { return m_kernelDrops; }

private:
    int m_fd = -1;
    std::size_t m_granted = 0;
    bool m_hardwareAsked = false;
    std::uint32_t m_kernelDrops = 0;
};

}  // namespace Quendle::detail

namespace Quendle::detail {

/// Waits up to `timeoutMs` until one of the `count` descriptors has a datagram queued.
/// @return false when none has; `ready[i]` then says which.
bool WaitForDatagrams(const int* descriptors, std::size_t count, int timeoutMs, char* ready);

}  // namespace Quendle::detail
