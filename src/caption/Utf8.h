// SPDX-License-Identifier: MIT
#pragma once

// UTF-8 as the script check reads it: counting code points for columns, and finding the
// bytes that are not well-formed UTF-8.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "FastPaths.h"

namespace Quendle::detail {

[[nodiscard]] constexpr bool IsContinuationByte(unsigned char byte) noexcept {
    return (byte & 0xC0U) == 0x80U;
}

/// @return the length of the character a lead byte starts, by its top bits alone: 4 from
///         F0, 3 from E0, 2 from C0, and 1 for any other byte (ASCII, or one that no
///         character starts with, which counts as a character of its own).
[[nodiscard]] constexpr std::size_t LeadLength(unsigned char lead) noexcept {
    return lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
}

#if defined(QUENDLE_HAVE_SSE2)
/// The last bytes of a text, fewer than sixteen, are read as the end of its last sixteen;
/// @return all ones in the lanes from `first` on, the ones that have not been looked at yet.
[[nodiscard]] inline __m128i LanesFrom(std::size_t first) noexcept {
    const __m128i lanes = _mm_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    return _mm_cmpgt_epi8(lanes, _mm_set1_epi8(static_cast<char>(static_cast<int>(first) - 1)));
}

/// @return 1 in each lane whose byte continues a character (80 to BF, which as signed
///         bytes are below -64), 0 in the others.
[[nodiscard]] inline __m128i ContinuationMarks(__m128i bytes) noexcept {
    return _mm_and_si128(_mm_cmplt_epi8(bytes, _mm_set1_epi8(-64)), _mm_set1_epi8(1));
}

/// @return the marks of ContinuationMarks in `marks`, counted into each 64-bit half.
[[nodiscard]] inline __m128i SumOfMarks(__m128i marks) noexcept {
    return _mm_sad_epu8(marks, _mm_setzero_si128());  // into each 64-bit half
}

/// @return the sum of the two 64-bit halves of `sums`.
[[nodiscard]] inline std::uint64_t SumOfHalves(__m128i sums) noexcept {
    alignas(16) std::uint64_t halves[2];
    _mm_store_si128(reinterpret_cast<__m128i*>(halves), sums);  // NOLINT
    return halves[0] + halves[1];
}
#endif

/// @return the code points among `size` bytes: every byte that does not continue a
///         character starts one (so a stray byte counts as one).
[[nodiscard]] inline std::uint64_t CountCodePoints(const char* data, std::size_t size) noexcept {
    std::size_t i = 0;
#if defined(QUENDLE_HAVE_SSE2)
    // Sixteen bytes at a time: the continuation bytes are marked and counted.
    if (size >= 16) {
        __m128i sums = _mm_setzero_si128();
        for (; size - i >= 16; i += 16) {
            const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i));
            sums = _mm_add_epi64(sums, SumOfMarks(ContinuationMarks(bytes)));
        }
        // The last bytes are the end of the last sixteen, of which the ones already
        // counted are masked off.
        if (i != size) {
            const __m128i bytes =
                _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + size - 16));
            sums = _mm_add_epi64(sums, SumOfMarks(_mm_and_si128(ContinuationMarks(bytes),
                                                                LanesFrom(16 - (size - i)))));
        }
        return size - SumOfHalves(sums);
    }
#endif
    std::uint64_t continuations = 0;
    // Eight bytes at a time: a continuation byte has its top bit set and the next one clear.
    // The marks, one a byte, are summed by a multiplication into the top byte (a population
    // count instruction is not in every x86-64).
    for (; size - i >= 8; i += 8) {
        std::uint64_t word = 0;
        std::memcpy(&word, data + i, 8);
        const std::uint64_t marks = (word & ~(word << 1) & 0x8080808080808080ULL) >> 7;
        continuations += (marks * 0x0101010101010101ULL) >> 56;
    }
    for (; i < size; ++i) {
        continuations += IsContinuationByte(static_cast<unsigned char>(data[i])) ? 1U : 0U;
    }
    return size - continuations;
}

