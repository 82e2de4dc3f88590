// SPDX-License-Identifier: MIT
// Fuzzes the script converter on arbitrary bytes: whatever the script, the output has the
// shape of an SRT file, its cues are numbered 1, 2, 3..., the echo holds the same cues, no
// text exceeds the capacity, the bytes do not depend on how the script is read, and they
// are the bytes of the plain reference converter. The other forms hold the same cues: the
// SRT with SRT line breaks and the WebVTT file are what the SRT's cues give when their
// \N separators become line breaks (empty lines left out) and, for WebVTT, the times take
// a point and &, < and > their character references.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "Invariant.h"
#include "SrtShape.h"
#include "TestSupport.h"
#include "caption/Cue.h"
#include "caption/LineReader.h"
#include "caption/ReferenceConverter.h"
#include "caption/ScriptConverter.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace Quendle;
    using fuzz::Fail;
    const std::string_view script(reinterpret_cast<const char*>(data), size);

    test::MemorySource source(script);
    test::StringSink srt;
    test::StringSink echo;
    if (!detail::ConvertScript(source, srt, echo)) {
        Fail("conversion from memory failed");
    }

    const test::ReferenceOutput reference = test::ReferenceConvert(script);
    if (srt.Text() != reference.srt || echo.Text() != reference.echo) {
        Fail("the converter and the reference converter disagree");
    }

    std::vector<fuzz::ShapedCue> cues;
    if (!fuzz::ParseSrt(srt.Text(), cues)) {
        Fail("the SRT is not a sequence of well-formed blocks");
    }
    for (std::size_t i = 0; i < cues.size(); ++i) {
        if (cues[i].number != std::to_string(i + 1)) {
            Fail("cue numbers do not run 1, 2, 3");
        }
        if (cues[i].text.size() > detail::kTextCapacity) {
            Fail("a text is longer than its capacity");
        }
    }
    if (!fuzz::EchoMatches(echo.Text(), cues)) {
        Fail("the echo does not hold the same cues");
    }

    std::string lines = "\xEF\xBB\xBF";
    std::string vtt = "WEBVTT\n\n";
    for (const fuzz::ShapedCue& cue : cues) {
        std::vector<std::string> parts;
        std::size_t start = 0;
        for (std::size_t at = cue.text.find("\\N"); at != std::string::npos;
             at = cue.text.find("\\N", start)) {
            parts.push_back(cue.text.substr(start, at - start));
            start = at + 2;
        }
        parts.push_back(cue.text.substr(start));
        std::string srtText;
        std::string vttText;
        for (const std::string& part : parts) {
            if (part.empty()) {
                continue;
            }
            srtText += srtText.empty() ? "" : "\r\n";
            srtText += part;
            for (const char c : part) {
                vttText += c == '&'   ? "&amp;"
                           : c == '<' ? "&lt;"
                           : c == '>' ? "&gt;"
                                      : std::string(1, c);
            }
            vttText += "\n";
        }
        std::string timing = cue.timing;
        for (char& c : timing) {
            c = c == ',' ? '.' : c;
        }
        lines.append(cue.number).append("\n").append(cue.timing).append("\n");
        lines.append(srtText).append("\r\n\r\n");
        vtt.append(cue.number).append("\n").append(timing).append("\n");
        vtt.append(vttText).append("\n");
    }
    ConversionOptions form;
    form.lineBreaks = LineBreaks::Srt;
    test::MemorySource forLines(script);
    test::StringSink linesOut;
    test::StringSink linesEcho;
    detail::ConvertScript(forLines, linesOut, linesEcho, {}, nullptr, form);
    if (linesOut.Text() != lines) {
        Fail("the SRT with line breaks does not hold the SRT's cues");
    }
    form.format = CueFormat::WebVtt;
    test::MemorySource forVtt(script, size == 0 ? 1 : 1 + data[0] % 5);
    test::StringSink vttOut;
    test::StringSink vttEcho;
    detail::ConvertScript(forVtt, vttOut, vttEcho, {detail::LineReader::kMinimumCapacity, 1, 1},
                          nullptr, form);
    if (vttOut.Text() != vtt) {
        Fail("the WebVTT file does not hold the SRT's cues");
    }

    // Again, read in small pieces through the smallest buffers: the same bytes.
    const std::size_t chunk = size == 0 ? 1 : 1 + data[0] % 7;
    test::MemorySource again(script, chunk);
    test::StringSink srtAgain;
    test::StringSink echoAgain;
    detail::ConvertScript(again, srtAgain, echoAgain, {detail::LineReader::kMinimumCapacity, 1, 1});
    if (srtAgain.Text() != srt.Text() || echoAgain.Text() != echo.Text()) {
        Fail("converting the same script twice gave other bytes");
    }
    return 0;
}
