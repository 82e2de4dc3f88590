// SPDX-License-Identifier: MIT
#include "LineReader.h"

#include <algorithm>
#include <cstring>

namespace Quendle::detail {

LineReader::LineReader(ByteSource& source, std::size_t capacity)
    : m_source(source), m_capacity(std::max(capacity, kMinimumCapacity)) {
    m_buffer = std::make_unique_for_overwrite<char[]>(m_capacity + kReadAhead);
}

void LineReader::Refill() {
    if (m_watcher != nullptr) {
        m_watcher->BeforeRefill();
    }
    if (m_begin != 0) {
        std::memmove(m_buffer.get(), m_buffer.get() + m_begin, m_end - m_begin);
        m_scan -= m_begin;
        m_nul -= m_begin;
        m_end -= m_begin;
        m_begin = 0;
    }
    const std::size_t count = m_source.Read(m_buffer.get() + m_end, m_capacity - m_end);
    if (count == 0) {
        m_atEnd = true;
    }
    const bool nulKnown = m_nul < m_end;
    m_end += count;
    // What a piece's reader may look at past the data read is zeros, never indeterminate.
    std::memset(m_buffer.get() + m_end, 0, kReadAhead);
    if (!nulKnown) {
        FindNextNul();
    }
    if (m_tap != nullptr) {
        m_tap->OnFill(m_buffer.get(), m_end);
    }
}

void LineReader::FindNextNul() noexcept {
    const char* const base = m_buffer.get();
    const std::size_t from = m_begin > m_nul ? m_begin : m_nul;
    const void* nul = std::memchr(base + from, '\0', m_end - from);
    m_nul = nul != nullptr ? static_cast<std::size_t>(static_cast<const char*>(nul) - base) : m_end;
}

void LineReader::SkipPrefix(std::string_view prefix) {
    while (m_end - m_begin < prefix.size() && !m_atEnd) {
        Refill();
    }
    if (m_end - m_begin >= prefix.size() &&
        std::memcmp(m_buffer.get() + m_begin, prefix.data(), prefix.size()) == 0) {
        m_begin += prefix.size();
    }
    m_scan = m_begin;
    if (m_begin > m_nul) {
        FindNextNul();
    }
    ForgetMask();
}

// Hands out the bytes from m_begin up to the next LF. With `fillBuffer`, a line without an
// LF in sight is read on until it fills the buffer, so a first piece is as long as it can
// be; otherwise whatever is buffered goes out at once. A NUL among them ends the content.
bool LineReader::TakeUpToLineEnd(LinePiece& piece, bool fillBuffer) {
    for (;;) {
        char* const base = m_buffer.get();
        if (const void* lf = std::memchr(base + m_scan, '\n', m_end - m_scan)) {
            TakeLine(static_cast<std::size_t>(static_cast<const char*>(lf) - base), piece);
            return true;
        }
        m_scan = m_end;
        const bool full = m_begin == 0 && m_end == m_capacity;
        if (m_atEnd || full || (!fillBuffer && m_end != m_begin)) {
            const bool cut = m_end > m_nul;
            piece = LinePiece{base + m_begin, (cut ? m_nul : m_end) - m_begin, m_atEnd || cut, cut};
            m_begin = m_scan = m_end;
            m_lineOpen = !m_atEnd;
            m_afterNul = cut && m_lineOpen;
            FindNextNul();
            return true;
        }
        Refill();
    }
}

// Reads past the rest of a line whose content has ended at a NUL.
void LineReader::SkipRestOfLine() {
    LinePiece ignored;  // these bytes are no content
    while (m_lineOpen) {
        TakeUpToLineEnd(ignored, false);
    }
    m_afterNul = false;
}

bool LineReader::NextLineSlowly(LinePiece& piece) {
    LinePiece rest;
    while (m_lineOpen) {
        NextPiece(rest);
    }
    if (m_begin == m_end) {
        if (!m_atEnd) {
            Refill();
        }
        if (m_begin == m_end) {
            return false;
        }
    }
    const bool taken = TakeUpToLineEnd(piece, true);
    ForgetMask();
    return taken;
}

bool LineReader::NextPiece(LinePiece& piece) {
    if (!m_lineOpen) {
        return false;
    }
    if (m_afterNul) {
        SkipRestOfLine();
        ForgetMask();
        return false;
    }
    const bool taken = TakeUpToLineEnd(piece, false);
    ForgetMask();
    if (taken && m_tap != nullptr) {
        m_tap->OnPiece(piece);
    }
    return taken;
}

}  // namespace Quendle::detail
