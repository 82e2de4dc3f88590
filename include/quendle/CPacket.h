#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>
#if __cplusplus >= 202002L && __has_include(<span>)
#include <span>
#endif

#include <quendle/detail/PacketBytes.h>
#include <quendle/quendle_export.h>

namespace Quendle {

/// One MPEG-2 transport-stream packet, and the program clock reference (PCR) it may carry.
///
/// The object owns a copy of the caller's bytes, of the caller's length, and judges once,
/// when it is built, whether the packet carries a PCR: bit 5 of byte 3 (an adaptation field
/// is present) and bit 4 of byte 5 (PCR_flag). Nothing else is examined. The answers never
/// change afterwards, so an object may be read from several threads without locking.
class QUENDLE_EXPORT CPacket {
public:
    /// Copies `size` bytes from `data` and judges whether they carry a PCR.
    /// @throws std::invalid_argument when `data` is null and `size` is not 0;
    ///         std::out_of_range when the packet has no byte 3, or has bit 5 of byte 3 set
    ///         and no byte 5.
    CPacket(const std::uint8_t* data, std::size_t size);

    /// Copies the whole vector; throws as above.
    explicit CPacket(const std::vector<std::uint8_t>& data) : CPacket(data.data(), data.size()) {}

#if __cplusplus >= 202002L && defined(__cpp_lib_span)
    /// Copies the whole span; throws as above.
    explicit CPacket(std::span<const std::uint8_t> data) : CPacket(data.data(), data.size()) {}
#endif

    /// @return whether the packet carries a PCR, as judged when it was built.
    [[nodiscard]] bool HasPCR() const noexcept { return m_hasPCR; }

    /// Reads the PCR field (bytes 6 to 11) whether or not HasPCR() is true: on a packet
    /// without a PCR the result is made from whatever those bytes hold.
    /// @return the 27 MHz clock (base * 300 + extension) in milliseconds.
    /// @throws std::out_of_range when the packet is shorter than 12 bytes.
    [[nodiscard]] double GetPCR() const;

private:
    [[nodiscard]] double GetPCRValue() const;

    detail::PacketBytes data;
    bool m_hasPCR = false;
};

}  // namespace Quendle
