// SPDX-License-Identifier: MIT
#pragma once

// Whether the caption text of a script is UTF-8, judged as the check reads it. Most bytes
// are judged in bulk, a buffer fill at a time, from a line's start as far as they are
// well-formed; only the pieces outside such a run go to the byte validator. One finding a
// line at most: the first byte that breaks UTF-8, or a line that ends inside a character.

#include <cstddef>
#include <functional>
#include <optional>

#include "LineColumns.h"
#include "LineReader.h"
#include "Utf8.h"

namespace Quendle::detail {

class CaptionUtf8 {
public:
    /// The line reader's buffer now holds `size` bytes at `data`.
    void OnFill(const char* data, std::size_t size) noexcept {
        m_filledEnd = data + size;
        JudgeFrom(data);
    }

    /// A line begins at `head`: after bytes that were not UTF-8, the bulk judgement starts
    /// again here.
    void OnLine(const char* head) noexcept {
        const std::less<const char*> before;
        if (!before(head, m_wellFormedTo) && m_wellFormedTo != m_filledEnd &&
            before(head, m_filledEnd)) {
            JudgeFrom(head);
        }
        m_validating = false;
        m_utf8.Reset();
        m_reported = false;
    }

    /// From here on, the line's bytes are caption text.
    void StartCaption() noexcept { m_validating = true; }
    [[nodiscard]] bool InCaption() const noexcept { return m_validating; }

    /// @return whether the `size` bytes of caption text at `data` need no judgement of
    ///         their own: they lie in bytes judged well-formed in bulk, and no character
    ///         begun before them waits for its end.
    [[nodiscard]] bool JudgedInBulk(const char* data, std::size_t size) const noexcept {
        const std::less_equal<const char*> notAfter;
        return !m_utf8.Unfinished() && notAfter(m_wellFormedFrom, data) &&
               notAfter(data + size, m_wellFormedTo);
    }

    /// Judges `size` bytes of caption text at `data`, which lie in `piece` (or in a copy of
    /// it, whose bytes have no column of their own).
    /// @return the column of the first byte that breaks UTF-8, when a finding is due.
    std::optional<Place> Judge(const char* data, std::size_t size, const LinePiece& piece,
                               const LineColumns& columns) {
        if (JudgedInBulk(data, size)) {
            return std::nullopt;
        }
        // A character begun in an earlier piece has its column from there.
        const bool carried = m_utf8.Unfinished();
        const std::size_t bad = m_utf8.Feed(data, size);
        const bool inPiece = data >= piece.data && data <= piece.data + piece.size;
        const bool sameCharacter =
            carried && (bad == 0 || (m_utf8.Unfinished() && m_utf8.UnfinishedStart() == 0));
        std::optional<Place> finding;
        if (bad != Utf8Validator::kValid && !m_reported) {
            m_reported = true;
            finding = sameCharacter ? m_unfinishedColumn
                      : inPiece     ? columns.At(piece, data + bad)
                                    : columns.PieceStart();
        }
        // The piece's bytes are gone when the line ends: where a cut character starts is
        // kept now.
        if (m_utf8.Unfinished() && !sameCharacter) {
            m_unfinishedColumn =
                inPiece ? columns.At(piece, data + m_utf8.UnfinishedStart()) : columns.PieceStart();
        }
        return finding;
    }

    /// The line has ended. @return the column of a character it cut, when a finding is due.
    std::optional<Place> EndLine() noexcept {
        if (m_validating && m_utf8.Unfinished() && !m_reported) {
            m_reported = true;
            return m_unfinishedColumn;
        }
        return std::nullopt;
    }

private:
    void JudgeFrom(const char* from) noexcept {
        m_wellFormedFrom = from;
        m_wellFormedTo =
            from + SkipWellFormed(from, 0, static_cast<std::size_t>(m_filledEnd - from));
    }

    Utf8Validator m_utf8;
    bool m_validating = false;
    bool m_reported = false;  // one finding a line
    Place m_unfinishedColumn;
    // Bytes of the line reader's buffer known to be well-formed UTF-8, and the buffer's end.
    const char* m_wellFormedFrom = nullptr;
    const char* m_wellFormedTo = nullptr;
    const char* m_filledEnd = nullptr;
};

}  // namespace Quendle::detail
