// Writes a realistic timed caption script of a given size: UTF-8 with the byte-order mark,
// CR LF line ends, cues of one to three lines of Japanese or English text, about 60% of
// them with a "[WAIT " line, and now and then an empty line.
//
//   quendle_generate_script SIZE_MIB OUTPUT
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

const char* const kLines[] = {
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

// A small, fixed generator, so that the same size always gives the same script.
std::uint64_t Next(std::uint64_t& state) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: quendle_generate_script SIZE_MIB OUTPUT\n");
        return 2;
    }
    const std::uint64_t target = std::strtoull(argv[1], nullptr, 10) << 20;
    std::FILE* out = std::fopen(argv[2], "wb");
    if (out == nullptr) {
        std::perror(argv[2]);
        return 1;
    }
    std::string block = "\xEF\xBB\xBF";
    std::uint64_t written = 0;
    std::uint64_t state = 0x9E3779B97F4A7C15ULL;
    std::uint64_t time = 1000;
    constexpr std::size_t kLineCount = sizeof kLines / sizeof kLines[0];
    while (written + block.size() < target) {
        block += "[TIME " + std::to_string(time) + "]" + kLines[Next(state) % kLineCount] + "\r\n";
        for (std::uint64_t extra = Next(state) % 3; extra > 0; --extra) {
            block += kLines[Next(state) % kLineCount];
            block += "\r\n";
        }
        if (Next(state) % 10 < 6) {
            block += "[WAIT " + std::to_string(1 + Next(state) % 4) + "." +
                     std::to_string(Next(state) % 10) + "sec]\r\n";
        }
        if (Next(state) % 20 == 0) {
            block += "\r\n";
        }
        time += 1500 + Next(state) % 4000;
        if (block.size() > (1U << 20)) {
            written += std::fwrite(block.data(), 1, block.size(), out);
            block.clear();
        }
    }
    block += "[TIME " + std::to_string(time) + "]\r\n";
    std::fwrite(block.data(), 1, block.size(), out);
    return std::fclose(out) == 0 ? 0 : 1;
}
