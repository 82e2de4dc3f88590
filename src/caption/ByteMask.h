// SPDX-License-Identifier: MIT
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "FastPaths.h"

namespace Quendle::detail {

/// Bytes looked at by one ByteMask call.
inline constexpr std::size_t kMaskBlockSize = 64;

/// The positions of `byte` among the 64 bytes at `p`, one bit each, the first byte in the
/// lowest bit. Written with 64-bit integers only, for any processor.
inline std::uint64_t ByteMaskPortable(const char* p, char byte) noexcept {
    constexpr std::uint64_t kLow7 = 0x7F7F7F7F7F7F7F7FULL;
    const std::uint64_t pattern = 0x0101010101010101ULL * static_cast<unsigned char>(byte);
    std::uint64_t mask = 0;
    for (std::size_t word = 0; word < kMaskBlockSize / 8; ++word) {
        std::uint64_t bits = 0;
        if constexpr (kLittleEndianWords) {
            std::uint64_t chunk = 0;
            std::memcpy(&chunk, p + word * 8, 8);
            // A byte of `x` is zero exactly where the byte matched; its high bit is then
            // set in `zero`, with no carry from one byte into the next.
            const std::uint64_t x = chunk ^ pattern;
            const std::uint64_t zero = ~(((x & kLow7) + kLow7) | x | kLow7);
            // Gathers the eight high bits into the top byte, the first byte's bit lowest.
            bits = ((zero >> 7) * 0x0102040810204080ULL) >> 56;
        } else {
            for (std::size_t i = 0; i < 8; ++i) {
                bits |= std::uint64_t{p[word * 8 + i] == byte} << i;
            }
        }
        mask |= bits << (word * 8);
    }
    return mask;
}

/// As ByteMaskPortable, with the processor's vector instructions where there are some.
inline std::uint64_t ByteMask(const char* p, char byte) noexcept {
#if defined(QUENDLE_HAVE_SSE2)
    const __m128i pattern = _mm_set1_epi8(byte);
    std::uint64_t mask = 0;
    for (std::size_t part = 0; part < kMaskBlockSize / 16; ++part) {
        const __m128i chunk =
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + part * 16));  // NOLINT
        const auto bits =
            static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(chunk, pattern)));
        mask |= std::uint64_t{bits} << (part * 16);
    }
    return mask;
#else
    return ByteMaskPortable(p, byte);
#endif
}

}  // namespace Quendle::detail
