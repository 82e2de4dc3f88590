#pragma once

// UTF-8 as the script check reads it: counting code points for columns, and finding the
// bytes that are not well-formed UTF-8.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace Quendle::detail {

[[nodiscard]] constexpr bool IsContinuationByte(unsigned char byte) noexcept {
    return (byte & 0xC0U) == 0x80U;
}

/// @return the code points among `size` bytes: every byte that does not continue a
///         character starts one (so a stray byte counts as one).
[[nodiscard]] inline std::uint64_t CountCodePoints(const char* data, std::size_t size) noexcept {
    std::uint64_t continuations = 0;
    std::size_t i = 0;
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
    const std::size_t length = lead >= 0xF0 ? 3 : lead >= 0xE0 ? 2 : lead >= 0xC0 ? 1 : 0;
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
