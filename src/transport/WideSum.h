// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>

namespace Quendle::detail {

/// An exact sum of 64-bit integers and of their products, in 128 bits of two's complement,
/// written out so that it builds where the compiler has no 128-bit type (32-bit targets).
class WideSum {
public:
    void Add(std::int64_t value) noexcept {
        const auto low = static_cast<std::uint64_t>(value);
        AddParts(low, value < 0 ? ~std::uint64_t{0} : 0);
    }

    void AddProduct(std::int64_t a, std::int64_t b) noexcept {
        const bool negative = (a < 0) != (b < 0);
        const std::uint64_t x = Magnitude(a);
        const std::uint64_t y = Magnitude(b);
        // 64 x 64 bits from four 32 x 32-bit products.
        const std::uint64_t xLow = x & 0xFFFFFFFFU;
        const std::uint64_t xHigh = x >> 32;
        const std::uint64_t yLow = y & 0xFFFFFFFFU;
        const std::uint64_t yHigh = y >> 32;
        const std::uint64_t lowLow = xLow * yLow;
        const std::uint64_t lowHigh = xLow * yHigh;
        const std::uint64_t highLow = xHigh * yLow;
        const std::uint64_t middle =
            (lowLow >> 32) + (lowHigh & 0xFFFFFFFFU) + (highLow & 0xFFFFFFFFU);
        std::uint64_t low = (lowLow & 0xFFFFFFFFU) | (middle << 32);
        std::uint64_t high = xHigh * yHigh + (lowHigh >> 32) + (highLow >> 32) + (middle >> 32);
        if (negative) {
            low = ~low + 1;
            high = ~high + (low == 0 ? 1 : 0);
        }
        AddParts(low, high);
    }

    /// @return the sum, rounded to a double (correct to about two units in the last place).
    [[nodiscard]] double ToDouble() const noexcept {
        const bool negative = (m_high >> 63) != 0;
        std::uint64_t low = m_low;
        std::uint64_t high = m_high;
        if (negative) {
            low = ~low + 1;
            high = ~high + (low == 0 ? 1 : 0);
        }
        const double magnitude =
            static_cast<double>(high) * 18446744073709551616.0 + static_cast<double>(low);
        return negative ? -magnitude : magnitude;
    }

private:
    static std::uint64_t Magnitude(std::int64_t value) noexcept {
        const auto bits = static_cast<std::uint64_t>(value);
        return value < 0 ? ~bits + 1 : bits;
    }

    void AddParts(std::uint64_t low, std::uint64_t high) noexcept {
        const std::uint64_t sum = m_low + low;
        m_high += high + (sum < m_low ? 1 : 0);
        m_low = sum;
    }

    std::uint64_t m_low = 0;
    std::uint64_t m_high = 0;
};

}  // namespace Quendle::detail
