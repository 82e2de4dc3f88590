#pragma once

#include <cstddef>

namespace Quendle::detail {

/// What a script line is, by how it begins.
enum class LineKind {
    Time,    // "[TIME " start-in-milliseconds "]" first caption line
    Wait,    // "[WAIT " seconds "sec]"
    Text,    // one more caption line
    Ignored  // empty, or beginning with CR
};

/// Classifies a line from its content (the bytes before any NUL; the LF removed).
[[nodiscard]] LineKind ClassifyLine(const char* content, std::size_t size) noexcept;

/// Length of the "[TIME" and "[WAIT" keywords, after which the marker's number is read.
inline constexpr std::size_t kMarkerKeywordSize = 5;

/// Reads a decimal number the way the C library's scanner does in the C locale, whatever
/// locale the process has set: leading white space, an optional sign, digits with an
/// optional fraction (at least one digit in all), an optional exponent. The number may come
/// in any number of pieces, and be of any length, in fixed memory.
class NumberScanner {
public:
    /// Feeds the next bytes.
    /// @return how many of them belong to the number, white space before it included; fewer
    ///         than `size` once the number has ended.
    std::size_t Feed(const char* data, std::size_t size) noexcept;

    /// @return whether the number has ended: nothing more is read.
    [[nodiscard]] bool Done() const noexcept { return m_state == State::Done; }

    /// @return the nearest double to what was read; infinity or zero (with the sign) beyond
    ///         the double range; 0.0 when no number could be read.
    [[nodiscard]] double Value() const noexcept;

private:
    enum class State { Space, Sign, Integer, Fraction, ExponentMark, ExponentSign, Exponent, Done };

    // Significant digits kept; more never change how a double rounds, as long as the
    // dropped ones are remembered as "something nonzero followed".
    static constexpr std::size_t kMaxDigits = 800;

    void AddDigit(char digit, bool integerPart) noexcept;

    State m_state = State::Space;
    bool m_negative = false;
    bool m_anyDigit = false;
    bool m_droppedNonZero = false;
    bool m_exponentNegative = false;
    std::size_t m_count = 0;
    long long m_scale = 0;      // the value is m_digits x 10^(m_scale + exponent)
    long long m_exponent = 0;   // as written, clamped
    // Only the first m_count are ever read.
    char m_digits[kMaxDigits];  // NOLINT(cppcoreguidelines-pro-type-member-init)
};

/// Reads a number from the start of [begin, end).
[[nodiscard]] double ScanNumber(const char* begin, const char* end) noexcept;

}  // namespace Quendle::detail
