// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <quendle/CCaptureReader.h>
#include <quendle/quendle_export.h>

namespace Quendle {

/// How live sources are received.
struct LiveSourceOptions {
    /// "udp://[SOURCE@]GROUP:PORT" or "rtp://[SOURCE@]GROUP:PORT", IPv4 dotted or IPv6 in
    /// brackets: a multicast GROUP is joined, from SOURCE alone when one is named; another
    /// address receives unicast on it, and none ("udp://:PORT") on every local address.
    std::vector<std::string> sources;
    /// The interface to join on (or, for unicast, to receive on); empty lets the routes
    /// choose.
    std::string interfaceName;
    /// The receive buffer asked of each socket, in bytes: a stream's rate times the longest
    /// stall of the probe it must ride out (4 MiB holds 1.6 s of 20 Mbit/s).
    std::size_t receiveBuffer = std::size_t{4} << 20;
    /// Datagrams each receiving thread may hold for Drain() (2 KiB each). Kept small enough
    /// to stay in the processor's cache: the sockets' buffers are what ride out a stall of
    /// the judging.
    std::size_t handOff = 1024;
};

/// What a source's socket was given, and what it met.
struct LiveSourceStatus {
    std::string url;
    bool rtp = false;                  ///< the scheme was rtp://
    std::size_t receiveBuffer = 0;     ///< usable bytes the system granted
    bool receiveBufferCapped = false;  ///< less than asked (net.core.rmem_max)
    bool hardwareStampsAsked = false;  ///< the card's stamps were asked for and accepted
    std::uint64_t datagrams = 0;       ///< handed on
    std::uint64_t bytes = 0;
    std::uint64_t hardwareStamps = 0;  ///< datagrams stamped by the card
    /// The probe's own losses: datagrams the kernel dropped on the socket, its receive
    /// buffer being full (SO_RXQ_OVFL), never the stream's loss.
    std::uint64_t kernelDrops = 0;
    std::uint64_t truncated = 0;  ///< longer than 2 KiB: cut, and not judged
    std::uint64_t foreign = 0;    ///< unicast datagrams from another sender than SOURCE
};

/// Receives live sources on threads of its own, each reading the sockets of some of the
/// sources and handing their datagrams on through a bounded queue of its own: receiving
/// never waits for the judging, the output or a request. When a queue is full the
/// datagrams stay in the kernel's buffer, and what overflows that is counted as
/// kernelDrops. Linux only; elsewhere the constructor throws.
class QUENDLE_EXPORT CLiveSource {
public:
    /// Takes one datagram: its source's number in the options and the datagram, with its
    /// arrival (the kernel's stamp, in ns since 1970) and its sender; the destination is the
    /// source's group (or local address) and port. Valid during the call only.
    using DatagramHandler = std::function<void(std::size_t source, const CaptureDatagram&)>;

    /// Opens and joins every source, then starts receiving.
    /// @throws std::invalid_argument for a source that is not an address as above;
    ///         std::runtime_error when a socket cannot be opened, bound or joined (the
    ///         message names the source and the reason).
    explicit CLiveSource(LiveSourceOptions options);
    /// As above, on `receivingThreads` threads (at least 1, at most one per source): source
    /// i is read by thread i mod receivingThreads.
    CLiveSource(LiveSourceOptions options, std::size_t receivingThreads);
    ~CLiveSource();
    CLiveSource(const CLiveSource&) = delete;
    CLiveSource& operator=(const CLiveSource&) = delete;

    /// Hands every datagram received so far to `onDatagram`, waiting up to `timeoutMs` for
    /// the first when none is queued: each source's in the order they arrived, the sources
    /// of one receiving thread after those of another.
    /// @return the datagrams handed over.
    std::size_t Drain(const DatagramHandler& onDatagram, int timeoutMs);

    /// Ends receiving (also done by the destructor); Drain() then hands over what is queued.
    void Stop() noexcept;

    /// @return whether a receiving thread met a failure (see Error()) and receiving ended.
    [[nodiscard]] bool Failed() const noexcept;
    [[nodiscard]] std::string Error() const;

    [[nodiscard]] std::size_t Sources() const noexcept;
    /// @return the threads that receive.
    [[nodiscard]] std::size_t ReceivingThreads() const noexcept;
    /// @return the receiving threads the one-argument constructor takes for `sources`
    ///         sources on this machine: one per source, at most a quarter of the
    ///         processors and 4, and at least 1.
    [[nodiscard]] static std::size_t SuggestedReceivingThreads(std::size_t sources) noexcept;
    [[nodiscard]] LiveSourceStatus Status(std::size_t source) const;

private:
    struct State;
    std::unique_ptr<State> m_state;
};

}  // namespace Quendle
