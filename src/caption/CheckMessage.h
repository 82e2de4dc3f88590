// SPDX-License-Identifier: MIT
#pragma once

// The text of a script check's finding, built without allocation.

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <system_error>

#include "TimeFormat.h"

namespace Quendle::detail {

// Counts of any unsigned type go in as 64 bits.
template <class Count>
std::uint64_t U(Count count) noexcept {
    return static_cast<std::uint64_t>(count);
}

// A figure to one decimal, as a reading speed is given.
struct OneDecimal {
    double value;
};

// A finding's message, built in a buffer of its own from texts, counts, and times or widths
// as the shortest decimal that reads back as the same double. The longest message, with
// every number at its longest, takes fewer than 256 bytes; the buffer clips rather than
// overflows.
class MessageText {
public:
    void Clear() noexcept { m_size = 0; }

    void Add(std::string_view text) noexcept {
        const std::size_t take = std::min(text.size(), sizeof m_text - m_size);
        std::memcpy(m_text + m_size, text.data(), take);
        m_size += take;
    }
    // The texts of messages are literals, of a size known here.
    template <std::size_t Size>
    void Add(const char (&text)[Size]) noexcept {
        if (sizeof m_text - m_size >= Size) {
            std::memcpy(m_text + m_size, text, Size - 1);  // of a size the compiler knows
            m_size += Size - 1;
        } else {
            Add(std::string_view(text, Size - 1));
        }
    }
    void Add(std::uint64_t value) noexcept {
        if (sizeof m_text - m_size < kDecimalRoom) {
            return;
        }
        // Counts of lines and the limits are mostly single digits.
        if (value < 10) {
            m_text[m_size++] = static_cast<char>('0' + value);
            return;
        }
        m_size += detail::FormatDecimal(value, m_text + m_size);
    }
    void Add(double value) noexcept {
        // Whole numbers of milliseconds, the common case, as integers: quicker, and never in
        // the exponent form that the shortest form gives 100000 ("1e+05").
        if (value > -kWholeLimit && value < kWholeLimit) {
            const auto whole = static_cast<std::int64_t>(value);
            if (static_cast<double>(whole) == value && (whole != 0 || !std::signbit(value))) {
                if (whole < 0) {
                    Add("-");
                }
                Add(static_cast<std::uint64_t>(whole < 0 ? -whole : whole));
                return;
            }
        }
        Digits(value);
    }
    // A figure to one decimal, as a reading speed is given: rounded to the nearest tenth,
    // a tie to the even one. Below 10^8 the product `tenths` is off by less than 10^-7, so
    // unless it lies within 10^-6 of a tie, the nearest tenth is found in integers.
    void Add(OneDecimal figure) noexcept {
        const double tenths = figure.value * 10.0;
        if (!std::signbit(tenths) && tenths < 1e9) {
            const auto below = static_cast<std::uint64_t>(tenths);
            const double fraction = tenths - static_cast<double>(below);
            if (std::fabs(fraction - 0.5) > 1e-6) {
                const std::uint64_t rounded = below + (fraction > 0.5 ? 1 : 0);
                Add(rounded / 10);
                Add(".");
                Add(rounded % 10);
                return;
            }
        }
        if (std::isfinite(figure.value)) {
            Digits(figure.value, std::chars_format::fixed, 1);
        } else {
            Digits(figure.value);
        }
    }

    [[nodiscard]] std::string_view View() const noexcept { return {m_text, m_size}; }

private:
    template <class... Arguments>
    void Digits(Arguments... arguments) noexcept {
        char* const end = m_text + sizeof m_text;
        const auto result = std::to_chars(m_text + m_size, end, arguments...);
        if (result.ec == std::errc()) {
            m_size = static_cast<std::size_t>(result.ptr - m_text);
        }
    }

    static constexpr double kWholeLimit = 9007199254740992.0;  // 2^53
    static constexpr std::size_t kDecimalRoom = 20;            // digits of 2^64 - 1

    char m_text[512];
    std::size_t m_size = 0;
};

}  // namespace Quendle::detail
