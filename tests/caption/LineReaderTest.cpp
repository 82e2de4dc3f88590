// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "caption/LineReader.h"

namespace Quendle::detail {
namespace {

using test::MemorySource;

// Checks that LineReader cuts a byte stream into lines whatever the size of the reads and of its
// buffer. A MemorySource hands the data over in chunks; NextLine gives the first piece of a line
// and NextPiece the rest, until a piece is marked last. Split gathers this into lists that fixed
// cases compare directly, and the last test sets the reader against a simple splitter on
// pseudo-random data.
struct Piece {
    std::string text;
    bool last;
    bool operator==(const Piece& other) const { return text == other.text && last == other.last; }
};

// Every line as its list of pieces.
std::vector<std::vector<Piece>> Split(const std::string& data, std::size_t capacity,
                                      std::size_t chunk) {
    MemorySource source(data, chunk);
    LineReader reader(source, capacity);
    // The mark can only be skipped at the very start, so this comes before the first NextLine.
    reader.SkipPrefix("\xEF\xBB\xBF");
    std::vector<std::vector<Piece>> lines;
    LinePiece piece;
    while (reader.NextLine(piece)) {
        // The bytes are copied out at once, because the same piece is filled again by the next
        // call.
        lines.push_back({{std::string(piece.data, piece.size), piece.last}});
        while (reader.NextPiece(piece)) {
            lines.back().push_back({std::string(piece.data, piece.size), piece.last});
        }
    }
    return lines;
}

TEST(LineReader, SplitsAtLineFeedsOnly) {
    // Reads of three bytes end inside lines. A CR stays in the text, at a line's end as well as in
    // its middle, and two LFs in a row give an empty line.
    const auto lines = Split("a\r\nb\rc\n\nlast", 4096, 3);
    ASSERT_EQ(lines.size(), 4U);
    EXPECT_EQ(lines[0], (std::vector<Piece>{{"a\r", true}}));
    EXPECT_EQ(lines[1], (std::vector<Piece>{{"b\rc", true}}));
    EXPECT_EQ(lines[2], (std::vector<Piece>{{"", true}}));
    EXPECT_EQ(lines[3], (std::vector<Piece>{{"last", true}}));
}

TEST(LineReader, SkipsTheMarkOnlyWhenComplete) {
    // With reads of one byte the mark arrives in three parts. Two of its bytes followed by
    // something else are ordinary text and must not be lost.
    EXPECT_EQ(Split("\xEF\xBB\xBFx\n", 4096, 1), (std::vector<std::vector<Piece>>{{{"x", true}}}));
    EXPECT_EQ(Split("\xEF\xBBx\n", 4096, 1),
              (std::vector<std::vector<Piece>>{{{"\xEF\xBBx", true}}}));
    EXPECT_TRUE(Split("\xEF\xBB\xBF", 4096, 1).empty());
    EXPECT_TRUE(Split("", 4096, 1).empty());
}

TEST(LineReader, HandsOutALongLineAsAFullFirstPieceAndTheRest) {
    const std::size_t capacity = LineReader::kMinimumCapacity;
    const std::string longLine(capacity * 2 + 100, 'x');
    const auto lines = Split(longLine + "\nnext\n", capacity, 1000);
    ASSERT_EQ(lines.size(), 2U);
    ASSERT_GE(lines[0].size(), 2U);
    EXPECT_EQ(lines[0].front().text.size(), capacity);
    std::string joined;
    for (const Piece& piece : lines[0]) {
        joined += piece.text;
        // Comparing addresses finds the final element: that piece and no earlier one may be marked
        // last.
        EXPECT_EQ(piece.last, &piece == &lines[0].back());
    }
    EXPECT_EQ(joined, longLine);
    EXPECT_EQ(lines[1], (std::vector<Piece>{{"next", true}}));
}

TEST(LineReader, SkipsWhatIsLeftOfALine) {
    const std::size_t capacity = LineReader::kMinimumCapacity;
    const std::string data = std::string(capacity * 3, 'y') + "\nafter";
    MemorySource source(data, 777);
    LineReader reader(source, capacity);
    LinePiece piece;
    ASSERT_TRUE(reader.NextLine(piece));
    EXPECT_FALSE(piece.last);
    // The long line still has unread pieces here. NextLine must pass over them to the LF and start
    // at "after", not hand out more 'y'.
    ASSERT_TRUE(reader.NextLine(piece));
    EXPECT_EQ(std::string(piece.data, piece.size), "after");
    EXPECT_FALSE(reader.NextLine(piece));
}

// The reader against the plainest splitter: every line is its content, the bytes up to its
// LF or its first NUL. Line ends and NULs are put around the 64-byte blocks of the line-feed
// mask and around the buffer's end, and the data arrives in reads of every size.
TEST(LineReader, HandsOutWhatANaiveSplitterFinds) {
    constexpr std::size_t kCapacity = LineReader::kMinimumCapacity;
    // A fixed seed gives the same data on every run, so a failing round can be repeated.
    std::mt19937 random(64);
    for (int round = 0; round < 300; ++round) {
        std::string data;
        while (data.size() < 3 * kCapacity) {
            const std::size_t boundary = random() % 3 == 0 ? kCapacity : 64;
            // With 70 bytes so far and a boundary of 64, the target is 128 - 2 + 0..4, that is 126
            // to 130: the line end falls just before, on or just after the block edge.
            const std::size_t target =
                (data.size() / boundary + 1) * boundary - 2 + random() % 5;  // near a boundary
            // The target can lie at or below the present size, as with 127 bytes and target 126;
            // then no filler is added.
            data.append(target > data.size() ? target - data.size() : 0,
                        static_cast<char>('a' + round % 26));
            const int kind = static_cast<int>(random() % 8);
            data += kind == 0 ? std::string(1, '\0') : kind == 1 ? "\r" : "\n";
            if (random() % 40 == 0) {
                data.append(kCapacity + random() % kCapacity, 'L');  // longer than the buffer
            }
        }
        if (round % 2 == 0) {
            data += "unterminated";
        }
        std::vector<std::string> expected;
        std::vector<bool> expectedCut;
        // The <= lets a position equal to the size through once. After a final LF this adds an
        // empty entry, which is removed below.
        for (std::size_t at = 0; at <= data.size();) {
            const std::size_t lineFeed = std::min(data.find('\n', at), data.size());
            const std::string line = data.substr(at, lineFeed - at);
            expected.push_back(line.substr(0, line.find('\0')));
            expectedCut.push_back(line.find('\0') != std::string::npos);
            at = lineFeed + 1;
        }
        if (data.back() == '\n') {
            expected.pop_back();  // no line after the last LF
            expectedCut.pop_back();
        }

        MemorySource source(data, 1 + random() % 5000);
        LineReader reader(source, kCapacity);
        std::vector<std::string> actual;
        LinePiece piece;
        while (reader.NextLine(piece)) {
            std::string content(piece.data, piece.size);
            // Kept now, since NextPiece overwrites piece; the check below needs the size of the
            // first piece alone.
            const std::size_t first = piece.size;
            bool cut = piece.cutAtNul;
            while (!piece.last) {
                ASSERT_TRUE(reader.NextPiece(piece)) << "round " << round;
                content.append(piece.data, piece.size);
                cut = cut || piece.cutAtNul;
            }
            EXPECT_FALSE(reader.NextPiece(piece)) << "round " << round;
            // A first piece may be shorter than the buffer only when it already holds the whole
            // content.
            EXPECT_GE(first, std::min(content.size(), kCapacity)) << "round " << round;
            const std::size_t index = actual.size();
            // A reader that finds too many lines must not index past the expected ones; the size
            // check after the loop reports it.
            if (index < expected.size()) {
                EXPECT_EQ(cut, expectedCut[index]) << "round " << round << ", line " << index;
            }
            actual.push_back(content);
        }
        ASSERT_EQ(actual.size(), expected.size()) << "round " << round;
        for (std::size_t i = 0; i < actual.size(); ++i) {
            ASSERT_EQ(actual[i], expected[i]) << "round " << round << ", line " << i;
        }
    }
}

}  // namespace
}  // namespace Quendle::detail
