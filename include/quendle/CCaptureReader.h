// SPDX-License-Identifier: MIT
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <quendle/quendle_export.h>

namespace Quendle {

/// One UDP datagram of a capture, as it arrived.
struct CaptureDatagram {
    /// The capture clock's time of its arrival, in ns since 1970; for a datagram that came
    /// in fragments, the time of the fragment that completed it.
    std::int64_t arrivalNs = 0;
    std::uint32_t interfaceId = 0;  ///< pcapng's interface number; 0 in pcap
    bool ipv6 = false;
    std::array<std::uint8_t, 16> source{};       ///< IPv4 in the first 4 bytes
    std::array<std::uint8_t, 16> destination{};  ///< the same
    std::uint16_t sourcePort = 0;
    std::uint16_t destinationPort = 0;
    const std::uint8_t* payload = nullptr;  ///< valid until the next call of the reader
    std::size_t size = 0;
};

/// What a reading of a capture met.
struct CaptureCounts {
    std::uint64_t records = 0;           ///< packet records read
    std::uint64_t datagrams = 0;         ///< UDP datagrams handed out
    std::uint64_t skippedRecords = 0;    ///< other protocols, link types or damaged headers
    std::uint64_t truncatedRecords = 0;  ///< cut by the snap length, or by the file's end
    std::uint64_t fragments = 0;         ///< IPv4 fragments held until their datagram was whole
};

/// Reads captures of network packets, pcap (microsecond or nanosecond stamps, either byte
/// order) and pcapng (any if_tsresol and if_tsoffset, several interfaces and sections), and
/// hands out their UDP datagrams with their arrival times: over Ethernet with any number of
/// 802.1Q / 802.1ad tags, Linux cooked captures (SLL and SLL2), raw IP, and BSD loopback
/// (NULL and LOOP); IPv4, with fragments reassembled by source, destination, id and
/// protocol, and IPv6 through its Hop-by-Hop, Routing and Destination options headers.
/// Everything else is counted and passed over.
///
/// Use as CPacketSplitter: Feed() a piece of any size, call Next() until it returns null;
/// at the end Finish() and drain Next() again. Memory: the largest record, and the
/// fragments of at most 64 datagrams being reassembled.
class QUENDLE_EXPORT CCaptureReader {
public:
    CCaptureReader();
    ~CCaptureReader();
    CCaptureReader(CCaptureReader&&) noexcept;
    CCaptureReader& operator=(CCaptureReader&&) noexcept;
    CCaptureReader(const CCaptureReader&) = delete;
    CCaptureReader& operator=(const CCaptureReader&) = delete;

    /// @return "pcap" or "pcapng" when the bytes start such a capture (4 bytes are enough),
    ///         else null.
    [[nodiscard]] static const char* FormatOf(const std::uint8_t* head, std::size_t size) noexcept;
    /// @return whether the bytes start a pcap or pcapng capture.
    [[nodiscard]] static bool IsCapture(const std::uint8_t* head, std::size_t size) noexcept {
        return FormatOf(head, size) != nullptr;
    }

    /// Hands over the next `size` bytes of the capture; they are copied as needed.
    /// @throws std::invalid_argument when bytes is null and size is not 0;
    ///         std::logic_error after Finish().
    void Feed(const std::uint8_t* bytes, std::size_t size);
    void Finish() noexcept;

    /// @return the next datagram, valid until the next call; null when more bytes are
    ///         needed, at the end, or once the capture is found unreadable (see Error()).
    [[nodiscard]] const CaptureDatagram* Next();

    /// @return why the capture cannot be read ("not a pcap or pcapng capture", ...), or
    ///         empty.
    [[nodiscard]] const std::string& Error() const noexcept;
    /// @return "pcap" or "pcapng" once known, else empty.
    [[nodiscard]] const char* Format() const noexcept;
    [[nodiscard]] CaptureCounts Counts() const noexcept;
    /// @return the link types of the capture's interfaces (1 Ethernet, 113 Linux cooked,
    ///         ...), each once, in the order met.
    [[nodiscard]] const std::vector<std::uint32_t>& LinkTypes() const noexcept;

private:
    friend class CPacketInput;
    // Feed() and a drain of Next() at once, for a caller done with each datagram before it
    // returns: the piece is read where it lies, only records cut by its ends copied.
    QUENDLE_NO_EXPORT void ReadNow(const std::uint8_t* bytes, std::size_t size,
                                   void (*take)(void*, const CaptureDatagram&), void* context);

    struct State;
    std::unique_ptr<State> m_state;
};

}  // namespace Quendle
