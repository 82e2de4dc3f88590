// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <string>

#include "caption/CueText.h"

namespace Quendle::detail {
namespace {

// Pins down how a cue's text is cut and gathered under a byte limit. Utf8SafeCut takes bytes,
// their count and a limit, and returns how many bytes to keep. The fixture's PendingCue takes
// lines one after another and carries its state along: textLength counts what was kept, and full,
// once set by a drop, turns later lines away until Clear resets the cue.
struct CutCase {
    const char* name;
    std::string data;
    std::size_t limit;
    std::size_t kept;
};

// Limit 4 in "ab" plus a 3-byte character would keep two of that character's bytes, so the cut
// moves back to 2. Continuation bytes that belong to no character leave nothing to protect, and
// the cut stays at the limit.
TEST(Utf8SafeCut, NeverSplitsACharacter) {
    const CutCase cases[] = {
        {"ascii", "abcdef", 3, 3},
        {"whole fits", "abc", 5, 3},
        {"before a lead byte", "ab\xE3\x81\x82", 2, 2},
        {"inside a 3-byte character", "ab\xE3\x81\x82", 3, 2},
        {"inside a 3-byte character, later", "ab\xE3\x81\x82", 4, 2},
        {"after a 3-byte character", "ab\xE3\x81\x82z", 5, 5},
        {"inside a 2-byte character", "\xC3\xA9\xC3\xA9", 3, 2},
        {"inside a 4-byte character", "\xF0\x9F\x8E\xAC!", 3, 0},
        {"stray continuation bytes", "a\x80\x80\x80", 2, 2},
        {"continuation bytes after a complete character", "\xC3\xA9\x80\x80", 3, 3},
        {"a run too long for one character", "\xE3\x80\x80\x80\x80\x80", 4, 4},
    };
    for (const CutCase& c : cases) {
        EXPECT_EQ(Utf8SafeCut(c.data.data(), c.data.size(), c.limit), c.kept) << c.name;
    }
}

class PendingCueText : public testing::Test {
protected:
    PendingCueText() { cue.Clear(); }

    [[nodiscard]] std::string Text() const { return {cue.record.text, cue.textLength}; }

    // The text is read in whole chunks, so the line has readable room behind it.
    void Append(const std::string& line, bool separated = true) {
        // The '?' filler lies beyond the size handed over, so a copy that counted it would show up
        // in Text().
        const std::string padded = line + std::string(kCopySlack, '?');
        cue.AppendText(padded.data(), line.size(), separated);
    }

    PendingCue cue;
};

TEST_F(PendingCueText, JoinsLinesWithBackslashN) {
    Append("First cue", false);
    Append("second line");
    EXPECT_EQ(Text(), "First cue\\Nsecond line");
    EXPECT_EQ(cue.record.text[cue.textLength], '\0');
}

TEST_F(PendingCueText, FillsToCapacityExactly) {
    // Capacity minus 3, plus two separator bytes and one of text, is exactly capacity. Nothing was
    // dropped, so full stays false until the next line.
    Append(std::string(kTextCapacity - 3, 'a'), false);
    Append("b");
    EXPECT_EQ(Text(), std::string(kTextCapacity - 3, 'a') + "\\Nb");
    EXPECT_EQ(cue.textLength, kTextCapacity);
    EXPECT_FALSE(cue.full);
    Append("c");
    EXPECT_EQ(cue.textLength, kTextCapacity);
    EXPECT_TRUE(cue.full);
}

TEST_F(PendingCueText, KeepsAPrefixOfAnOverlongLine) {
    Append(std::string(3000, 'x'), false);
    EXPECT_EQ(Text(), std::string(kTextCapacity, 'x'));
    EXPECT_EQ(cue.record.text[kTextCapacity], '\0');
}

TEST_F(PendingCueText, DropsASeparatorWithoutItsLine) {
    // Two free bytes would hold the separator but no byte of its line.
    Append(std::string(kTextCapacity - 2, 'a'), false);
    Append("bc");
    EXPECT_EQ(Text(), std::string(kTextCapacity - 2, 'a'));
}

TEST_F(PendingCueText, AddsNothingOnceSomethingWasDropped) {
    // The Japanese character does not fit whole; the later, shorter line would fit, but the
    // text must stay a prefix of the script's text.
    Append(std::string(kTextCapacity - 4, 'a'), false);
    // Four bytes are free: the separator takes two and the character needs three, so both go.
    // "\Ny" would fit in the four, and only full keeps it out.
    Append("\xE6\x97\xA5x");
    Append("y");
    EXPECT_EQ(Text(), std::string(kTextCapacity - 4, 'a'));
    EXPECT_TRUE(cue.full);
}

TEST_F(PendingCueText, ClearStartsAFreshCue) {
    Append(std::string(2000, 'a'), false);
    cue.record.startTime = 5.0;
    cue.record.endTime = 6.0;
    cue.Clear();
    Append("new", false);
    EXPECT_EQ(Text(), "new");
    EXPECT_EQ(cue.record.startTime, 0.0);
    EXPECT_EQ(cue.record.endTime, 0.0);
}

}  // namespace
}  // namespace Quendle::detail
