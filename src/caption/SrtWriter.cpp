// SPDX-License-Identifier: MIT
#include "SrtWriter.h"

#include <cstring>

#include "CopyWithSlack.h"

namespace Quendle::detail {

namespace {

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

// Line ends: the echo's lines all end in CR LF; in the file the number and the timing line
// end in LF.
template <bool kEcho>
char* WriteHeadLineEnd(char* out) noexcept {
    if constexpr (kEcho) {
        std::memcpy(out, "\r\n", 2);
        return out + 2;
    } else {
        *out = '\n';
        return out + 1;
    }
}

char* WriteShortTime(char* out, const ShortTime& time) noexcept {
    std::memcpy(out, &time.hours.word, 8);
    out += time.hours.digits;
    std::memcpy(out, &time.clock, 8);
    std::memcpy(out + 8, &time.tail, 2);
    return out + kShortTimeClockSize;
}

template <bool kEcho>
char* WriteHead(char* out, const ShortHead& head) noexcept {
    std::memcpy(out, &head.number.word, 8);
    out = WriteHeadLineEnd<kEcho>(out + head.number.digits);
    out = WriteShortTime(out, head.start);
    std::memcpy(out, " --> ", 5);
    out = WriteShortTime(out + 5, head.end);
    return WriteHeadLineEnd<kEcho>(out);
}

template <bool kEcho>
char* WriteHead(char* out, const LongHead& head) noexcept {
    std::memcpy(out, head.number, kNumberField);
    out = WriteHeadLineEnd<kEcho>(out + head.numberSize);
    std::memcpy(out, head.timing, kTimingField);
    return WriteHeadLineEnd<kEcho>(out + head.timingSize);
}

// The text and its CR LF; in the file, the empty line that ends the block too.
template <bool kEcho>
char* WriteText(char* out, const CueTextView& text) noexcept {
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
    std::memcpy(out, "\r\n\r\n", 4);
    return out + (kEcho ? 2 : 4);
}

template <class Head>
bool WriteBoth(const Head& head, const CueTextView& text, BufferedWriter& srt,
               BufferedWriter& echo) {
    const std::size_t room = kCueHeadRoom + text.size;
    // The echo keeps going after standard output has failed; only the file decides the
    // result, so its writer's answer is the one returned.
    echo.Reserve(room);
    echo.Commit(WriteText<true>(WriteHead<true>(echo.Cursor(), head), text));
    if (!srt.Reserve(room)) {
        return false;
    }
    srt.Commit(WriteText<false>(WriteHead<false>(srt.Cursor(), head), text));
    return true;
}

}  // namespace

bool SrtWriter::FormatNumber(std::uint64_t number, ShortDecimal& text) const noexcept {
    // The next number differs from the last in its last digit, unless that digit is a 9.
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

bool SrtWriter::Write(std::uint64_t number, const _SRT& cue, std::size_t textLength) {
    return Write(number, cue.startTime, cue.endTime, CueTextView{cue.text, textLength});
}

bool SrtWriter::Write(std::uint64_t number, const PendingCue& cue) {
    if (cue.inScript) {
        return Write(
            number, cue.record.startTime, cue.record.endTime,
            CueTextView{cue.scriptText, cue.textLength, cue.separators, cue.separatorCount});
    }
    return Write(number, cue.record, cue.textLength);
}

bool SrtWriter::Write(std::uint64_t number, double start, double end, const CueTextView& text) {
    ShortHead head;  // NOLINT(cppcoreguidelines-pro-type-member-init): filled below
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
        return WriteBoth(head, text, m_srt, m_echo);
    }
    m_lastNumber = 0;
    m_lastEnd = std::numeric_limits<double>::quiet_NaN();
    LongHead longHead;  // NOLINT(cppcoreguidelines-pro-type-member-init): filled below
    longHead.numberSize = FormatDecimal(number, longHead.number);
    longHead.timingSize = FormatTimingLine(start, end, longHead.timing);
    return WriteBoth(longHead, text, m_srt, m_echo);
}

}  // namespace Quendle::detail
