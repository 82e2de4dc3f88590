#pragma once

#include <cstddef>
#include <memory>
#include <string_view>

#include "ByteStream.h"

namespace Quendle::detail {

/// One stretch of a line, without its LF. `last` says whether the line ends after it.
struct LinePiece {
    const char* data = nullptr;
    std::size_t size = 0;
    bool last = true;
};

/// Splits a byte source into lines ending in LF, reading it in large blocks.
///
/// A line is handed out whole when it fits into the buffer; a longer one comes as a first
/// piece that fills the whole buffer, followed by further pieces. So the first piece of a
/// line always holds at least min(line length, capacity) bytes, which is what classifying
/// a line and reading its number need.
class LineReader {
public:
    static constexpr std::size_t kDefaultCapacity = std::size_t{1} << 20;
    static constexpr std::size_t kMinimumCapacity = 4096;

    explicit LineReader(ByteSource& source, std::size_t capacity = kDefaultCapacity);

    /// Skips `prefix` when the data begins with it.
    void SkipPrefix(std::string_view prefix);

    /// Moves to the next line, skipping what is left of the current one.
    /// @return false at the end of the data.
    bool NextLine(LinePiece& piece);

    /// Continues the current line after a piece whose `last` was false.
    /// @return false when the line has ended already.
    bool NextPiece(LinePiece& piece);

    /// @return whether reading stopped on an error rather than at the end of the data.
    [[nodiscard]] bool Failed() const noexcept { return m_source.Failed(); }

private:
    void Refill();
    bool TakeUpToLineEnd(LinePiece& piece, bool fillBuffer);

    ByteSource& m_source;
    std::unique_ptr<char[]> m_buffer;
    std::size_t m_capacity;
    std::size_t m_begin = 0;  // first byte not yet handed out
    std::size_t m_scan = 0;   // bytes before this are known to hold no LF
    std::size_t m_end = 0;    // end of the bytes read
    bool m_atEnd = false;
    bool m_lineOpen = false;  // the current line has pieces not yet handed out
};

}  // namespace Quendle::detail
