// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string_view>

#include "BufferedWriter.h"
#include "CopyWithSlack.h"
#include "Cue.h"
#include "CueLayout.h"
#include "CueRoom.h"
#include "CueText.h"
#include "SrtLayout.h"
#include "TimeFormat.h"
#include "WebVttLayout.h"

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

/// Calls `line(data, size)` for each caption line of `text` that is not empty, in order:
/// the lines lie between the separators, those at the `separators` offsets and every "\N"
/// the text holds.
template <class Line>
void ForEachWrittenLine(const CueTextView& text, Line&& line) {
    std::size_t next = 0;  // of the separators
    std::size_t start = 0;
    for (;;) {
        const std::size_t separator =
            next < text.separatorCount ? text.separators[next] : text.size;
        // A "\N" typed into the text before the next separator cuts a line too.
        std::size_t cut = separator;
        bool typed = false;
        const char* from = text.data + start;
        const char* const end = text.data + separator;
        while (from < end) {
            const auto* slash = static_cast<const char*>(
                std::memchr(from, '\\', static_cast<std::size_t>(end - from)));
            if (slash == nullptr) {
                break;
            }
            if (slash + 1 < text.data + text.size && slash[1] == 'N') {
                cut = static_cast<std::size_t>(slash - text.data);
                typed = true;
                break;
            }
            from = slash + 1;
        }
        if (cut > start) {
            line(text.data + start, cut - start);
        }
        if (cut >= text.size) {
            return;
        }
        next += typed ? 0 : 1;
        start = cut + 2;
    }
}

/// Writes finished cues in the layout `Layout` (CueLayout.h): each first as its echo, its
/// lines ending in CR LF, then as its block in the file. Each goes to its writer as one
/// piece; both writers hold at least kLayoutBlockCapacity<Layout> bytes.
template <class Layout>
class CueWriter {
    // The room of a cue (CueRoom.h) holds line ends of six bytes besides the text's.
    static_assert(2 * Layout::kHeadLineEnd.size() + Layout::kTextEnd.size() +
                          Layout::kBlockEnd.size() <=
                      6,
                  "the line ends of a cue take more room than a cue's room allows");
    static_assert(Layout::kLineBreak.size() <= 2, "a line break takes the room of a separator");

public:
    CueWriter(BufferedWriter& file, BufferedWriter& echo) noexcept : m_file(file), m_echo(echo) {}

    /// Writes what comes before the first cue.
    /// @return false when the file's writer has failed.
    bool Start() {
        const bool written = m_file.Reserve(Layout::kHeader.size());
        std::memcpy(m_file.Cursor(), Layout::kHeader.data(), Layout::kHeader.size());
        m_file.Commit(m_file.Cursor() + Layout::kHeader.size());
        return written;
    }

    /// Writes the cue numbered `number`, with the first `textLength` bytes of its text.
    /// @return false when the file's writer has failed.
    bool Write(std::uint64_t number, const _SRT& cue, std::size_t textLength) {
        return Write(number, cue.startTime, cue.endTime, CueTextView{cue.text, textLength});
    }
    /// The same for a cue being read, whose text may still lie in the script.
    bool Write(std::uint64_t number, const PendingCue& cue) {
        if (cue.inScript) {
            return Write(
                number, cue.record.startTime, cue.record.endTime,
                CueTextView{cue.scriptText, cue.textLength, cue.separators, cue.separatorCount});
        }
        return Write(number, cue.record, cue.textLength);
    }

private:
    bool Write(std::uint64_t number, double start, double end, const CueTextView& text);
    // The short form of `number`, from the last one's where it can.
    bool FormatNumber(std::uint64_t number, ShortDecimal& text) const noexcept;

    BufferedWriter& m_file;
    BufferedWriter& m_echo;
    // Cues are numbered one after the other, and a cue without a "[WAIT " line ends where
    // the next begins: the last number and end time written are kept, formatted, for the
    // next cue to reuse.
    std::uint64_t m_lastNumber = 0;  // 0: none yet
    ShortDecimal m_lastNumberText{};
    double m_lastEnd = std::numeric_limits<double>::quiet_NaN();  // NaN: none yet
    ShortTime m_lastEndText{};
};

/// The SRT writer, as Conv writes.
using SrtWriter = CueWriter<SrtLayout>;

// Written once, in CueWriter.cpp, for each layout.
extern template class CueWriter<SrtLayout>;
extern template class CueWriter<SrtLinesLayout>;
extern template class CueWriter<WebVttLayout>;

}  // namespace Quendle::detail
