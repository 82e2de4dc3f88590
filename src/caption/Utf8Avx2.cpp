// SPDX-License-Identifier: MIT
#include "Utf8.h"

#if defined(QUENDLE_HAVE_AVX2_DISPATCH)

#include <immintrin.h>

#include <cstdint>

namespace Quendle::detail {

namespace {

// UTF-8 by pairs of neighbouring bytes. Every pair that well-formed UTF-8 never holds is
// a set of (first byte's high nibble) x (its low nibble) x (second byte's high nibble), and
// gets a bit of its own in three tables, one a nibble: the three entries of a pair, ANDed,
// keep the bits of the sets it lies in.
constexpr std::uint8_t kTooShort = 1U << 0;   // a lead byte, no continuation: C-F, any, 0-7 C-F
constexpr std::uint8_t kTooLong = 1U << 1;    // ASCII, then a continuation: 0-7, any, 8-B
constexpr std::uint8_t kOverlong3 = 1U << 2;  // E0, then 80-9F
constexpr std::uint8_t kTooLarge = 1U << 3;   // F4-FF, then 90-BF
constexpr std::uint8_t kSurrogate = 1U << 4;  // ED, then A0-BF
constexpr std::uint8_t kOverlong2 = 1U << 5;  // C0 or C1, then anything
constexpr std::uint8_t kOverlong4 = 1U << 6;  // F0 or F5-FF, then 80-8F
// Two continuation bytes: right only as the third or fourth byte of a character, which
// the bytes two and three back tell; this bit is the one they flip.
constexpr std::uint8_t kTwoContinuations = 1U << 7;

constexpr std::uint8_t kAnyLow = kTooShort | kTooLong | kTwoContinuations;

alignas(16) constexpr std::uint8_t kByFirstHigh[16] = {
    kTooLong,
    kTooLong,
    kTooLong,
    kTooLong,
    kTooLong,
    kTooLong,
    kTooLong,
    kTooLong,  // 0-7
    kTwoContinuations,
    kTwoContinuations,
    kTwoContinuations,
    kTwoContinuations,                    // 8-B
    kTooShort | kOverlong2,               // C
    kTooShort,                            // D
    kTooShort | kOverlong3 | kSurrogate,  // E
    kTooShort | kTooLarge | kOverlong4,   // F
};

alignas(16) constexpr std::uint8_t kByFirstLow[16] = {
    kAnyLow | kOverlong3 | kOverlong2 | kOverlong4,  // 0
    kAnyLow | kOverlong2,                            // 1
    kAnyLow,                                         // 2
    kAnyLow,                                         // 3
    kAnyLow | kTooLarge,                             // 4
    kAnyLow | kTooLarge | kOverlong4,                // 5
    kAnyLow | kTooLarge | kOverlong4,                // 6
    kAnyLow | kTooLarge | kOverlong4,                // 7
    kAnyLow | kTooLarge | kOverlong4,                // 8
    kAnyLow | kTooLarge | kOverlong4,                // 9
    kAnyLow | kTooLarge | kOverlong4,                // A
    kAnyLow | kTooLarge | kOverlong4,                // B
    kAnyLow | kTooLarge | kOverlong4,                // C
    kAnyLow | kTooLarge | kOverlong4 | kSurrogate,   // D
    kAnyLow | kTooLarge | kOverlong4,                // E
    kAnyLow | kTooLarge | kOverlong4,                // F
};

constexpr std::uint8_t kNotContinuation = kTooShort | kOverlong2;
constexpr std::uint8_t kContinuation = kTooLong | kTwoContinuations | kOverlong2;

alignas(16) constexpr std::uint8_t kBySecondHigh[16] = {
    kNotContinuation,
    kNotContinuation,
    kNotContinuation,
    kNotContinuation,  // 0-3
    kNotContinuation,
    kNotContinuation,
    kNotContinuation,
    kNotContinuation,                         // 4-7
    kContinuation | kOverlong3 | kOverlong4,  // 8
    kContinuation | kOverlong3 | kTooLarge,   // 9
    kContinuation | kTooLarge | kSurrogate,   // A
    kContinuation | kTooLarge | kSurrogate,   // B
    kNotContinuation,
    kNotContinuation,
    kNotContinuation,
    kNotContinuation,  // C-F
};

__attribute__((target("avx2"))) __m256i Table(const std::uint8_t (&table)[16]) noexcept {
    return _mm256_broadcastsi128_si256(
        _mm_load_si128(reinterpret_cast<const __m128i*>(table)));  // NOLINT
}

__attribute__((target("avx2"))) __m256i HighNibbles(__m256i bytes, __m256i nibble) noexcept {
    return _mm256_and_si256(_mm256_srli_epi16(bytes, 4), nibble);
}

}  // namespace

bool HaveAvx2() noexcept {
    static const bool have = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") != 0;
    }();
    return have;
}

__attribute__((target("avx2"))) std::size_t SkipWellFormedAvx2(const char* data, std::size_t from,
                                                               std::size_t size) noexcept {
    const __m256i byFirstHigh = Table(kByFirstHigh);
    const __m256i byFirstLow = Table(kByFirstLow);
    const __m256i bySecondHigh = Table(kBySecondHigh);
    const __m256i nibble = _mm256_set1_epi8(0x0F);
    // A byte that is third after a lead of E0 or above, or fourth after one of F0 or above,
    // has the top bit set here: such a byte must be a continuation byte.
    const __m256i thirdFrom = _mm256_set1_epi8(static_cast<char>(0xE0 - 0x80));
    const __m256i fourthFrom = _mm256_set1_epi8(static_cast<char>(0xF0 - 0x80));
    const __m256i topBit = _mm256_set1_epi8(static_cast<char>(0x80));
    __m256i before = _mm256_setzero_si256();  // a character starts at `from`
    std::size_t i = from;
    for (; size - i >= 32; i += 32) {
        const __m256i bytes = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + i));
        // The bytes one, two and three back, across the two halves and from the block before.
        const __m256i across = _mm256_permute2x128_si256(before, bytes, 0x21);
        const __m256i back1 = _mm256_alignr_epi8(bytes, across, 15);
        const __m256i back2 = _mm256_alignr_epi8(bytes, across, 14);
        const __m256i back3 = _mm256_alignr_epi8(bytes, across, 13);
        const __m256i pairs = _mm256_and_si256(
            _mm256_and_si256(_mm256_shuffle_epi8(byFirstHigh, HighNibbles(back1, nibble)),
                             _mm256_shuffle_epi8(byFirstLow, _mm256_and_si256(back1, nibble))),
            _mm256_shuffle_epi8(bySecondHigh, HighNibbles(bytes, nibble)));
        const __m256i owed = _mm256_and_si256(_mm256_or_si256(_mm256_subs_epu8(back2, thirdFrom),
                                                              _mm256_subs_epu8(back3, fourthFrom)),
                                              topBit);
        const __m256i wrong = _mm256_xor_si256(pairs, owed);
        if (_mm256_testz_si256(wrong, wrong) == 0) {
            break;
        }
        before = bytes;
    }
    // What is behind is well-formed, but for a character that the block's end may cut.
    return EndOfWholeCharacters(data, from, i);
}

}  // namespace Quendle::detail

#endif
