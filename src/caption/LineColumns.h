// SPDX-License-Identifier: MIT
#pragma once

// Where in its line a byte of a line's piece lies, counted two ways: in code points, and in
// display columns (tab stops every 8, wide characters 2), as editors and compilers count.
// Columns are counted only when a finding needs one; a line that comes in pieces carries
// the counts of its earlier pieces.

#include <cstddef>
#include <cstdint>

#include "LineReader.h"
#include "TextWidth.h"
#include "Utf8.h"

namespace Quendle::detail {

/// A column, 1-based, both ways.
struct Place {
    std::uint64_t codePoints = 1;
    std::uint64_t display = 1;
};

class LineColumns {
public:
    /// A line begins.
    void StartLine() noexcept { m_before = Place{0, 0}; }

    /// `piece` is the line's current piece; when more follow, what it spans is counted for
    /// the next.
    void TakePiece(const LinePiece& piece) noexcept {
        if (!piece.last) {
            m_afterPiece = Place{m_before.codePoints + CountCodePoints(piece.data, piece.size),
                                 DisplayColumnAfter(piece.data, piece.size, m_before.display)};
        }
    }

    /// The line's next piece replaces the current one.
    void NextPiece() noexcept { m_before = m_afterPiece; }

    /// @return the column of `at`, a byte of the current piece `piece`.
    [[nodiscard]] Place At(const LinePiece& piece, const char* at) const noexcept {
        const auto size = static_cast<std::size_t>(at - piece.data);
        return Place{m_before.codePoints + CountCodePoints(piece.data, size) + 1,
                     DisplayColumnAfter(piece.data, size, m_before.display) + 1};
    }

    /// @return the column where the current piece starts.
    [[nodiscard]] Place PieceStart() const noexcept {
        return Place{m_before.codePoints + 1, m_before.display + 1};
    }

private:
    Place m_before{0, 0};      // 0-based: the line before the current piece
    Place m_afterPiece{0, 0};  // the same after it, when more pieces follow
};

}  // namespace Quendle::detail
