#include "SrtWriter.h"

#include "TimeFormat.h"

namespace Quendle::detail {

bool WriteCue(std::uint64_t number, const _SRT& cue, std::size_t textLength,
              BufferedWriter& srt, BufferedWriter& echo) {
    char numberText[20];
    const std::size_t numberSize = FormatDecimal(number, numberText);
    char timing[kTimingLineCapacity];
    const std::size_t timingSize =
        FormatTimingLine(BreakDownTime(cue.startTime), BreakDownTime(cue.endTime), timing);

    // The echo keeps going after standard output has failed; only the file decides the
    // result, so its writer's answer is the one returned.
    echo.Reserve(numberSize + timingSize + textLength + 6);
    echo.Append(numberText, numberSize);
    echo.Append("\r\n", 2);
    echo.Append(timing, timingSize);
    echo.Append("\r\n", 2);
    echo.Append(cue.text, textLength);
    echo.Append("\r\n", 2);

    if (!srt.Reserve(numberSize + timingSize + textLength + 6)) {
        return false;
    }
    srt.Append(numberText, numberSize);
    srt.Append("\n", 1);
    srt.Append(timing, timingSize);
    srt.Append("\n", 1);
    srt.Append(cue.text, textLength);
    srt.Append("\r\n\r\n", 4);
    return true;
}

}  // namespace Quendle::detail
