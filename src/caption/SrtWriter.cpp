#include "SrtWriter.h"

#include <cstring>

namespace Quendle::detail {

namespace {

// The number and the timing line are formatted once, into fixed-size fields, and copied
// into both outputs whole: a copy of a size known when compiling is a few wide moves,
// cheaper than formatting twice or copying by length. The bytes copied beyond a field's
// end are overwritten by what follows, and the room reserved covers them.
constexpr std::size_t kNumberField = 24;
constexpr std::size_t kTimingField = 80;
static_assert(kTimingField >= kTimingLineCapacity);
constexpr std::size_t kSlack = kNumberField + kTimingField;
// The most room WriteCue reserves: 20 number digits, the longest timing line, a full text,
// the line ends, and the slack.
static_assert(20 + kTimingLineCapacity + kTextCapacity + 6 + kSlack <= kCueBlockCapacity);

struct FormattedHead {
    char number[kNumberField];
    char timing[kTimingField];
    std::size_t numberSize;
    std::size_t timingSize;
};

char* WriteLines(char* out, const FormattedHead& head, const _SRT& cue, std::size_t textLength,
                 const char* lineEnd, std::size_t lineEndSize) noexcept {
    std::memcpy(out, head.number, kNumberField);
    out += head.numberSize;
    std::memcpy(out, lineEnd, lineEndSize);
    out += lineEndSize;
    std::memcpy(out, head.timing, kTimingField);
    out += head.timingSize;
    std::memcpy(out, lineEnd, lineEndSize);
    out += lineEndSize;
    std::memcpy(out, cue.text, textLength);
    out += textLength;
    std::memcpy(out, "\r\n", 2);
    return out + 2;
}

}  // namespace

bool WriteCue(std::uint64_t number, const _SRT& cue, std::size_t textLength, BufferedWriter& srt,
              BufferedWriter& echo) {
    FormattedHead head;  // NOLINT(cppcoreguidelines-pro-type-member-init): filled below
    head.numberSize = FormatDecimal(number, head.number);
    head.timingSize =
        FormatTimingLine(BreakDownTime(cue.startTime), BreakDownTime(cue.endTime), head.timing);
    const std::size_t room = head.numberSize + head.timingSize + textLength + 6 + kSlack;

    // The echo keeps going after standard output has failed; only the file decides the
    // result, so its writer's answer is the one returned.
    echo.Reserve(room);
    echo.Commit(WriteLines(echo.Cursor(), head, cue, textLength, "\r\n", 2));

    if (!srt.Reserve(room)) {
        return false;
    }
    char* const out = WriteLines(srt.Cursor(), head, cue, textLength, "\n", 1);
    std::memcpy(out, "\r\n", 2);
    srt.Commit(out + 2);
    return true;
}

}  // namespace Quendle::detail
