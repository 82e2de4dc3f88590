// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include <quendle/CCaptureReader.h>
#include <quendle/CPCRAnalyser.h>
#include <quendle/CPacketSplitter.h>
#include <quendle/quendle_export.h>

namespace Quendle {

/// What an input holds, told from its first bytes.
enum class InputFormat : std::uint8_t {
    Unknown,          ///< nothing read yet
    TransportStream,  ///< packets of 188, 192 (M2TS, with their prefixes) or 204 bytes
    Pcap,             ///< a capture of network packets
    Pcapng,
    Datagrams,  ///< UDP datagrams handed over one by one (a live source), read as a capture's
};

/// @return the format of an input that starts with these bytes (4 are enough to tell a
///         capture): Pcap or Pcapng for a capture, else TransportStream, the stream's own
///         packets then telling whether it is one.
[[nodiscard]] QUENDLE_EXPORT InputFormat DetectInput(const std::uint8_t* head,
                                                     std::size_t size) noexcept;

/// One transport packet as the input layer hands it on.
struct InputPacket {
    const std::uint8_t* bytes = nullptr;  ///< its 188 bytes, valid during the call
    /// Its place in its flow's stream: the offset of its sync byte (in a capture, counting
    /// the bytes of the datagrams known to be lost), the spacing, skipped bytes before it,
    /// damage.
    PacketPlace place;
    bool hasArrival = false;  ///< whether `arrival` holds its arrival
    PacketArrival arrival;
    /// The flow it belongs to: 0 in a stream; in a capture, the flow's number in the order
    /// flows first appeared (see CPacketInput::Flows()).
    std::size_t flow = 0;
};

/// What the splitter of a stream met just before the packet handed on last.
struct InputSync {
    std::uint64_t packet = 0;    ///< that packet's number, from 0
    std::uint64_t position = 0;  ///< that packet's stream offset
    std::size_t stride = 0;
    std::uint64_t syncByteErrors = 0;  ///< new ones, at the places after the packet's
    bool syncLost = false;             ///< sync lost just after the packet
};

/// A datagram of a capture's flow whose packets will be handed on, as it arrived (RTP
/// datagrams are handed on in sequence order, which may be later).
struct InputDatagram {
    std::size_t flow = 0;
    std::int64_t arrivalNs = 0;
    std::size_t packets = 0;  ///< its transport packets
    /// RTP: the sequence numbers it passed over, datagrams lost or still to come late.
    std::uint64_t skipped = 0;
    /// Whether its stamp is a time the capture can hold (within +-2^62 ns of 1970); the
    /// packets of one that is not come without arrival.
    bool stamped = true;
};

/// Takes what the input layer finds. Only OnPacket() must be written; the rest is for the
/// sinks that need it. No call may throw back into the input layer except what it rethrows.
class QUENDLE_EXPORT PacketSink {
public:
    virtual ~PacketSink();
    /// Every transport packet, in stream order per flow.
    virtual void OnPacket(const InputPacket& packet) = 0;
    /// Sync trouble of a stream (see InputSync).
    virtual void OnSync(const InputSync& sync);
    /// Skipped bytes of a stream: from where sync was lost to where packets were found again
    /// (see CPacketSplitter::ResyncHandler).
    virtual void OnResync(std::uint64_t lostAt, std::uint64_t foundAt);
    /// A datagram of a capture's flow, on its arrival.
    virtual void OnDatagram(const InputDatagram& datagram);
    /// `datagrams` RTP datagrams of the flow given up for lost just before its next packet,
    /// `packets` transport packets in all.
    virtual void OnLoss(std::size_t flow, std::uint64_t datagrams, std::uint64_t packets);
    /// A flow's packets begin: the first time its flow number is handed on.
    virtual void OnFlow(std::size_t flow);
};

/// How the input layer reads a capture.
struct PacketInputOptions {
    /// Flows whose packets are handed on: the first ones that carry transport packets, up to
    /// this many; the others are counted and listed only.
    std::size_t maxFlows = 1024;
    /// Only the flows of this destination ("ADDR:PORT", "[ADDR]:PORT", all its sources) or
    /// this source and destination ("SOURCE->DESTINATION"); empty for all.
    std::string flow;
    /// Reads the input as a transport stream whatever its first bytes look like (the 1.0
    /// meaning of a stream analyser's bytes).
    bool streamOnly = false;
    /// Reads the input as a capture whatever its first bytes look like: one that is none
    /// is then refused (Error()).
    bool captureOnly = false;
};

/// A capture's flow as the input layer knows it.
struct InputFlow {
    std::string destination;  ///< "239.1.1.1:1234", "[ff0e::1]:1234"
    std::string source;       ///< "10.0.0.1:4000"
    /// "rtp", "udp" (transport packets straight in the datagrams), "fec" (SMPTE 2022-1
    /// forward error correction beside a media flow) or "other".
    std::string transport;
    bool hasSsrc = false;
    std::uint32_t ssrc = 0;
    std::uint64_t datagrams = 0;
    std::uint64_t contradictingDatagrams = 0;  ///< not of the flow's transport
    std::size_t tsPerDatagram = 0;             ///< in its first media datagram
    /// The media flows to its destination, itself included: more than one is a fault of
    /// the network (two senders to one group and port). 0 for a flow without media.
    std::uint32_t sources = 0;
    std::uint64_t badStamps = 0;  ///< datagrams stamped beyond +-2^62 ns
    bool chosen = true;           ///< picked by the options' flow (always, without one)
    /// whether its packets were handed on; false for media flows beyond maxFlows
    bool delivered = false;
    std::int64_t rtpLost = 0;  ///< expected - distinct datagrams received
    std::uint64_t rtpDuplicates = 0;
    std::uint64_t rtpReordered = 0;
};

/// The one reader of every input: decides what the input is (DetectInput) and hands its
/// transport packets, with their place, arrival and flow, to a PacketSink. A stream goes
/// through a CPacketSplitter (192-byte packets with their 27 MHz arrival_time_stamp as
/// arrival); a capture through a CCaptureReader, its datagrams grouped into flows by
/// destination, source and RTP SSRC, RTP put back in sequence order (one RFC 3550 count
/// per flow), each packet's arrival its datagram's.
///
/// Use: Feed() pieces of any size, then Finish(). The sink is the caller's and must outlive
/// the input. Memory: the splitter's, or the capture reader's, some 90 bytes per flow, and
/// for each flow handed on up to 16 datagrams held for reordering.
class QUENDLE_EXPORT CPacketInput {
public:
    /// @throws std::invalid_argument for a flow that is not an endpoint or SOURCE->DESTINATION.
    explicit CPacketInput(PacketSink& sink, PacketInputOptions options = PacketInputOptions{});
    ~CPacketInput();
    CPacketInput(const CPacketInput&) = delete;
    CPacketInput& operator=(const CPacketInput&) = delete;