/// @return where the last character before `end` starts when the bytes before `end` leave
///         it unfinished, or `end`; the bytes from `from` are well-formed but for that.
[[nodiscard]] inline std::size_t EndOfWholeCharacters(const char* data, std::size_t from,
                                                      std::size_t end) noexcept {
    for (std::size_t back = 1; back <= 3 && back <= end - from; ++back) {
        const auto byte = static_cast<unsigned char>(data[end - back]);
        if (!IsContinuationByte(byte)) {
            return LeadLength(byte) > back ? end - back : end;
        }
    }
    return end;
}

/// Moves over well-formed UTF-8 from `from`, where a character starts, sixteen bytes at a
/// time. @return where it stopped, at the start of a character: before a block that holds
/// a byte out of place, before a character cut by the end, or at the end. Everything
/// before it is well-formed and complete. Without vector compares it moves nowhere.
[[nodiscard]] inline std::size_t SkipWellFormedSse2(const char* data, std::size_t from,
                                                    std::size_t size) noexcept {
#if defined(QUENDLE_HAVE_SSE2)
    // Every byte gets the number of continuation bytes it leads, from its top four bits:
    // C and D lead 1, E 2, F 3, the rest none. A byte must be a continuation byte (80 to
    // BF) exactly when the byte before leads at least 1, the one before that at least 2 or
    // the one three back 3. Beside that: C0, C1 and F5 to FF are never in UTF-8, and the
    // leads E0, ED, F0 and F4 allow a narrower second byte (A0 to BF, 80 to 9F, 90 to BF,
    // 80 to 8F); both are looked at only in blocks that hold such a byte.
    const auto byte = [](int value) noexcept { return _mm_set1_epi8(static_cast<char>(value)); };
    const __m128i zero = _mm_setzero_si128();
    __m128i bytesBefore = zero;  // the block before, or zeros after a character's start
    __m128i ledBefore = zero;
    bool asciiBefore = true;
    int rareBefore = 0;  // whether the block before ends in a rarer lead
    const auto wellFormed = [&](__m128i bytes) noexcept {
        const bool ascii = _mm_movemask_epi8(bytes) == 0;
        if (ascii && asciiBefore) {
            return true;
        }
        const __m128i top = _mm_and_si128(_mm_srli_epi16(bytes, 4), byte(0x0F));
        const __m128i led =
            _mm_add_epi8(_mm_subs_epu8(top, byte(11)), _mm_cmpgt_epi8(top, byte(12)));
        // The led counts of the bytes one, two and three back.
        const __m128i back1 = _mm_or_si128(_mm_slli_si128(led, 1), _mm_srli_si128(ledBefore, 15));
        const __m128i back2 = _mm_or_si128(_mm_slli_si128(led, 2), _mm_srli_si128(ledBefore, 14));
        const __m128i back3 = _mm_or_si128(_mm_slli_si128(led, 3), _mm_srli_si128(ledBefore, 13));
        const __m128i owed = _mm_or_si128(
            back1, _mm_or_si128(_mm_subs_epu8(back2, byte(1)), _mm_subs_epu8(back3, byte(2))));
        const __m128i continuation = _mm_cmpeq_epi8(_mm_and_si128(bytes, byte(0xC0)), byte(0x80));
        // All ones where a byte is a continuation byte exactly when one is owed.
        __m128i fine = _mm_xor_si128(_mm_cmpeq_epi8(owed, zero), continuation);
        // The rarer leads, C0 to C1, E0, ED and F0 to FF, get a closer look, here and (for
        // their second byte) at the start of the next block.
        const int rare = _mm_movemask_epi8(_mm_or_si128(
            _mm_or_si128(_mm_cmpeq_epi8(_mm_and_si128(bytes, byte(0xFE)), byte(0xC0)),
                         _mm_cmpeq_epi8(led, byte(3))),
            _mm_or_si128(_mm_cmpeq_epi8(bytes, byte(0xE0)), _mm_cmpeq_epi8(bytes, byte(0xED)))));
        if ((rare | rareBefore) != 0) {
            fine = _mm_and_si128(fine, _mm_cmpeq_epi8(_mm_subs_epu8(bytes, byte(0xF4)), zero));
            fine = _mm_andnot_si128(_mm_cmpeq_epi8(_mm_and_si128(bytes, byte(0xFE)), byte(0xC0)),
                                    fine);
            // As signed bytes, 80 to 8F are below -112 and 80 to 9F below -96.
            const __m128i before1 =
                _mm_or_si128(_mm_slli_si128(bytes, 1), _mm_srli_si128(bytesBefore, 15));
            const __m128i below90 = _mm_cmplt_epi8(bytes, byte(0x90));
            const __m128i belowA0 = _mm_cmplt_epi8(bytes, byte(0xA0));
            const __m128i narrow = _mm_or_si128(
                _mm_or_si128(_mm_and_si128(_mm_cmpeq_epi8(before1, byte(0xE0)), belowA0),
                             _mm_andnot_si128(belowA0, _mm_cmpeq_epi8(before1, byte(0xED)))),
                _mm_or_si128(_mm_and_si128(_mm_cmpeq_epi8(before1, byte(0xF0)), below90),
                             _mm_andnot_si128(below90, _mm_cmpeq_epi8(before1, byte(0xF4)))));
            fine = _mm_andnot_si128(narrow, fine);
        }
        rareBefore = rare >> 15;
        bytesBefore = bytes;
        ledBefore = led;
        asciiBefore = ascii;
        return _mm_movemask_epi8(fine) == 0xFFFF;
    };
    const auto load = [](const char* at) noexcept {
        return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
    };
    std::size_t i = from;
    for (;;) {
        for (; size - i >= 16; i += 16) {
            if (!wellFormed(load(data + i))) {
                return EndOfWholeCharacters(data, from, i);
            }
        }
        // The last bytes, from the start of their first character, are judged as the end of
        // the last sixteen, the bytes before them taken as zeros.
        const std::size_t start = EndOfWholeCharacters(data, from, i);
        if (start == size || size < 16) {
            return start;
        }
        bytesBefore = ledBefore = zero;
        asciiBefore = true;
        rareBefore = 0;
        if (size - start > 16) {
            i = start;  // a cut character and 14 or 15 bytes: a whole block first
            continue;
        }
        if (!wellFormed(_mm_and_si128(load(data + size - 16), LanesFrom(16 - (size - start))))) {
            return start;
        }
        return EndOfWholeCharacters(data, from, size);
    }
#else
    (void)data, (void)size;
    return from;
#endif
}

