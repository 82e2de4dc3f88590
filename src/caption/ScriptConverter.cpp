#include "ScriptConverter.h"

#include <algorithm>
#include <cstring>

#include "BufferedWriter.h"
#include "ScriptReader.h"
#include "SrtWriter.h"

namespace Quendle::detail {

namespace {

// The converter's side of the reading: every cue goes to the SRT file and to the echo.
class CueOutput : public ReadingObserver {
public:
    explicit CueOutput(CueWriter& cues) noexcept : m_cues(cues) {}
    bool OnCue(std::uint64_t number, const _SRT& cue, std::size_t textLength) {
        return m_cues.Write(number, cue, textLength);
    }

private:
    CueWriter& m_cues;
};

}  // namespace

bool ConvertScript(ByteSource& script, ByteSink& srt, ByteSink& echo,
                   const ConverterBuffers& buffers) {
    BufferedWriter srtWriter(srt, std::max(buffers.srtCapacity, kCueBlockCapacity));
    BufferedWriter echoWriter(echo, std::max(buffers.echoCapacity, kCueBlockCapacity));
    CueWriter cues(srtWriter, echoWriter);
    CueOutput output(cues);
    ScriptReader<CueOutput> reader(script, buffers.lineCapacity, output);

    bool written = srtWriter.Reserve(kByteOrderMarkSize);
    std::memcpy(srtWriter.Cursor(), kByteOrderMark, kByteOrderMarkSize);
    srtWriter.Commit(srtWriter.Cursor() + kByteOrderMarkSize);
    written = written && reader.Run();
    echoWriter.Flush();
    return srtWriter.Flush() && written && !reader.Failed();
}

}  // namespace Quendle::detail
