// SPDX-License-Identifier: MIT
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "ByteOrderMark.h"
#include "CueText.h"
#include "LineReader.h"
#include "Markers.h"

namespace Quendle::detail {

// The most bytes of a line that a cue's text can need: the two characters of a leading
// "\N" that is skipped, a full text, and the byte after it, which tells whether the text
// would cut a UTF-8 character in two.
inline constexpr std::size_t kRegionLimit = 2 + kTextCapacity + 1;

// Part of a line's content, from some point on, at most kRegionLimit bytes. `ended` tells
// whether the content ends right after these bytes.
struct Region {
    const char* data = nullptr;
    std::size_t size = 0;
    bool ended = true;

    // A line ending in CR LF loses the CR with the LF.
    void DropLineEndCr() noexcept {
        if (ended && size != 0 && data[size - 1] == '\r') {
            --size;
        }
    }
};

/// What a reading of a script tells whoever reads it, beside the cues. The converter listens
/// only to the cues; the script check to everything. Each call happens where the reading
/// decides something, with the piece of the line it is at; the defaults do nothing and
/// cost nothing.
struct ReadingObserver {
    /// A line begins; `head` is its first piece.
    void OnLine(const LinePiece& head, LineKind kind) { (void)head, (void)kind; }
    /// The number of a marker line was read: it ended at `end` in `piece` (white space
    /// before it included); `found` is false when there was no number, read as 0.0;
    /// `value` is the number as read.
    void OnMarkerNumber(LineKind kind, const LinePiece& piece, std::size_t end, bool found,
                        double value) {
        (void)kind, (void)piece, (void)end, (void)found, (void)value;
    }
    /// The caption of a "[TIME " line: `caption` starts after the first "]", in `piece`
    /// where the bracket was; its data is null when the line has no "]".
    void OnCaption(const LinePiece& piece, const Region& caption) { (void)piece, (void)caption; }
    /// `text` was appended to the pending cue, which took `kept` bytes of it (after the
    /// separator, when `separated`); `dropped` tells whether the text is now full and the
    /// rest, and every later line of the cue, is dropped.
    void OnAppend(const Region& text, bool separated, std::size_t kept, bool dropped) {
        (void)text, (void)separated, (void)kept, (void)dropped;
    }
    /// A "[TIME " line has opened cue `number`, counted from 1; the lines before the first
    /// such line belong to no cue.
    void OnCueOpened(std::uint64_t number) { (void)number; }
    /// The script has ended; `pending` is the cue left unwritten.
    void OnEnd(const PendingCue& pending) { (void)pending; }

    /// Whether the observer also sees what the line reader sees before the reading: the
    /// later pieces of lines (the first comes with OnLine) and every fill of its buffer. A
    /// reading that sets it pays a call a piece; one that does not, nothing.
    static constexpr bool kSeesPieces = false;
    /// A later piece of a line, before the reading takes it.
    void OnPiece(const LinePiece& piece) { (void)piece; }

    /// Whether the observer takes finished cues as `bool OnPendingCue(number, pending)`,
    /// whose text may still lie in the script (PendingCue::inScript) instead of the record:
    /// the text is then never copied into the record unless it must be.
    static constexpr bool kTextFromScript = false;
    /// The line reader's buffer now holds `size` bytes at `data` (see PieceTap::OnFill).
    void OnFill(const char* data, std::size_t size) { (void)data, (void)size; }
};

/// Reads a timed caption script line by line and assembles its cues, in one pass with fixed
/// memory: the one reading of the format, which the converter and the script check share.
/// `Output` receives every finished cue, `bool OnCue(number, record, textLength)`, and
/// every call of ReadingObserver; a false from OnCue stops the reading.
template <class Output>
class ScriptReader final : private PieceTap, private RefillWatcher {
public:
    ScriptReader(ByteSource& script, std::size_t lineCapacity, Output& output)
        : m_reader(script, lineCapacity), m_output(output) {
        // The line reader's pieces and fills reach the output through the same kind of
        // hook as every other event of the reading.
        if constexpr (Output::kSeesPieces) {
            m_reader.Tap(this);
        }
        // A text left in the script is copied out before the buffer moves.
        if constexpr (Output::kTextFromScript) {
            m_reader.Watch(this);
        }
    }
    ScriptReader(const ScriptReader&) = delete;
    ScriptReader& operator=(const ScriptReader&) = delete;