#if defined(QUENDLE_HAVE_AVX2_DISPATCH)
/// @return whether this processor, and the system, run AVX2 instructions.
[[nodiscard]] bool HaveAvx2() noexcept;

/// As SkipWellFormedSse2, thirty-two bytes at a time, with AVX2 instructions; it stops
/// before the last 32 bytes that do not fill a block. Only where HaveAvx2().
[[nodiscard]] std::size_t SkipWellFormedAvx2(const char* data, std::size_t from,
                                             std::size_t size) noexcept;
#endif

/// As SkipWellFormedSse2, with the widest vector instructions this processor has.
[[nodiscard]] inline std::size_t SkipWellFormed(const char* data, std::size_t from,
                                                std::size_t size) noexcept {
#if defined(QUENDLE_HAVE_AVX2_DISPATCH)
    // Worth the call from a few blocks on.
    if (size - from >= 128 && HaveAvx2()) {
        from = SkipWellFormedAvx2(data, from, size);
    }
#endif
    return SkipWellFormedSse2(data, from, size);
}

/// Finds the first byte that breaks well-formed UTF-8 (the table of the Unicode standard:
/// no overlong forms, no surrogates, nothing above U+10FFFF), over text that may come in
/// pieces.
class Utf8Validator {
public:
    static constexpr std::size_t kValid = static_cast<std::size_t>(-1);

