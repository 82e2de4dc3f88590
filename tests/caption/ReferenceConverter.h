// SPDX-License-Identifier: MIT
#pragma once

// A second converter, for the tests only: the script whole in memory, split into whole
// lines, read with the general number scanner and written with the general formatters; no
// buffers, masks, word tricks or chunked copies. It is what the real converter must agree
// with byte for byte, so that a fault in a fast path all buffer settings share shows.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "caption/Markers.h"
#include "caption/TimeFormat.h"

namespace Quendle::test {

struct ReferenceOutput {
    std::string srt;
    std::string echo;
};

namespace reference {

inline constexpr std::size_t kTextCapacity = 1023;

inline bool IsContinuation(unsigned char byte) {
    return (byte & 0xC0U) == 0x80U;
}

// How many bytes of `line` fit into `room` without splitting a UTF-8 character: when the
// first byte left out continues a character that starts within the three bytes before it,
// that whole character is left out.
inline std::size_t FittingBytes(std::string_view line, std::size_t room) {
    if (room >= line.size() || !IsContinuation(static_cast<unsigned char>(line[room]))) {
        return room;
    }
    for (std::size_t back = 1; back <= 3 && back <= room; ++back) {
        const auto byte = static_cast<unsigned char>(line[room - back]);
        if (IsContinuation(byte)) {
            continue;
        }
        const std::size_t length = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC0 ? 2 : 1;
        return length > back ? room - back : room;
    }
    return room;
}

struct Cue {
    double start = 0.0;
    double end = 0.0;
    std::string text;
    bool full = false;  // something was left out: nothing more is added

    void Append(std::string_view line, bool separated) {
        const std::string_view separator = separated ? "\\N" : "";
        if (full || (line.empty() && !separated)) {
            return;
        }
        if (text.size() + separator.size() + line.size() <= kTextCapacity) {
            text.append(separator).append(line);
            return;
        }
        full = true;
        const std::size_t room = kTextCapacity - text.size();
        const std::size_t kept =
            room > separator.size() ? FittingBytes(line, room - separator.size()) : 0;
        if (kept != 0) {
            text.append(separator).append(line.substr(0, kept));
        }
    }
};

inline double NumberAfterKeyword(std::string_view content) {
    detail::NumberScanner scanner;
    scanner.Feed(content.data() + 5, content.size() - 5);
    return scanner.Value();
}

inline void Write(ReferenceOutput& out, std::uint64_t number, const Cue& cue) {
    char timing[detail::kTimingLineCapacity];
    const std::string line(timing, detail::FormatTimingLine(cue.start, cue.end, timing));
    const std::string digits = std::to_string(number);
    out.echo += digits + "\r\n" + line + "\r\n" + cue.text + "\r\n";
    out.srt += digits + "\n" + line + "\n" + cue.text + "\r\n\r\n";
}

}  // namespace reference

/// Converts `script` as Conv does, into the SRT bytes and the echo.
inline ReferenceOutput ReferenceConvert(std::string_view script) {
    ReferenceOutput out;
    out.srt = "\xEF\xBB\xBF";
    if (script.substr(0, 3) == "\xEF\xBB\xBF") {
        script.remove_prefix(3);
    }
    reference::Cue pending;
    std::uint64_t timeLines = 0;
    while (!script.empty()) {
        const std::size_t lineFeed = script.find('\n');
        std::string_view line = script.substr(0, lineFeed);
        script.remove_prefix(lineFeed == std::string_view::npos ? script.size() : lineFeed + 1);

        // A line's content ends at its first NUL; a CR that ends the content goes with it.
        std::string_view content = line.substr(0, line.find('\0'));
        const std::string_view classified = content;
        if (!content.empty() && content.back() == '\r') {
            content.remove_suffix(1);
        }

        if (classified.substr(0, 6) == "[TIME ") {
            const double start = reference::NumberAfterKeyword(classified);
            if (timeLines > 0) {
                if (pending.end == 0.0) {
                    pending.end = start;
                }
                reference::Write(out, timeLines, pending);
            }
            ++timeLines;
            pending = reference::Cue{};
            pending.start = start;
            const std::size_t bracket = content.find(']');
            std::string_view text =
                bracket == std::string_view::npos ? "" : content.substr(bracket + 1);
            if (text.substr(0, 2) == "\\N") {
                text.remove_prefix(2);
            }
            pending.Append(text, false);
        } else if (classified.substr(0, 6) == "[WAIT ") {
            const double wait = reference::NumberAfterKeyword(classified) * 1000.0;
            pending.end = (pending.end == 0.0 ? pending.start : pending.end) + wait;
        } else if (!classified.empty() && classified[0] != '\r') {
            pending.Append(content, true);
        }
    }
    return out;
}

}  // namespace Quendle::test
