// SPDX-License-Identifier: MIT
#include "transport/FirstPacket.h"

#include <algorithm>
#include <vector>

namespace Quendle::detail {

namespace {

constexpr std::uint8_t kSyncByte = 0x47;
constexpr std::size_t kPacketSize = 188;
// Sync bytes in a row that acquire sync, and that start the stream's first packet.
constexpr std::size_t kAcquired = 5;
constexpr std::size_t kStartRun = 3;

}  // namespace

FirstPacket FindFirstPacket(const std::uint8_t* bytes, std::size_t size, bool endsHere) {
    // run[i]: how many sync bytes end at i, each `stride` after the one before.
    std::vector<std::uint32_t> run(size);
    std::size_t bestStride = 0;
    std::size_t bestLength = 0;
    std::size_t bestEnd = 0;
    for (const std::size_t stride : kStrides) {
        for (std::size_t i = 0; i < size; ++i) {
            run[i] = bytes[i] != kSyncByte ? 0 : 1 + (i >= stride ? run[i - stride] : 0);
            if (run[i] > bestLength) {
                bestLength = run[i];
                bestEnd = i;
                bestStride = stride;
            }
        }
    }
    if (bestLength == 0) {
        return {};
    }
    const std::size_t start = bestEnd - (bestLength - 1) * bestStride;
    // Fewer sync bytes in a row do only in a stream that ends before the next could be; a
    // lone one only when it is the stream's first byte.
    const bool toTheEnd = endsHere && bestEnd + bestStride >= size;
    const bool believed = bestLength >= kAcquired || (toTheEnd && (bestLength >= 2 || start == 0) &&
                                                      start + kPacketSize <= size);
    if (!believed) {
        return {};
    }
    const std::size_t needed = std::min(bestLength, kStartRun);
    for (std::size_t i = 0; i < size; ++i) {
        const std::uint32_t length =
            bytes[i] != kSyncByte ? 0 : 1 + (i >= bestStride ? run[i - bestStride] : 0);
        run[i] = length;
        if (length >= needed) {
            return {bestStride, i - (needed - 1) * bestStride};
        }
    }
    return {bestStride, start};  // not reached: the best run itself qualifies
}

}  // namespace Quendle::detail