    /// @throws std::invalid_argument when bytes is null and size is not 0;
    ///         std::logic_error after Finish(); whatever the sink throws.
    void Feed(const std::uint8_t* bytes, std::size_t size);
    /// Takes one datagram received without a capture (a live source), as a capture's would
    /// be taken: arrivals in order within a flow. Not to be mixed with Feed().
    /// @throws std::logic_error after Finish() or after Feed(); whatever the sink throws.
    void FeedDatagram(const CaptureDatagram& datagram);
    void Finish();

    [[nodiscard]] InputFormat Format() const noexcept;
    /// @return whether the input is read flow by flow: a capture, or datagrams.
    [[nodiscard]] bool IsCapture() const noexcept {
        return Format() == InputFormat::Pcap || Format() == InputFormat::Pcapng ||
               Format() == InputFormat::Datagrams;
    }
    /// @return why a capture cannot be read, or empty.
    [[nodiscard]] const std::string& Error() const noexcept;

    /// A stream's splitter: its counts, packet size and trailing bytes.
    [[nodiscard]] CPacketSplitter::Counts StreamCounts() const noexcept;
    [[nodiscard]] std::size_t Stride() const noexcept;
    [[nodiscard]] std::size_t TrailingBytes() const noexcept;

    /// A capture's reader.
    [[nodiscard]] const CCaptureReader& Capture() const noexcept;
    /// @return the flows of a capture, chosen or not, in the order they first appeared.
    [[nodiscard]] std::size_t FlowCount() const noexcept;
    /// @throws std::out_of_range beyond FlowCount().
    [[nodiscard]] InputFlow Flow(std::size_t flow) const;
    /// @return whether the flow is chosen by the options' flow (every flow without one).
    [[nodiscard]] bool Chosen(std::size_t flow) const noexcept;
    /// @return "SOURCE->DESTINATION" of a flow, with the SSRC after it for RTP ("... ssrc
    ///         0x5eed"): cheap enough for every event.
    [[nodiscard]] std::string FlowName(std::size_t flow) const;
    /// @return the media flows that were chosen but not handed on (beyond maxFlows).
    [[nodiscard]] std::uint64_t UndeliveredFlows() const noexcept;

private:
    struct State;
    std::unique_ptr<State> m_state;
};

}  // namespace Quendle
