// SPDX-License-Identifier: MIT
// Writes a generated timed caption script of a given size (see ScriptGenerator.h).
//
//   quendle_generate_script SIZE_MIB OUTPUT
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "ScriptGenerator.h"

// Cues gather in a block that is written out whenever it passes 1 MiB, so memory stays small for
// any size.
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
    Quendle::bench::ScriptGenerator generator;
    std::string block = Quendle::bench::ScriptGenerator::kByteOrderMark;
    std::uint64_t written = 0;
    // Counts written and pending bytes together. The end is appended afterwards, so the file can
    // pass the target; with a size of 0 it holds just the mark and the end.
    while (written + block.size() < target) {
        generator.AppendCue(block);
        if (block.size() > (1U << 20)) {
            written += std::fwrite(block.data(), 1, block.size(), out);
            block.clear();
        }
    }
    generator.AppendEnd(block);
    std::fwrite(block.data(), 1, block.size(), out);
    // Closing flushes what is still buffered, so a failure there gives exit status 1.
    return std::fclose(out) == 0 ? 0 : 1;
}
