// SPDX-License-Identifier: MIT
#include "ScriptConverter.h"

#include <algorithm>
#include <cstring>

#include "BufferedWriter.h"
#include "CueWriter.h"
#include "ScriptReader.h"
#include "SrtLayout.h"
#include "Utf8.h"
#include "WebVttLayout.h"

namespace Quendle::detail {

namespace {

// The converter's side of the reading: every cue goes to the SRT file and to the echo, and
// what the file will not hold is counted, a few instructions a line.
template <class Writer>
class CueOutput : public ReadingObserver {
public:
    CueOutput(Writer& cues, bool judgeUtf8) noexcept : m_cues(cues), m_judgeUtf8(judgeUtf8) {}

    // Makes ScriptReader hand over cues through OnPendingCue instead of OnCue, with text that may
    // still lie in the line reader's buffer, so it must be used before that call returns.
    static constexpr bool kTextFromScript = true;
    bool OnPendingCue(std::uint64_t number, const PendingCue& cue) {
        if (!m_cues.Write(number, cue)) {
            return false;
        }
        ++m_report.cues;
        if (m_judgeUtf8 && !IsUtf8(cue)) {
            if (m_nonUtf8Cues++ == 0) {
                m_firstNonUtf8Line = m_cueLine;
            }
        }
        return true;
    }
    void OnLine(const LinePiece& head, LineKind kind) {
        ++m_line;
        const bool content = kind == LineKind::Text || kind == LineKind::Wait;
        // Lines count from 1, so a zero m_cueLine means that no "[TIME " line has opened a cue
        // yet.
        if (content && m_cueLine == 0) {
            Count(m_report.linesBeforeFirstCue, m_report.firstLineBeforeFirstCue);
        }
        m_linesInCue = m_linesInCue || content;
        if (head.cutAtNul) {
            Count(m_report.nulLines, m_report.firstNulLine);
        }
    }
    void OnCueOpened(std::uint64_t) {
        m_cueLine = m_line;
        m_linesInCue = false;
    }
    void OnAppend(const Region&, bool, std::size_t, bool dropped) {
        // The reader sets this only on the append that fills the text, so further lines of a full
        // cue are not counted again.
        if (dropped) {
            Count(m_report.truncatedCues, m_report.firstTruncatedLine);
        }
    }
    void OnEnd(const PendingCue& pending) {
        // Only a following "[TIME " line gets a cue written, so the one pending here is lost. It
        // is reported if it has text or was followed by a text or wait line; a bare closing "[TIME
        // " line is not.
        if (m_cueLine != 0 && (pending.textLength != 0 || m_linesInCue)) {
            m_report.lastCueLine = m_cueLine;
        }
    }

    [[nodiscard]] const ConversionReport& Report() const noexcept { return m_report; }
    [[nodiscard]] std::uint64_t NonUtf8Cues() const noexcept { return m_nonUtf8Cues; }
    [[nodiscard]] std::uint64_t FirstNonUtf8Line() const noexcept { return m_firstNonUtf8Line; }

private:
    // The text as the cue holds it, in the record or in the script's buffer (where CR LF
    // stands for each separator: ASCII either way).
    static bool IsUtf8(const PendingCue& cue) noexcept {
        const char* const text = cue.inScript ? cue.scriptText : cue.record.text;
        const std::size_t size = cue.textLength;
        if (SkipWellFormed(text, 0, size) == size) {
            return true;
        }
        // A stop short of the end is not yet a verdict: the validator judges the whole text again,
        // and one ending inside a character fails too.
        Utf8Validator validator;
        return validator.Feed(text, size) == Utf8Validator::kValid && !validator.Unfinished();
    }

    void Count(std::uint64_t& count, std::uint64_t& first) const noexcept {
        if (count++ == 0) {
            first = m_line;
        }
    }

    Writer& m_cues;
    bool m_judgeUtf8;
    ConversionReport m_report;
    std::uint64_t m_nonUtf8Cues = 0;
    std::uint64_t m_firstNonUtf8Line = 0;
    std::uint64_t m_line = 0;
    std::uint64_t m_cueLine = 0;  // of the pending cue's "[TIME " line
    bool m_linesInCue = false;
};

template <class Layout>
bool ConvertInLayout(ByteSource& script, ByteSink& file, ByteSink& echo,
                     const ConverterBuffers& buffers, ConversionReport* report,
                     ConversionDetails* details) {
    constexpr std::size_t kLeast = kLayoutBlockCapacity<Layout>;
    BufferedWriter fileWriter(file, std::max(buffers.srtCapacity, kLeast));
    BufferedWriter echoWriter(echo, std::max(buffers.echoCapacity, kLeast));
    CueWriter<Layout> cues(fileWriter, echoWriter);
    CueOutput<CueWriter<Layout>> output(cues, details != nullptr);
    ScriptReader<CueOutput<CueWriter<Layout>>> reader(script, buffers.lineCapacity, output);

    bool written = cues.Start();
    // A failed start skips the reading, and the reports below are filled in all the same.
    written = written && reader.Run();
    echoWriter.Flush();
    if (report != nullptr) {
        *report = output.Report();
    }
    if (details != nullptr) {
        // Assigns only the base part, so the UTF-8 fields are set separately.
        static_cast<ConversionReport&>(*details) = output.Report();
        details->nonUtf8Cues = output.NonUtf8Cues();
        details->firstNonUtf8Line = output.FirstNonUtf8Line();
    }
    // The flush comes first so that short-circuiting cannot skip it: cues buffered before a
    // failure still reach the file.
    return fileWriter.Flush() && written && !reader.Failed();
}

}  // namespace

bool ConvertScript(ByteSource& script, ByteSink& srt, ByteSink& echo,
                   const ConverterBuffers& buffers, ConversionReport* report,
                   const ConversionOptions& form, ConversionDetails* details) {
    switch (form.format) {
        case CueFormat::WebVtt:
            return ConvertInLayout<WebVttLayout>(script, srt, echo, buffers, report, details);
        case CueFormat::Srt:
            break;
    }
    // Line breaks are chosen for SRT only; WebVTT has returned above without looking at them.
    return form.lineBreaks == LineBreaks::Srt
               ? ConvertInLayout<SrtLinesLayout>(script, srt, echo, buffers, report, details)
               : ConvertInLayout<SrtLayout>(script, srt, echo, buffers, report, details);
}

}  // namespace Quendle::detail
