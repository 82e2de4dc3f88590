#pragma once

#include <cstddef>
#include <cstdint>

#include "BufferedWriter.h"
#include "Cue.h"
#include "TimeFormat.h"

namespace Quendle::detail {

/// The UTF-8 byte-order mark that opens every SRT file, and that a script may start with.
inline constexpr char kByteOrderMark[] = "\xEF\xBB\xBF";
inline constexpr std::size_t kByteOrderMarkSize = 3;

/// The most room that writing one cue reserves, in the file or in the echo: the block and
/// some slack for copying in fixed-size fields.
inline constexpr std::size_t kCueBlockCapacity = 20 + kTimingLineCapacity + kTextCapacity + 8 + 160;

/// Writes one finished cue: first its echo, three lines ending in CR LF
///     number, timing line, text
/// then its block in the SRT file
///     number LF, timing line LF, text CR LF, CR LF
/// Each goes to its writer as one piece.
/// @return false when the SRT writer has failed.
bool WriteCue(std::uint64_t number, const _SRT& cue, std::size_t textLength, BufferedWriter& srt,
              BufferedWriter& echo);

}  // namespace Quendle::detail
