// SPDX-License-Identifier: MIT
#include "Markers.h"

#include <cstring>

namespace Quendle::detail {

// Sorts lines by comparing six bytes exactly, case and blank included, so "[TIME3000]" is Text.
LineKind ClassifyLine(const char* content, std::size_t size) noexcept {
    constexpr std::size_t kPrefixSize = 6;
    if (size >= kPrefixSize) {
        if (std::memcmp(content, "[TIME ", kPrefixSize) == 0) {
            return LineKind::Time;
        }
        if (std::memcmp(content, "[WAIT ", kPrefixSize) == 0) {
            return LineKind::Wait;
        }
    }
    // Size is tested first, so an empty line never reads content[0].
    return size == 0 || content[0] == '\r' ? LineKind::Ignored : LineKind::Text;
}

}  // namespace Quendle::detail