    /// @return the index in this piece where the first sequence that is not UTF-8 starts
    ///         (0 when it started in an earlier piece), or kValid. A character cut by the
    ///         piece's end is judged with the next piece's bytes.
    std::size_t Feed(const char* data, std::size_t size) noexcept {
        m_start = 0;
        std::size_t i = 0;
        while (i < size) {
            if (m_need == 0) {
                if (size >= 16) {
                    const std::size_t skipped = SkipWellFormed(data, i, size);
                    if (skipped != i) {
                        i = skipped;
                        continue;
                    }
                }
                // Plain ASCII goes eight bytes at a time.
                if (size - i >= 8) {
                    std::uint64_t word = 0;
                    std::memcpy(&word, data + i, 8);
                    if ((word & 0x8080808080808080ULL) == 0) {
                        i += 8;
                        continue;
                    }
                }
                const auto byte = static_cast<unsigned char>(data[i]);
                m_start = i;
                // The common character of CJK text: three bytes, E1 to EC or EE to EF first,
                // then two continuation bytes.
                if (IsPlainThreeByte(data, i, size)) {
                    do {
                        i += 3;
                    } while (IsPlainThreeByte(data, i, size));
                    continue;
                }
                if (byte < 0x80) {
                } else if (byte >= 0xC2 && byte <= 0xDF) {
                    Expect(1, 0x80, 0xBF);
                } else if (byte >= 0xE0 && byte <= 0xEF) {
                    Expect(2, byte == 0xE0 ? 0xA0 : 0x80, byte == 0xED ? 0x9F : 0xBF);
                } else if (byte >= 0xF0 && byte <= 0xF4) {
                    Expect(3, byte == 0xF0 ? 0x90 : 0x80, byte == 0xF4 ? 0x8F : 0xBF);
                } else {
                    return i;
                }
            } else {
                const auto byte = static_cast<unsigned char>(data[i]);
                if (byte < m_low || byte > m_high) {
                    m_need = 0;
                    return m_start;
                }
                --m_need;
                m_low = 0x80;
                m_high = 0xBF;
            }
            ++i;
        }
        return kValid;
    }

    /// @return whether the text ended inside a character.
    [[nodiscard]] bool Unfinished() const noexcept { return m_need != 0; }

    /// @return after a Feed that left a character unfinished: where it starts in that piece.
    [[nodiscard]] std::size_t UnfinishedStart() const noexcept { return m_start; }

    void Reset() noexcept { m_need = 0; }

private:
    // A three-byte character with a lead byte that allows every continuation byte: E1 to EC
    // and EE to EF (E0 and ED have narrower second bytes).
    static bool IsPlainThreeByte(const char* data, std::size_t i, std::size_t size) noexcept {
        if (size - i < 3) {
            return false;
        }
        const auto lead = static_cast<unsigned char>(data[i]);
        return lead >= 0xE1 && lead <= 0xEF && lead != 0xED &&
               IsContinuationByte(static_cast<unsigned char>(data[i + 1])) &&
               IsContinuationByte(static_cast<unsigned char>(data[i + 2]));
    }

    void Expect(unsigned need, unsigned low, unsigned high) noexcept {
        m_need = need;
        m_low = low;
        m_high = high;
    }

    std::size_t m_start = 0;  // where the character being read starts in the piece
    unsigned m_need = 0;      // continuation bytes still to come
    unsigned m_low = 0x80;
    unsigned m_high = 0xBF;
};

/// Decodes the code point at `text[at]` and moves `at` past it; a byte that starts no
/// well-formed character is taken as a code point of its own.
[[nodiscard]] inline char32_t DecodeCodePoint(std::string_view text, std::size_t& at) noexcept {
    const auto lead = static_cast<unsigned char>(text[at++]);
    const std::size_t length = LeadLength(lead) - 1;  // continuation bytes
    char32_t value = length == 3 ? lead & 0x07U : length == 2 ? lead & 0x0FU : lead & 0x1FU;
    if (length == 0) {
        return lead;
    }
    for (std::size_t i = 0; i < length; ++i) {
        if (at == text.size() || !IsContinuationByte(static_cast<unsigned char>(text[at]))) {
            return lead;
        }
        value = (value << 6) | (static_cast<unsigned char>(text[at++]) & 0x3FU);
    }
    return value;
}

}  // namespace Quendle::detail