    /// @return false when OnCue said to stop; whether reading failed is Failed().
    bool Run() {
        m_reader.SkipPrefix({kByteOrderMark, kByteOrderMarkSize});
        m_pending.Clear();
        LinePiece head;
        bool going = true;
        while (going && m_reader.NextLine(head)) {
            const LineKind kind = ClassifyLine(head.data, head.size);
            m_output.OnLine(head, kind);
            switch (kind) {
                case LineKind::Time:
                    going = HandleTime(head);
                    break;
                case LineKind::Wait:
                    HandleWait(head);
                    break;
                case LineKind::Text:
                    HandleText(head);
                    break;
                case LineKind::Ignored:
                    break;
            }
        }
        // What the end of the script means is known only when the end was reached: after a
        // read error (a folder, a failing disk) nothing is concluded from the lines seen.
        if (going && !m_reader.Failed()) {
            m_output.OnEnd(m_pending);
        }
        return going;
    }

    [[nodiscard]] bool Failed() const noexcept { return m_reader.Failed(); }

private:
    void OnPiece(const LinePiece& piece) override { m_output.OnPiece(piece); }
    void OnFill(const char* data, std::size_t size) override { m_output.OnFill(data, size); }
    void BeforeRefill() override { m_pending.Materialize(); }

    // Reads the number after a marker's keyword, from wherever `piece` and `offset` stand;
    // leaves them where the number has ended, which may be pieces later.
    double ReadMarkerNumber(LinePiece& piece, std::size_t& offset, bool& found) {
        double value = 0.0;
        const char* stop = nullptr;
        if (ReadSimpleNumber(piece.data + offset, piece.data + piece.size, value, stop)) {
            offset = static_cast<std::size_t>(stop - piece.data);
            found = true;
            return value;
        }
        return ReadAnyNumber(piece, offset, found);
    }

    double ReadAnyNumber(LinePiece& piece, std::size_t& offset, bool& found) {
        NumberScanner scanner;
        offset += scanner.Feed(piece.data + offset, piece.size - offset);
        while (!scanner.Done() && !piece.last && m_reader.NextPiece(piece)) {
            offset = scanner.Feed(piece.data, piece.size);
        }
        found = scanner.Found();
        return scanner.Value();
    }

    // A "[TIME " line finishes the pending cue and opens the next one. What comes before the
    // first such line is collected as a cue too, and dropped when that line arrives.
    // Handlers of marker lines move `piece` on as they read; it holds the line's first
    // piece, and stays at the piece where they stopped.
    bool HandleTime(LinePiece& piece) {
        std::size_t offset = kMarkerKeywordSize;
        bool found = false;
        const double startTime = ReadMarkerNumber(piece, offset, found);
        m_output.OnMarkerNumber(LineKind::Time, piece, offset, found, startTime);
        if (m_cueNumber > 0) {
            // Without a "[WAIT " line a cue lasts until the next one begins.
            if (m_pending.record.endTime == 0.0) {
                m_pending.record.endTime = startTime;
            }
            bool going = true;
            if constexpr (Output::kTextFromScript) {
                going = m_output.OnPendingCue(m_cueNumber, m_pending);
            } else {
                going = m_output.OnCue(m_cueNumber, m_pending.record, m_pending.textLength);
            }
            if (!going) {
                return false;
            }
        }
        ++m_cueNumber;
        m_pending.Clear();
        m_pending.record.startTime = startTime;
        m_output.OnCueOpened(m_cueNumber);

        // The number holds no "]", so the search goes on where it ended.
        Region first = TextAfterBracket(piece, offset);
        m_output.OnCaption(piece, first);
        first.DropLineEndCr();
        if (first.size >= 2 && first.data[0] == '\\' && first.data[1] == 'N') {
            first.data += 2;
            first.size -= 2;
        }
        Append(first, false);
        return true;
    }

