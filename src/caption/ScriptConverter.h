// SPDX-License-Identifier: MIT
#pragma once

#include <quendle/CQuendle.h>

#include "ByteStream.h"

namespace Quendle::detail {

/// Buffer sizes of one conversion; tests shrink them to reach the paths of long lines.
struct ConverterBuffers {
    std::size_t lineCapacity = std::size_t{1} << 20;
    std::size_t srtCapacity = std::size_t{1} << 20;
    std::size_t echoCapacity = std::size_t{64} << 10;
};

/// Converts a timed caption script into a subtitle file in one pass: reads `script` line by
/// line, writes the file's bytes to `srt` (an SRT file starting with the byte-order mark,
/// or what `form` asks for) and the echo of every cue to `echo`. Memory use is fixed by
/// `buffers`, whatever the script holds.
/// @return true when the script was read to its end and `srt` took every byte; a failure
///         of `echo` does not count.
/// @param report when not null, receives what the file does not hold.
/// @param form the format and line breaks; its `echo` is for the caller, who picks `echo`.
/// @param details when not null, receives what `report` does (it may be the same object)
///        and how many cues hold bytes that are not UTF-8, for which every cue's text is
///        judged.
bool ConvertScript(ByteSource& script, ByteSink& srt, ByteSink& echo,
                   const ConverterBuffers& buffers = {}, ConversionReport* report = nullptr,
                   const ConversionOptions& form = {}, ConversionDetails* details = nullptr);

}  // namespace Quendle::detail
