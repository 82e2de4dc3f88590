#pragma once

// The two JSON forms the reports need that a plain printf does not give.

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

namespace Quendle::tool {

/// Appends `text` to `out` as a JSON string, quotes included. Bytes of UTF-8 pass as they are.
inline void AppendJsonString(std::string& out, std::string_view text) {
    out += '"';
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (byte < 0x20) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04x", byte);
            out += escape;
        } else {
            out += c;
        }
    }
    out += '"';
}

/// @return `text` as a JSON string, quotes included.
inline std::string JsonString(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 2);
    AppendJsonString(out, text);
    return out;
}

/// @return the shortest decimal that reads back as `value`, or null for NaN and infinities.
inline std::string JsonNumber(double value) {
    if (!std::isfinite(value)) {
        return "null";
    }
    char digits[32];
    const auto result = std::to_chars(digits, digits + sizeof digits, value);
    return {digits, result.ptr};
}

inline std::string JsonNumber(std::uint64_t value) {
    return std::to_string(value);
}

}  // namespace Quendle::tool
