#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "TestSupport.h"
#include "caption/LineReader.h"

namespace Quendle::detail {
namespace {

using test::MemorySource;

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
    reader.SkipPrefix("\xEF\xBB\xBF");
    std::vector<std::vector<Piece>> lines;
    LinePiece piece;
    while (reader.NextLine(piece)) {
        lines.push_back({{std::string(piece.data, piece.size), piece.last}});
        while (reader.NextPiece(piece)) {
            lines.back().push_back({std::string(piece.data, piece.size), piece.last});
        }
    }
    return lines;
}

TEST(LineReader, SplitsAtLineFeedsOnly) {
    const auto lines = Split("a\r\nb\rc\n\nlast", 4096, 3);
    ASSERT_EQ(lines.size(), 4U);
    EXPECT_EQ(lines[0], (std::vector<Piece>{{"a\r", true}}));
    EXPECT_EQ(lines[1], (std::vector<Piece>{{"b\rc", true}}));
    EXPECT_EQ(lines[2], (std::vector<Piece>{{"", true}}));
    EXPECT_EQ(lines[3], (std::vector<Piece>{{"last", true}}));
}

TEST(LineReader, SkipsTheMarkOnlyWhenComplete) {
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
    ASSERT_TRUE(reader.NextLine(piece));
    EXPECT_EQ(std::string(piece.data, piece.size), "after");
    EXPECT_FALSE(reader.NextLine(piece));
}

}  // namespace
}  // namespace Quendle::detail
