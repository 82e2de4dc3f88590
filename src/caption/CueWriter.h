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
    std::size_t at = 0;
    while (at < text.size) {
        bool separator = false;
        if (next < text.separatorCount && text.separators[next] == at) {
            separator = true;
            ++next;
        } else {
            separator = text.data[at] == '\\' && at + 1 < text.size && text.data[at + 1] == 'N';
        }
        if (!separator) {
            ++at;
            continue;
        }
        if (at > start) {
            line(text.data + start, at - start);
        }
        at += 2;
        start = at;
    }
    if (text.size > start) {
        line(text.data + start, text.size - start);
    }
}

namespace cue_writing {

// The cue's head, its number and timing line, is formatted once and written into both
// outputs. Common heads are held in registers and stored whole; the others are formatted
// into fixed-size fields (Slack.h), which are copied whole too: a copy of a size known when
// compiling is a few wide moves. The bytes written beyond a field's end are overwritten by
// what follows, and the room reserved covers them.

struct ShortHead {
    ShortDecimal number;
    ShortTime start;
    ShortTime end;
};

struct LongHead {
    char number[kNumberField];
    char timing[kTimingField];
    std::size_t numberSize;
    std::size_t timingSize;
};

// A layout's short piece of text: its size is known when compiling, so the copy is a
// store or two.
inline char* Put(char* out, std::string_view text) noexcept {
    std::memcpy(out, text.data(), text.size());
    return out + text.size();
}

// The echo's lines all end in CR LF; the file's head lines as the layout says.
template <class Layout, bool kEcho>
constexpr std::string_view kHeadEnd = kEcho ? std::string_view("\r\n") : Layout::kHeadLineEnd;

// A ShortTime holds a comma before its milliseconds; another mark is one exclusive or away.
template <class Layout>
char* WriteShortTime(char* out, const ShortTime& time) noexcept {
    constexpr std::uint64_t kMark =
        std::uint64_t{static_cast<unsigned char>(',' ^ Layout::kDecimalMark)} << 48;
    std::memcpy(out, &time.hours.word, 8);
    out += time.hours.digits;
    const std::uint64_t clock = time.clock ^ kMark;
    std::memcpy(out, &clock, 8);
    std::memcpy(out + 8, &time.tail, 2);
    return out + kShortTimeClockSize;
}

template <class Layout, bool kEcho>
char* WriteHead(char* out, const ShortHead& head) noexcept {
    if constexpr (Layout::kNumbered) {
        std::memcpy(out, &head.number.word, 8);
        out = Put(out + head.number.digits, kHeadEnd<Layout, kEcho>);
    }
    out = WriteShortTime<Layout>(out, head.start);
    std::memcpy(out, " --> ", 5);
    out = WriteShortTime<Layout>(out + 5, head.end);
    return Put(out, kHeadEnd<Layout, kEcho>);
}

template <class Layout, bool kEcho>
char* WriteHead(char* out, const LongHead& head) noexcept {
    if constexpr (Layout::kNumbered) {
        std::memcpy(out, head.number, kNumberField);
        out = Put(out + head.numberSize, kHeadEnd<Layout, kEcho>);
    }
    std::memcpy(out, head.timing, kTimingField);
    return Put(out + head.timingSize, kHeadEnd<Layout, kEcho>);
}

// The text as the cue holds it, its separators written as "\N"; then its line end, and in
// the file the block's end too.
template <class Layout, bool kEcho>
char* WriteTextAsWritten(char* out, const CueTextView& text) noexcept {
    static_assert(Layout::kLineBreak == "\\N", "separators are written in place, two bytes");
    CopyText(out, text.data, text.size);
    // Most texts have one to three lines: their one or two separators are stored without a
    // branch on the count, a missing one at the text's end, where the line end overwrites
    // it.
    const std::size_t count = text.separatorCount;
    const auto offset = [&](std::size_t i) noexcept {
        const std::size_t meant = std::size_t{0} - std::size_t{count > i};  // all ones or none
        return (text.separators[i] & meant) | (text.size & ~meant);
    };
    std::memcpy(out + offset(0), "\\N", 2);
    std::memcpy(out + offset(1), "\\N", 2);
    for (std::size_t i = 2; i < count; ++i) {
        std::memcpy(out + text.separators[i], "\\N", 2);
    }
    out += text.size;
    if constexpr (kEcho) {
        return Put(out, std::string_view("\r\n"));
    } else {
        out = Put(out, Layout::kTextEnd);
        return Put(out, Layout::kBlockEnd);
    }
}

// Plain text where markup could begin: the three characters as character references.
inline char* WriteEscaped(char* out, const char* data, std::size_t size) noexcept {
    for (std::size_t i = 0; i < size; ++i) {
        const char c = data[i];
        switch (c) {
            case '&':
                std::memcpy(out, "&amp;", 5);
                out += 5;
                break;
            case '<':
                std::memcpy(out, "&lt;", 4);
                out += 4;
                break;
            case '>':
                std::memcpy(out, "&gt;", 4);
                out += 4;
                break;
            default:
                *out++ = c;
        }
    }
    return out;
}

// Each caption line on a line of its own; then the text's end, and in the file the block's.
template <class Layout, bool kEcho>
char* WriteTextAsLines(char* out, const CueTextView& text) noexcept {
    constexpr std::string_view kBreak = kEcho ? std::string_view("\r\n") : Layout::kLineBreak;
    bool first = true;
    ForEachWrittenLine(text, [&](const char* data, std::size_t size) {
        if (!first) {
            out = Put(out, kBreak);
        }
        first = false;
        if constexpr (Layout::kEscapeMarkup) {
            out = WriteEscaped(out, data, size);
        } else {
            std::memcpy(out, data, size);
            out += size;
        }
    });
    if constexpr (kEcho) {
        return Put(out, std::string_view("\r\n"));
    } else {
        if (!first || Layout::kEmptyTextLine) {
            out = Put(out, Layout::kTextEnd);
        }
        return Put(out, Layout::kBlockEnd);
    }
}

template <class Layout, bool kEcho, class Head>
char* WriteCue(char* out, const Head& head, const CueTextView& text) noexcept {
    out = WriteHead<Layout, kEcho>(out, head);
    if constexpr (Layout::kSeparatorsAsWritten) {
        return WriteTextAsWritten<Layout, kEcho>(out, text);
    } else {
        return WriteTextAsLines<Layout, kEcho>(out, text);
    }
}

template <class Layout, class Head>
bool WriteBoth(const Head& head, const CueTextView& text, BufferedWriter& file,
               BufferedWriter& echo) {
    const std::size_t room = kCueHeadRoom + kTextGrowth<Layout> * text.size;
    // The echo keeps going after standard output has failed; only the file decides the
    // result, so its writer's answer is the one returned.
    echo.Reserve(room);
    echo.Commit(WriteCue<Layout, true>(echo.Cursor(), head, text));
    if (!file.Reserve(room)) {
        return false;
    }
    file.Commit(WriteCue<Layout, false>(file.Cursor(), head, text));
    return true;
}

}  // namespace cue_writing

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
    bool Write(std::uint64_t number, double start, double end, const CueTextView& text) {
        cue_writing::ShortHead head{};
        bool isShort = FormatNumber(number, head.number);
        if (isShort && start == m_lastEnd) {
            head.start = m_lastEndText;
        } else {
            isShort = isShort && FormatShortTime(start, head.start);
        }
        isShort = isShort && FormatShortTime(end, head.end);
        if (isShort) {
            m_lastNumber = number;
            m_lastNumberText = head.number;
            m_lastEnd = end;
            m_lastEndText = head.end;
            return cue_writing::WriteBoth<Layout>(head, text, m_file, m_echo);
        }
        m_lastNumber = 0;
        m_lastEnd = std::numeric_limits<double>::quiet_NaN();
        cue_writing::LongHead longHead;  // NOLINT(cppcoreguidelines-pro-type-member-init)
        longHead.numberSize = FormatDecimal(number, longHead.number);
        longHead.timingSize = FormatTimingLine(start, end, longHead.timing);
        if constexpr (Layout::kDecimalMark != ',') {
            // The line's only commas are the two before the milliseconds.
            for (std::size_t i = 0; i < longHead.timingSize; ++i) {
                if (longHead.timing[i] == ',') {
                    longHead.timing[i] = Layout::kDecimalMark;
                }
            }
        }
        return cue_writing::WriteBoth<Layout>(longHead, text, m_file, m_echo);
    }

    // The short form of `number`, from the last one's where it can: the next number differs
    // from the last in its last digit, unless that digit is a 9.
    bool FormatNumber(std::uint64_t number, ShortDecimal& text) const noexcept {
        if (number == m_lastNumber + 1 && m_lastNumber != 0) {
            const unsigned lastDigitShift = 8 * static_cast<unsigned>(m_lastNumberText.digits - 1);
            if (((m_lastNumberText.word >> lastDigitShift) & 0xFFU) != '9') {
                text = {m_lastNumberText.word + (std::uint64_t{1} << lastDigitShift),
                        m_lastNumberText.digits};
                return true;
            }
        }
        return FormatShortDecimal(number, text);
    }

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

}  // namespace Quendle::detail
