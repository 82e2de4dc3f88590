// SPDX-License-Identifier: MIT
#include <quendle/CPacket.h>

#include <stdexcept>
#include <string>

namespace Quendle {

// Both arguments have the same type, so swapping them compiles but garbles the message.
void CPacket::ThrowTooShort(std::size_t size, std::size_t neededByte) {
    throw std::out_of_range("packet has " + std::to_string(size) + " bytes; byte " +
                            std::to_string(neededByte) + " is needed");
}

// Counting from 0, the six PCR bytes end at byte 11, so 12 bytes are needed.
void CPacket::ThrowNoPcrField(std::size_t size) {
    throw std::out_of_range("packet has " + std::to_string(size) +
                            " bytes; bytes 6 to 11 are needed");
}

// A handler for std::out_of_range misses this one; std::logic_error catches all three.
void CPacket::ThrowNull() {
    throw std::invalid_argument("packet data is null");
}

}  // namespace Quendle
