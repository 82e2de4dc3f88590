// SPDX-License-Identifier: MIT
#pragma once

// Checks the shape of converter output, for the fuzz targets: an SRT file is the byte-order
// mark and then blocks
//     number LF, timing line LF, text CR LF, CR LF
// and the echo holds the same cues as lines ending in CR LF. A text never holds an LF.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace Quendle::fuzz {

struct ShapedCue {
    std::string number;
    std::string timing;
    std::string text;
};

// "H...H:MM:SS,mmm": two or more hour digits, minutes and seconds below 60.
inline bool IsTime(std::string_view t) {
    const std::size_t colon = t.find(':');
    if (colon == std::string_view::npos || colon < 2 || t.size() != colon + 10) {
        return false;
    }
    for (std::size_t i = 0; i < t.size(); ++i) {
        const char c = t[i];
        const std::size_t at = i < colon ? 0 : i - colon;  // 0 for hour digits
        const bool digit = c >= '0' && c <= '9';
        if (i < colon ? !digit : (at == 0 || at == 3) ? c != ':' : at == 6 ? c != ',' : !digit) {
            return false;
        }
    }
    return t[colon + 1] <= '5' && t[colon + 4] <= '5';
}

inline bool IsTimingLine(std::string_view line) {
    const std::size_t arrow = line.find(" --> ");
    return arrow != std::string_view::npos && IsTime(line.substr(0, arrow)) &&
           IsTime(line.substr(arrow + 5));
}

inline bool IsNumber(std::string_view n) {
    if (n.empty() || n.size() > 20 || n[0] == '0') {
        return false;
    }
    for (const char c : n) {
        if (c < '0' || c > '9') {
            return false;
        }
    }
    return true;
}

// Splits an SRT file into cues; false when it is not made of well-formed blocks.
inline bool ParseSrt(std::string_view srt, std::vector<ShapedCue>& cues) {
    if (srt.substr(0, 3) != "\xEF\xBB\xBF") {
        return false;
    }
    std::size_t at = 3;
    while (at < srt.size()) {
        const std::size_t numberEnd = srt.find('\n', at);
        if (numberEnd == std::string_view::npos) {
            return false;
        }
        const std::size_t timingEnd = srt.find('\n', numberEnd + 1);
        if (timingEnd == std::string_view::npos) {
            return false;
        }
        const std::size_t textEnd = srt.find('\n', timingEnd + 1);  // the LF after text CR
        if (textEnd == std::string_view::npos || srt[textEnd - 1] != '\r' ||
            srt.substr(textEnd + 1, 2) != "\r\n") {
            return false;
        }
        ShapedCue cue{std::string(srt.substr(at, numberEnd - at)),
                      std::string(srt.substr(numberEnd + 1, timingEnd - numberEnd - 1)),
                      std::string(srt.substr(timingEnd + 1, textEnd - 1 - timingEnd - 1))};
        if (!IsNumber(cue.number) || !IsTimingLine(cue.timing)) {
            return false;
        }
        cues.push_back(std::move(cue));
        at = textEnd + 3;
    }
    return true;
}

// The echo as the same cues: three lines each, every one ending in CR LF.
inline bool EchoMatches(std::string_view echo, const std::vector<ShapedCue>& cues) {
    std::string expected;
    for (const ShapedCue& cue : cues) {
        expected += cue.number + "\r\n" + cue.timing + "\r\n" + cue.text + "\r\n";
    }
    return echo == expected;
}

}  // namespace Quendle::fuzz
