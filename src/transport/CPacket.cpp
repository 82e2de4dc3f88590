#include <quendle/CPacket.h>

#include <stdexcept>
#include <string>

#include "PcrField.h"

namespace Quendle {

namespace {

// adaptation_field_control's upper bit: an adaptation field follows the 4-byte header.
constexpr std::size_t kAdaptationControlByte = 3;
constexpr unsigned kAdaptationFieldBit = 5;
// PCR_flag, among the adaptation field's flags.
constexpr std::size_t kAdaptationFlagsByte = 5;
constexpr unsigned kPcrFlagBit = 4;

bool Bit(std::uint8_t byte, unsigned bit) noexcept {
    return ((byte >> bit) & 1U) != 0;
}

[[noreturn]] void ThrowTooShort(std::size_t size, const char* needed) {
    throw std::out_of_range("packet has " + std::to_string(size) + " bytes; " + needed);
}

const std::uint8_t* CheckedBytes(const std::uint8_t* data, std::size_t size) {
    if (data == nullptr && size != 0) {
        throw std::invalid_argument("packet data is null");
    }
    return data;
}

}  // namespace

CPacket::CPacket(const std::uint8_t* data, std::size_t size)
    : data(CheckedBytes(data, size), size) {
    const std::uint8_t* const bytes = this->data.Data();
    if (size <= kAdaptationControlByte) {
        ThrowTooShort(size, "byte 3 is needed");
    }
    if (Bit(bytes[kAdaptationControlByte], kAdaptationFieldBit)) {
        if (size <= kAdaptationFlagsByte) {
            ThrowTooShort(size, "byte 5 is needed");
        }
        m_hasPCR = Bit(bytes[kAdaptationFlagsByte], kPcrFlagBit);
    }
}

double CPacket::GetPCR() const {
    return GetPCRValue();
}

double CPacket::GetPCRValue() const {
    if (data.Size() < detail::kPcrFieldOffset + detail::kPcrFieldSize) {
        ThrowTooShort(data.Size(), "bytes 6 to 11 are needed");
    }
    return detail::DecodePcrMilliseconds(data.Data() + detail::kPcrFieldOffset);
}

}  // namespace Quendle
