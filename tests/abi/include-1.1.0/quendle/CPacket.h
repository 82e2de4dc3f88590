// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>
#if __cplusplus >= 202002L && __has_include(<span>)
#include <span>
#endif

#include <quendle/detail/PacketBytes.h>
#include <quendle/detail/PcrField.h>
#include <quendle/quendle_export.h>

namespace Quendle {

/// One MPEG-2 transport-stream packet, and the program clock reference (PCR) it may carry.
///
/// The object owns a copy of the caller's bytes, of the caller's length, and judges once,
/// when it is built, whether the packet carries a PCR: bit 5 of byte 3 (an adaptation field
/// is present) and bit 4 of byte 5 (PCR_flag). Nothing else is examined. The answers never
/// change afterwards, so an object may be read from several threads without locking.
class CPacket {
public:
    /// Copies `size` bytes from `bytes` and judges whether they carry a PCR.
    /// @throws std::invalid_argument when `bytes` is null and `size` is not 0;
    ///         std::out_of_range when the packet has no byte 3, or has bit 5 of byte 3 set
    ///         and no byte 5.
    CPacket(const std::uint8_t* bytes, std::size_t size);

    /// Copies the whole vector; throws as above.
    explicit CPacket(const std::vector<std::uint8_t>& bytes)
        : CPacket(bytes.data(), bytes.size()) {}

#if __cplusplus >= 202002L && defined(__cpp_lib_span)
    /// Copies the whole span; throws as above.
    explicit CPacket(std::span<const std::uint8_t> bytes) : CPacket(bytes.data(), bytes.size()) {
    }
#endif

    /// @return whether the packet carries a PCR, as judged when it was built.
    [[nodiscard]] bool HasPCR() const noexcept {
        return m_hasPCR;
    }

    /// Reads the PCR field (bytes 6 to 11) whether or not HasPCR() is true: on a packet
    /// without a PCR the result is made from whatever those bytes hold.
    /// @return the 27 MHz clock (base * 300 + extension) in milliseconds.
    /// @throws std::out_of_range when the packet is shorter than 12 bytes.
    [[nodiscard]] double GetPCR() const {
        return GetPCRValue();
    }

private:
    [[nodiscard]] double GetPCRValue() const;
    // The only parts that live in the library: everything else is inline, above.
    [[noreturn]] QUENDLE_EXPORT static void ThrowTooShort(std::size_t size, std::size_t neededByte);
    [[noreturn]] QUENDLE_EXPORT static void ThrowNoPcrField(std::size_t size);
    [[noreturn]] QUENDLE_EXPORT static void ThrowNull();
    static const std::uint8_t* Checked(const std::uint8_t* bytes, std::size_t size) {
        if (bytes == nullptr && size != 0) {
            ThrowNull();
        }
        return bytes;
    }

    detail::PacketBytes data;
    bool m_hasPCR = false;
};

// Defined here so that a host's loop over packets copies, judges and reads each one without
// a call into the library; only the errors are thrown from inside it.
inline CPacket::CPacket(const std::uint8_t* bytes, std::size_t size)
    : data(Checked(bytes, size), size) {
    // bit 5 of byte 3: adaptation_field_control says an adaptation field follows;
    // bit 4 of byte 5: that field's PCR_flag.
    if (size <= 3) {
        ThrowTooShort(size, 3);
    }
    const std::uint8_t* const copy = data.Data();
    if (((copy[3] >> 5) & 1U) != 0) {
        if (size <= 5) {
            ThrowTooShort(size, 5);
        }
        m_hasPCR = ((copy[5] >> 4) & 1U) != 0;
    }
}

inline double CPacket::GetPCRValue() const {
    if (data.Size() < detail::kPcrFieldOffset + detail::kPcrFieldSize) {
        ThrowNoPcrField(data.Size());
    }
    return detail::DecodePcrMilliseconds(data.Data() + detail::kPcrFieldOffset);
}

}  // namespace Quendle
