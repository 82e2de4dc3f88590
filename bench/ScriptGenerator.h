// SPDX-License-Identifier: MIT
// Realistic timed caption scripts for the benchmarks: UTF-8 with the byte-order mark,
// CR LF line ends, cues of one to three lines of Japanese or English text, about 60% of
// them with a "[WAIT " line, and now and then an empty line. The same size always gives
// the same script.
#pragma once

#include <cstdint>
#include <string>

namespace Quendle::bench {

class ScriptGenerator {
public:
    /// Appends the next cue's lines to `out`.
    void AppendCue(std::string& out) {
        out += "[TIME " + std::to_string(m_time) + "]" + Line() + "\r\n";
        for (std::uint64_t extra = Next() % 3; extra > 0; --extra) {
            out += Line();
            out += "\r\n";
        }
        if (Next() % 10 < 6) {
            out += "[WAIT " + std::to_string(1 + Next() % 4) + "." + std::to_string(Next() % 10) +
                   "sec]\r\n";
        }
        if (Next() % 20 == 0) {
            out += "\r\n";
        }
        m_time += 1500 + Next() % 4000;
    }

    /// Appends the last "[TIME " line, which ends the last cue.
    void AppendEnd(std::string& out) const { out += "[TIME " + std::to_string(m_time) + "]\r\n"; }

    static constexpr const char* kByteOrderMark = "\xEF\xBB\xBF";

private:
    // A small, fixed generator (xorshift).
    std::uint64_t Next() {
        m_state ^= m_state << 13;
        m_state ^= m_state >> 7;
        m_state ^= m_state << 17;
        return m_state;
    }

    const char* Line() {
        static const char* const kLines[] = {
            "夜の駅、最終電車が出たあと。",
            "Excuse me — is this the last train?",
            "いいえ、もう出ました。",
            "(announcement) 本日の運転はすべて終了しました。",
            "Service has ended for today.",
            "じゃあ、歩いて帰るしかないね。",
            "It's only six kilometres.",
            "Only?",
            "♪ 夜明けまで歩こう ♪",
            "I told you we should have left earlier.",
            "コンビニで何か買っていこうか。",
            "Do you still have the map?",
            "地図なんていらないよ、線路に沿って歩けばいい。",
            "[laughs]",
            "それ、本気で言ってる？",
        };
        return kLines[Next() % (sizeof kLines / sizeof kLines[0])];
    }

    std::uint64_t m_state = 0x9E3779B97F4A7C15ULL;
    std::uint64_t m_time = 1000;
};

}  // namespace Quendle::bench
