// SPDX-License-Identifier: MIT
#include "CueText.h"

#include <cstring>

namespace Quendle::detail {

namespace {

bool IsContinuationByte(char c) noexcept {
    return (static_cast<unsigned char>(c) & 0xC0U) == 0x80U;
}

}  // namespace

std::size_t Utf8SafeCut(const char* data, std::size_t size, std::size_t limit) noexcept {
    if (limit >= size || !IsContinuationByte(data[limit])) {
        return limit < size ? limit : size;
    }
    // The first dropped byte continues a character. Find the lead byte it belongs to: a
    // character has at most three continuation bytes.
    std::size_t lead = limit;
    for (std::size_t steps = 0; steps < 3 && lead > 0 && IsContinuationByte(data[lead]); ++steps) {
        --lead;
    }
    const auto leadByte = static_cast<unsigned char>(data[lead]);
    const std::size_t length = leadByte >= 0xF0U   ? 4
                               : leadByte >= 0xE0U ? 3
                               : leadByte >= 0xC0U ? 2
                                                   : 1;
    // Bytes that no lead byte claims are characters of their own, and can be cut anywhere.
    return lead + length > limit && leadByte >= 0xC0U ? lead : limit;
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
