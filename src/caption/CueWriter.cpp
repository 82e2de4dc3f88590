// SPDX-License-Identifier: MIT
#include "CueWriter.h"

#include <bit>
#include <cstdint>
#include <cstring>

#include "FastPaths.h"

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

// A layout's short piece of text: its size is known when compiling, so the copy is a
// store or two.
char* Put(char* out, std::string_view text) noexcept {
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

// The first of "&", "<" and ">" in [data, end), or `end`: 16 bytes at a time with the
// processor's vector compares, else eight in a word (a byte is one of them where its
// exclusive or with it is zero; the usual test for a zero byte in a word flags it, and
// may flag bytes after it, which the byte loop never reaches). The last bytes one at a
// time: nothing past `end` is read.
const char* FirstMarkup(const char* data, const char* end) noexcept {
#if defined(QUENDLE_HAVE_SSE2)
    const __m128i amp = _mm_set1_epi8('&');
    const __m128i less = _mm_set1_epi8('<');
    const __m128i greater = _mm_set1_epi8('>');
    while (end - data >= 16) {
        const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data));  // NOLINT
        const __m128i found =
            _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(chunk, amp), _mm_cmpeq_epi8(chunk, less)),
                         _mm_cmpeq_epi8(chunk, greater));
        if (const auto bits = static_cast<std::uint32_t>(_mm_movemask_epi8(found))) {
            return data + std::countr_zero(bits);
        }
        data += 16;
    }
#else
    constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
    constexpr std::uint64_t kTops = 0x8080808080808080ULL;
    const auto hasZeroByte = [](std::uint64_t word) noexcept {
        return (word - kOnes) & ~word & kTops;
    };
    while (end - data >= 8) {
        std::uint64_t word = 0;
        std::memcpy(&word, data, 8);
        if ((hasZeroByte(word ^ (kOnes * '&')) | hasZeroByte(word ^ (kOnes * '<')) |
             hasZeroByte(word ^ (kOnes * '>'))) != 0) {
            break;
        }
        data += 8;
    }
#endif
    while (data != end && *data != '&' && *data != '<' && *data != '>') {
        ++data;
    }
    return data;
}

char* WriteEscaped(char* out, const char* data, std::size_t size) noexcept {
    const char* const end = data + size;
    while (data != end) {
        const char* const markup = FirstMarkup(data, end);
        const auto length = static_cast<std::size_t>(markup - data);
        std::memcpy(out, data, length);
        out += length;
        if (markup == end) {
            break;
        }
        const std::string_view reference = *markup == '&'   ? std::string_view("&amp;")
                                           : *markup == '<' ? std::string_view("&lt;")
                                                            : std::string_view("&gt;");
        out = Put(out, reference);
        data = markup + 1;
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

}  // namespace

// The short head's fields are each set before they are used, on the one path that uses
// them; clearing them first would cost every cue stores it never needs, and GCC's
// flow analysis does not see it through the formatters' early returns.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

template <class Layout>
bool CueWriter<Layout>::Write(std::uint64_t number, double start, double end,
                              const CueTextView& text) {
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
        return WriteBoth<Layout>(head, text, m_file, m_echo);
    }
    m_lastNumber = 0;
    m_lastEnd = std::numeric_limits<double>::quiet_NaN();
    LongHead longHead;  // NOLINT(cppcoreguidelines-pro-type-member-init)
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
    return WriteBoth<Layout>(longHead, text, m_file, m_echo);
}

// The next number differs from the last in its last digit, unless that digit is a 9.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

template <class Layout>
bool CueWriter<Layout>::FormatNumber(std::uint64_t number, ShortDecimal& text) const noexcept {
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

template class CueWriter<SrtLayout>;
template class CueWriter<SrtLinesLayout>;
template class CueWriter<WebVttLayout>;

}  // namespace Quendle::detail
