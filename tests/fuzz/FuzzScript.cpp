// SPDX-License-Identifier: MIT
// Fuzzes the script converter on arbitrary bytes: whatever the script, the output has the
// shape of an SRT file, its cues are numbered 1, 2, 3..., the echo holds the same cues, no
// text exceeds the capacity, the bytes do not depend on how the script is read, and they
// are the bytes of the plain reference converter.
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
