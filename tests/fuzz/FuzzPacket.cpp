// SPDX-License-Identifier: MIT
// Fuzzes the packet reader on arbitrary bytes and lengths: it answers, or throws
// std::out_of_range exactly where a byte it reads is missing, agrees with an independent
// decoding of the PCR field, and the C interface gives the same answers.
#include <quendle/CPacket.h>
#include <quendle/quendle.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <stdexcept>

#include "Invariant.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using Quendle::fuzz::Fail;
    // Byte 3 is read only when it exists; 0x30, for example, shifts to 1 and so has the adaptation
    // bit set.
    const bool adaptation = size > 3 && ((data[3] >> 5) & 1) != 0;
    // Four bytes are enough without the adaptation bit; with it byte 5 is read too, so six are
    // needed.
    const bool buildable = size > 3 && (!adaptation || size > 5);
    const int cHasPcr = quendle_packet_has_pcr(data, size);
    // Starts at a value no decoded PCR can have, since ticks are unsigned.
    double cMs = -1.0;
    const int cRead = quendle_packet_get_pcr(data, size, &cMs);

    std::optional<Quendle::CPacket> packet;
    try {
        packet.emplace(data, size);
    } catch (const std::out_of_range&) {
        if (buildable) {
            Fail("constructor threw for a packet it can judge");
        }
        if (cHasPcr != QUENDLE_ERR_RANGE || cRead != QUENDLE_ERR_RANGE) {
            Fail("the C interface accepted a packet the class refused");
        }
        return 0;
    }
    if (!buildable) {
        Fail("constructor accepted a packet too short for the bytes it reads");
    }
    const bool expected = adaptation && ((data[5] >> 4) & 1) != 0;
    if (packet->HasPCR() != expected || cHasPcr != (expected ? 1 : 0)) {
        Fail("PCR judged wrongly");
    }
    try {
        // Called even when HasPCR is false: with 12 bytes an answer is required whatever the flag
        // says. Fail aborts instead of throwing, so a failure in this block cannot reach the
        // handler below.
        const double ms = packet->GetPCR();
        if (size < 12) {
            Fail("GetPCR answered without bytes 6 to 11");
        }
        // The base has 33 bits, four whole bytes and the top bit of byte 10. With data[9] = 0x2D
        // and the other bytes zero it is 90, giving 27000 ticks or 1 ms.
        const std::uint64_t base = (std::uint64_t{data[6]} << 25) | (std::uint64_t{data[7]} << 17) |
                                   (std::uint64_t{data[8]} << 9) | (std::uint64_t{data[9]} << 1) |
                                   (data[10] >> 7);
        const std::uint64_t ticks = base * 300 + (std::uint64_t{data[10]} & 1) * 256 + data[11];
        // Exact comparison works because the ticks stay far below 2^53 and convert to double
        // without rounding.
        if (ms != static_cast<double>(ticks) / 27000.0 || cRead != QUENDLE_OK || cMs != ms) {
            Fail("PCR read wrongly");
        }
    } catch (const std::out_of_range&) {
        if (size >= 12 || cRead != QUENDLE_ERR_RANGE) {
            Fail("GetPCR threw with bytes 6 to 11 present");
        }
    }
    return 0;
}
