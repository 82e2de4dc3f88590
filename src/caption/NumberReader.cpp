// SPDX-License-Identifier: MIT
#include "NumberReader.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <limits>
#include <system_error>

namespace Quendle::detail {

namespace {

bool IsSpace(char c) noexcept {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

bool IsDigit(char c) noexcept {
    return c >= '0' && c <= '9';
}

// Far beyond any exponent a double can use, and far from overflowing a long long.
constexpr long long kExponentClamp = 1'000'000'000;

}  // namespace

void NumberScanner::AddDigit(char digit, bool integerPart) noexcept {
    m_anyDigit = true;
    if (m_count == 0 && digit == '0') {
        // A leading zero: nothing in the integer part, one place down in the fraction.
        m_scale -= integerPart ? 0 : 1;
    } else if (m_count < kMaxDigits) {
        m_digits[m_count++] = digit;
        m_scale -= integerPart ? 0 : 1;
    } else {
        m_droppedNonZero = m_droppedNonZero || digit != '0';
        m_scale += integerPart ? 1 : 0;
    }
}

std::size_t NumberScanner::Feed(const char* data, std::size_t size) noexcept {
    std::size_t used = 0;
    for (; used < size && m_state != State::Done; ++used) {
        const char c = data[used];
        switch (m_state) {
            case State::Space:
                if (IsSpace(c)) {
                    continue;
                }
                m_state = State::Sign;
                if (c == '+' || c == '-') {
                    m_negative = c == '-';
                    continue;
                }
                [[fallthrough]];
            case State::Sign:
            case State::Integer:
                if (IsDigit(c)) {
                    m_state = State::Integer;
                    AddDigit(c, true);
                    continue;
                }
                if (c == '.') {
                    m_state = State::Fraction;
                    continue;
                }
                break;
            case State::Fraction:
                if (IsDigit(c)) {
                    AddDigit(c, false);
                    continue;
                }
                break;
            case State::ExponentMark:
                if (c == '+' || c == '-') {
                    m_exponentNegative = c == '-';
                    m_state = State::ExponentSign;
                    continue;
                }
                [[fallthrough]];
            case State::ExponentSign:
            case State::Exponent:
                if (IsDigit(c)) {
                    m_state = State::Exponent;
                    m_exponent = std::min(m_exponent * 10 + (c - '0'), kExponentClamp);
                    continue;
                }
                m_state = State::Done;
                return used;
            case State::Done:
                return used;
        }
        // The mantissa has ended: an exponent may follow a mantissa with digits.
        if ((c == 'e' || c == 'E') && m_anyDigit) {
            m_state = State::ExponentMark;
            continue;
        }
        m_state = State::Done;
        return used;
    }
    return used;
}

double NumberScanner::Value() const noexcept {
    if (!m_anyDigit) {
        return 0.0;
    }
    // Digits as an integer, times a power of ten; a nonzero digit dropped beyond them
    // becomes one more digit 1, which puts the value strictly between its neighbours.
    // m_exponent stays 0 unless exponent digits were read: "e" alone, or "e" with a sign,
    // is not part of the number.
    const long long written = m_exponentNegative ? -m_exponent : m_exponent;
    char text[kMaxDigits + 1 + 24];
    std::size_t size = 0;
    if (m_count == 0) {
        text[size++] = '0';
    }
    std::memcpy(text + size, m_digits, m_count);
    size += m_count;
    long long exponent = m_scale + written;
    if (m_droppedNonZero) {
        text[size++] = '1';
        --exponent;
    }
    exponent = std::clamp(exponent, -kExponentClamp, kExponentClamp);
    text[size++] = 'e';
    const std::to_chars_result end = std::to_chars(text + size, text + sizeof text, exponent);
    size = static_cast<std::size_t>(end.ptr - text);

    double value = 0.0;
    const std::from_chars_result result =
        std::from_chars(text, text + size, value, std::chars_format::scientific);
    if (result.ec == std::errc::result_out_of_range) {
        // 0.d1d2... x 10^power: out of range hundreds of powers of ten above or below 1.
        const long long power = static_cast<long long>(m_count) + exponent;
        value = power > 0 ? std::numeric_limits<double>::infinity() : 0.0;
    }
    return m_negative ? -value : value;
}

double ScanNumber(const char* begin, const char* end) noexcept {
    // The quick reader may look past the end: it is given a copy with room behind it. A
    // number it takes, 15 digits, a point and a stop byte after some spaces, fits the copy;
    // a number that does not is left to the scanner, which reads the original.
    constexpr std::size_t kCopied = 48;
    char copy[kCopied + kNumberReadAhead] = {};
    const auto size = std::min(static_cast<std::size_t>(end - begin), kCopied);
    if (size != 0) {
        std::memcpy(copy, begin, size);
    }
    double value = 0.0;
    const char* stop = nullptr;
    if (ReadSimpleNumber(copy, copy + size, value, stop)) {
        return value;
    }
    NumberScanner scanner;
    scanner.Feed(begin, static_cast<std::size_t>(end - begin));
    return scanner.Value();
}

}  // namespace Quendle::detail
