// SPDX-License-Identifier: MIT
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>

#include "ByteMask.h"
#include "ByteStream.h"
#include "Slack.h"

namespace Quendle::detail {

/// One stretch of a line's content, without its LF. A line's content ends at its first NUL
/// byte: the piece before the NUL is the line's last (`last` and `cutAtNul` are set), and
/// the rest of the line is skipped. `last` says whether the content ends after this piece.
/// The LineReader::kReadAhead bytes after it may be read, though they mean nothing.
struct LinePiece {
    const char* data = nullptr;
    std::size_t size = 0;
    bool last = true;
    bool cutAtNul = false;
};

/// Sees the pieces of lines that come in pieces, after the first (which NextLine hands to
/// the reader itself), before the reader does, also those that NextLine skips; and every
/// fill of the reader's buffer.
class PieceTap {
public:
    virtual void OnPiece(const LinePiece& piece) = 0;
    /// The buffer now holds `size` bytes at `data`, from the start of the first line not yet
    /// handed out (or from within it, for a line that comes in pieces) on. Pieces handed out
    /// before are gone; the ones to come lie in these bytes.
    virtual void OnFill(const char* data, std::size_t size) = 0;

protected:
    ~PieceTap() = default;
};

/// Told before the reader moves or replaces the bytes of its buffer, so that whoever still
/// points into lines handed out can keep what it needs.
class RefillWatcher {
public:
    virtual void BeforeRefill() = 0;

protected:
    ~RefillWatcher() = default;
};

/// Splits a byte source into lines ending in LF, reading it in large blocks, and hands out
/// the content of each line: the bytes up to its LF or its first NUL, whichever comes first.
///
/// A line is handed out whole when it fits into the buffer; a longer one comes as a first
/// piece that fills the whole buffer, followed by further pieces. So the first piece of a
/// line always holds at least min(line length, capacity) bytes, which is what classifying
/// a line and reading its number need.
class LineReader {
public:
    static constexpr std::size_t kDefaultCapacity = std::size_t{1} << 20;
    static constexpr std::size_t kMinimumCapacity = 4096;
    /// Bytes after every piece that are readable, for readers that load words at a time.
    static constexpr std::size_t kReadAhead = kLineReadAhead;

    explicit LineReader(ByteSource& source, std::size_t capacity = kDefaultCapacity);

    /// Skips `prefix` when the data begins with it.
    void SkipPrefix(std::string_view prefix);

    /// Moves to the next line, skipping what is left of the current one.
    /// @return false at the end of the data.
    bool NextLine(LinePiece& piece) {
        // Most lines end inside the buffer, after the one before; their ends are picked from
        // a mask of the line feeds in 64 bytes at a time.
        if (!m_lineOpen) {
            while (m_lineFeeds == 0 && m_end - m_maskEnd >= kMaskBlockSize) {
                m_lineFeeds = ByteMask(m_buffer.get() + m_maskEnd, '\n');
                m_maskEnd += kMaskBlockSize;
            }
            if (m_lineFeeds != 0) {
                const std::size_t lineEnd = m_maskEnd - kMaskBlockSize +
                                            static_cast<std::size_t>(std::countr_zero(m_lineFeeds));
                m_lineFeeds &= m_lineFeeds - 1;
                TakeLine(lineEnd, piece);
                return true;
            }
            // No line feed up to the end of the mask: the search goes on from there.
            m_scan = std::max(m_scan, m_maskEnd);
        }
        return NextLineSlowly(piece);
    }

    /// Continues the current line after a piece whose `last` was false.
    /// @return false when the line has ended already.
    bool NextPiece(LinePiece& piece);

    /// Hands the later pieces of lines and every fill to `tap` too; null for none.
    void Tap(PieceTap* tap) noexcept { m_tap = tap; }
    /// Tells `watcher` before each refill; null for none. Until then the lines handed out
    /// stay where they are.
    void Watch(RefillWatcher* watcher) noexcept { m_watcher = watcher; }
    /// @return the first byte of the buffer, before which no piece begins.
    [[nodiscard]] const char* BufferStart() const noexcept { return m_buffer.get(); }

    /// @return whether reading stopped on an error rather than at the end of the data.
    [[nodiscard]] bool Failed() const noexcept { return m_source.Failed(); }

private:
    // Hands out the bytes from m_begin up to the LF at `lineEnd` as a whole line, or up to
    // the NUL before it.
    void TakeLine(std::size_t lineEnd, LinePiece& piece) noexcept {
        const bool cut = lineEnd > m_nul;
        piece = LinePiece{m_buffer.get() + m_begin, (cut ? m_nul : lineEnd) - m_begin, true, cut};
        m_begin = m_scan = lineEnd + 1;
        m_lineOpen = false;
        if (m_begin > m_nul) {
            FindNextNul();
        }
    }

    // Starts the mask of line feeds afresh at m_begin, after the buffer's contents or the
    // place in them have changed.
    void ForgetMask() noexcept {
        m_lineFeeds = 0;
        m_maskEnd = m_begin;
    }

    bool NextLineSlowly(LinePiece& piece);
    void SkipRestOfLine();
    void FindNextNul() noexcept;
    void Refill();
    bool TakeUpToLineEnd(LinePiece& piece, bool fillBuffer);

    ByteSource& m_source;
    PieceTap* m_tap = nullptr;
    RefillWatcher* m_watcher = nullptr;
    std::unique_ptr<char[]> m_buffer;
    std::size_t m_capacity;
    std::size_t m_begin = 0;  // first byte not yet handed out
    std::size_t m_scan = 0;   // bytes before this are known to hold no LF
    std::size_t m_end = 0;    // end of the bytes read
    // The first NUL byte from m_begin on, or m_end. NUL bytes are rare in a script; knowing
    // where the next one is spares looking for one in every line.
    std::size_t m_nul = 0;
    // The line feeds from m_begin up to m_maskEnd, one bit each, for the 64 bytes that end
    // at m_maskEnd.
    std::uint64_t m_lineFeeds = 0;
    std::size_t m_maskEnd = 0;
    bool m_atEnd = false;
    bool m_lineOpen = false;  // the current line has bytes not yet read past
    bool m_afterNul = false;  // and they come after its content's NUL: none is handed out
};

}  // namespace Quendle::detail