    // Several "[WAIT " lines add up, all counted from the cue's start.
    void HandleWait(LinePiece& piece) {
        std::size_t offset = kMarkerKeywordSize;
        bool found = true;
        double seconds = 0.0;
        const char* stop = nullptr;
        if (ReadWaitNumber(piece.data + offset, piece.data + piece.size, seconds, stop)) {
            offset = static_cast<std::size_t>(stop - piece.data);
        } else {
            seconds = ReadMarkerNumber(piece, offset, found);
        }
        const double waitMilliseconds = seconds * 1000.0;
        m_output.OnMarkerNumber(LineKind::Wait, piece, offset, found, seconds);
        _SRT& cue = m_pending.record;
        cue.endTime = (cue.endTime == 0.0 ? cue.startTime : cue.endTime) + waitMilliseconds;
    }

    void HandleText(const LinePiece& head) {
        Region line = ContentFrom(head, 0);
        line.DropLineEndCr();
        Append(line, true);
    }

    void Append(const Region& text, bool separated) {
        const std::size_t before = m_pending.textLength;
        const bool wasFull = m_pending.full;
        if constexpr (Output::kTextFromScript) {
            if (text.data != m_scratch) {
                m_pending.AppendFromScript(text.data, text.size, separated, m_reader.BufferStart());
            } else {
                m_pending.Materialize();
                m_pending.AppendText(text.data, text.size, separated);
            }
        } else {
            m_pending.AppendText(text.data, text.size, separated);
        }
        // The separator is added only with at least one byte of the text.
        const std::size_t added = m_pending.textLength - before;
        const std::size_t kept = added == 0 ? 0 : added - (separated ? 2 : 0);
        m_output.OnAppend(text, separated, kept, m_pending.full && !wasFull);
    }

    // The caption on a "[TIME " line starts after its first "]"; without one it is empty.
    Region TextAfterBracket(LinePiece& piece, std::size_t from) {
        // Usually the bracket closes the number right away.
        if (from < piece.size && piece.data[from] == ']') {
            return ContentFrom(piece, from + 1);
        }
        for (;;) {
            const char* const begin = piece.data + from;
            if (const void* bracket = std::memchr(begin, ']', piece.size - from)) {
                return ContentFrom(
                    piece,
                    static_cast<std::size_t>(static_cast<const char*>(bracket) - piece.data) + 1);
            }
            if (piece.last || !m_reader.NextPiece(piece)) {
                return Region{};
            }
            from = 0;
        }
    }

    // The content of the current line from `offset` in `piece` on, as far as a text can
    // need it. When it runs on past the piece, the rest is gathered from the next pieces.
    Region ContentFrom(const LinePiece& piece, std::size_t offset) {
        const char* const data = piece.data + offset;
        const std::size_t available = piece.size - offset;
        const std::size_t take = std::min(available, kRegionLimit);
        if (take == kRegionLimit || piece.last) {
            return Region{data, take, piece.last && available == take};
        }
        std::memcpy(m_scratch, data, take);
        std::size_t size = take;
        LinePiece next;
        while (m_reader.NextPiece(next)) {
            const std::size_t part = std::min(next.size, kRegionLimit - size);
            std::memcpy(m_scratch + size, next.data, part);
            size += part;
            if (part < next.size) {
                return Region{m_scratch, size, false};
            }
            if (next.last) {
                return Region{m_scratch, size, true};
            }
            if (size == kRegionLimit) {
                return Region{m_scratch, size, false};
            }
        }
        return Region{m_scratch, size, true};
    }

    LineReader m_reader;
    Output& m_output;
    PendingCue m_pending;
    // Counts the "[TIME " lines seen; 64 bits, so that no script is long enough to wrap it.
    std::uint64_t m_cueNumber = 0;
    // With room behind, as a text is copied from it in whole chunks.
    char m_scratch[kRegionLimit + kCopySlack] = {};
};

}  // namespace Quendle::detail
