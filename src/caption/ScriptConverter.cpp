#include "ScriptConverter.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "BufferedWriter.h"
#include "CueText.h"
#include "LineReader.h"
#include "Markers.h"
#include "SrtWriter.h"

namespace Quendle::detail {

namespace {

// The most bytes of a line that a cue's text can need: the two characters of a leading
// "\N" that is skipped, a full text, and the byte after it, which tells whether the text
// would cut a UTF-8 character in two.
constexpr std::size_t kRegionLimit = 2 + kTextCapacity + 1;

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

class Converter {
public:
    Converter(ByteSource& script, ByteSink& srt, ByteSink& echo, const ConverterBuffers& buffers)
        : m_reader(script, buffers.lineCapacity),
          m_srt(srt, std::max(buffers.srtCapacity, kCueBlockCapacity)),
          m_echo(echo, std::max(buffers.echoCapacity, kCueBlockCapacity)),
          m_cues(m_srt, m_echo) {}

    bool Run() {
        bool written = m_srt.Reserve(kByteOrderMarkSize);
        std::memcpy(m_srt.Cursor(), kByteOrderMark, kByteOrderMarkSize);
        m_srt.Commit(m_srt.Cursor() + kByteOrderMarkSize);
        m_reader.SkipPrefix({kByteOrderMark, kByteOrderMarkSize});
        m_pending.Clear();

        LinePiece head;
        while (written && m_reader.NextLine(head)) {
            switch (ClassifyLine(head.data, head.size)) {
                case LineKind::Time:
                    written = HandleTime(head);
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
        m_echo.Flush();
        return m_srt.Flush() && written && !m_reader.Failed();
    }

private:
    // Reads the number after a marker's keyword, from wherever `piece` and `offset` stand;
    // leaves them where the number has ended, which may be pieces later.
    double ReadMarkerNumber(LinePiece& piece, std::size_t& offset) {
        double value = 0.0;
        const char* stop = nullptr;
        if (ReadSimpleNumber(piece.data + offset, piece.data + piece.size, value, stop)) {
            offset = static_cast<std::size_t>(stop - piece.data);
            return value;
        }
        return ReadAnyNumber(piece, offset);
    }

    double ReadAnyNumber(LinePiece& piece, std::size_t& offset) {
        NumberScanner scanner;
        offset += scanner.Feed(piece.data + offset, piece.size - offset);
        while (!scanner.Done() && !piece.last && m_reader.NextPiece(piece)) {
            offset = scanner.Feed(piece.data, piece.size);
        }
        return scanner.Value();
    }

    // A "[TIME " line finishes the pending cue and opens the next one. The cue opened by the
    // first such line holds whatever came before it, and is never written.
    // Handlers of marker lines move `piece` on as they read; it holds the line's first
    // piece, and stays at the piece where they stopped.
    bool HandleTime(LinePiece& piece) {
        std::size_t offset = kMarkerKeywordSize;
        const double startTime = ReadMarkerNumber(piece, offset);
        if (m_cueNumber > 0) {
            // Without a "[WAIT " line a cue lasts until the next one begins.
            if (m_pending.record.endTime == 0.0) {
                m_pending.record.endTime = startTime;
            }
            if (!m_cues.Write(m_cueNumber, m_pending.record, m_pending.textLength)) {
                return false;
            }
        }
        ++m_cueNumber;
        m_pending.Clear();
        m_pending.record.startTime = startTime;

        // The number holds no "]", so the search goes on where it ended.
        Region first = TextAfterBracket(piece, offset);
        first.DropLineEndCr();
        if (first.size >= 2 && first.data[0] == '\\' && first.data[1] == 'N') {
            first.data += 2;
            first.size -= 2;
        }
        m_pending.AppendText(first.data, first.size, false);
        return true;
    }

    // Several "[WAIT " lines add up, all counted from the cue's start.
    void HandleWait(LinePiece& piece) {
        std::size_t offset = kMarkerKeywordSize;
        const double waitMilliseconds = ReadMarkerNumber(piece, offset) * 1000.0;
        _SRT& cue = m_pending.record;
        cue.endTime = (cue.endTime == 0.0 ? cue.startTime : cue.endTime) + waitMilliseconds;
    }

    void HandleText(const LinePiece& head) {
        Region line = ContentFrom(head, 0);
        line.DropLineEndCr();
        m_pending.AppendText(line.data, line.size, true);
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
    BufferedWriter m_srt;
    BufferedWriter m_echo;
    CueWriter m_cues;
    PendingCue m_pending;
    // Counts the "[TIME " lines seen; 64 bits, so that no script is long enough to wrap it.
    std::uint64_t m_cueNumber = 0;
    // With room behind, as a text is copied from it in whole chunks.
    char m_scratch[kRegionLimit + kCopySlack] = {};
};

}  // namespace

bool ConvertScript(ByteSource& script, ByteSink& srt, ByteSink& echo,
                   const ConverterBuffers& buffers) {
    Converter converter(script, srt, echo, buffers);
    return converter.Run();
}

}  // namespace Quendle::detail
