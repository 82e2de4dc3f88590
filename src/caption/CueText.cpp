// SPDX-License-Identifier: MIT
#include "CueText.h"

#include <cstring>

#include "Utf8.h"

namespace Quendle::detail {

std::size_t Utf8SafeCut(const char* data, std::size_t size, std::size_t limit) noexcept {
    const auto continues = [data](std::size_t at) {
        return IsContinuationByte(static_cast<unsigned char>(data[at]));
    };
    if (limit >= size || !continues(limit)) {
        return limit < size ? limit : size;
    }
    // The first dropped byte continues a character. Find the lead byte it belongs to: a
    // character has at most three continuation bytes.
    std::size_t lead = limit;
    for (std::size_t steps = 0; steps < 3 && lead > 0 && continues(lead); ++steps) {
        --lead;
    }
    const auto leadByte = static_cast<unsigned char>(data[lead]);
    // Bytes that no lead byte claims are characters of their own, and can be cut anywhere.
    return lead + LeadLength(leadByte) > limit && leadByte >= 0xC0U ? lead : limit;
}

void PendingCue::AppendNearCapacity(const char* data, std::size_t size,
                                    std::size_t separatorSize) noexcept {
    if (full || (size == 0 && separatorSize == 0)) {
        return;
    }
    const std::size_t room = kTextCapacity - textLength;
    std::size_t kept = size;
    if (separatorSize + size > room) {
        full = true;
        kept = room > separatorSize ? Utf8SafeCut(data, size, room - separatorSize) : 0;
        if (kept == 0) {
            return;
        }
    }
    char* out = record.text + textLength;
    std::memcpy(out, "\\N", separatorSize);
    out += separatorSize;
    std::memcpy(out, data, kept);
    out[kept] = '\0';
    textLength += separatorSize + kept;
}

}  // namespace Quendle::detail
