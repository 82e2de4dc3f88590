// SPDX-License-Identifier: MIT
#pragma once

// The JSON forms the reports need that a plain printf does not give.

#include <quendle/detail/JsonText.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace Quendle::tool {

using detail::AppendJsonString;

/// @return `text` as a JSON string, quotes included.
inline std::string JsonString(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 2);
    AppendJsonString(out, text);
    return out;
}

/// @return the shortest decimal that reads back as `value`, or null for NaN and infinities.
inline std::string JsonNumber(double value) {
    std::string out;
    detail::AppendJsonNumber(out, value);
    return out;
}

inline std::string JsonNumber(std::uint64_t value) {
    return std::to_string(value);
}

}  // namespace Quendle::tool
