// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>

#include "BufferedWriter.h"
#include "Cue.h"
#include "CueRoom.h"
#include "CueText.h"
#include "TimeFormat.h"

namespace Quendle::detail {

/// Where a text without separators points its `separators`: the first two offsets are
/// always readable.
inline constexpr std::uint16_t kNoSeparators[2] = {};

/// A cue's text: `size` bytes at `data`, with the two bytes at each of the `separators`
/// offsets to be written as the separator \N. At least two offsets are readable there,
/// however few are meant.
struct CueTextView {
    const char* data = nullptr;
    std::size_t size = 0;
    const std::uint16_t* separators = kNoSeparators;
    std::size_t separatorCount = 0;
};

/// Writes finished cues: each first as its echo, three lines ending in CR LF
///     number, timing line, text
/// then as its block in the SRT file
///     number LF, timing line LF, text CR LF, CR LF
/// Each goes to its writer as one piece.
class SrtWriter {
public:
    SrtWriter(BufferedWriter& srt, BufferedWriter& echo) noexcept : m_srt(srt), m_echo(echo) {}

    /// Writes the cue numbered `number`, with the first `textLength` bytes of its text.
    /// @return false when the SRT writer has failed.
    bool Write(std::uint64_t number, const _SRT& cue, std::size_t textLength);
    /// The same for a cue being read, whose text may still lie in the script.
    bool Write(std::uint64_t number, const PendingCue& cue);

private:
    bool Write(std::uint64_t number, double start, double end, const CueTextView& text);
    // The short form of `number`, from the last one's where it can.
    bool FormatNumber(std::uint64_t number, ShortDecimal& text) const noexcept;

    BufferedWriter& m_srt;
    BufferedWriter& m_echo;
    // Cues are numbered one after the other, and a cue without a "[WAIT " line ends where
    // the next begins: the last number and end time written are kept, formatted, for the
    // next cue to reuse.
    std::uint64_t m_lastNumber = 0;  // 0: none yet
    ShortDecimal m_lastNumberText{};
    double m_lastEnd = std::numeric_limits<double>::quiet_NaN();  // NaN: none yet
    ShortTime m_lastEndText{};
};

}  // namespace Quendle::detail
