// SPDX-License-Identifier: MIT
// Scripts no one should write, and targets that cannot be written: defined results, memory
// that does not grow with the script, and failures reported as failures.
#include <gtest/gtest.h>

#include <quendle/CQuendle.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <new>
#include <string>

#include "TestSupport.h"
#include "caption/ScriptConverter.h"

#if defined(__unix__)
#include <unistd.h>
#endif

// Heap use of the whole test program, so that a conversion's peak can be measured.
namespace {
// Sum of the sizes asked for, without the bookkeeping in front of each block. Atomic because the
// tests in this program also allocate from several threads.
std::atomic<std::size_t> g_heapInUse{0};
// Highest value of g_heapInUse since a test last set it back.
std::atomic<std::size_t> g_heapPeak{0};

// Puts the requested size in front of the block, so that CountedFree can subtract it without being
// told. A whole max_align_t is set aside for it, which keeps the returned address aligned for
// ordinary types.
void* CountedAllocate(std::size_t size) {
    void* block = std::malloc(size + sizeof(std::max_align_t));
    if (block == nullptr) {
        throw std::bad_alloc();
    }
    *static_cast<std::size_t*>(block) = size;
    // The sum after this very addition, taken in one atomic step; a separate read could include
    // another thread's change.
    const std::size_t inUse = g_heapInUse += size;
    std::size_t peak = g_heapPeak;
    // A failed exchange loads the current peak into the local variable, so the loop ends once this
    // thread has stored its value or another has stored one at least as high.
    while (inUse > peak && !g_heapPeak.compare_exchange_weak(peak, inUse)) {
    }
    return static_cast<char*>(block) + sizeof(std::max_align_t);
}

void CountedFree(void* pointer) noexcept {
    if (pointer != nullptr) {
        // Steps back to the address malloc gave. A pointer from any other allocator would have no
        // size there, so the replaced forms of new and delete have to stay a complete set.
        void* block = static_cast<char*>(pointer) - sizeof(std::max_align_t);
        g_heapInUse -= *static_cast<std::size_t*>(block);
        std::free(block);
    }
}
}  // namespace

void* operator new(std::size_t size) {
    return CountedAllocate(size);
}
void* operator new[](std::size_t size) {
    return CountedAllocate(size);
}
// The nothrow forms too (std::stable_sort takes its buffer with one): every block that the
// counted delete frees must come from the counted new.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    // The function is noexcept, so an exception leaving it would end the program; the nothrow form
    // reports failure as null.
    try {
        return CountedAllocate(size);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    try {
        return CountedAllocate(size);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}
void operator delete(void* pointer) noexcept {
    CountedFree(pointer);
}
void operator delete(void* pointer, const std::nothrow_t&) noexcept {
    CountedFree(pointer);
}
void operator delete[](void* pointer, const std::nothrow_t&) noexcept {
    CountedFree(pointer);
}
void operator delete[](void* pointer) noexcept {
    CountedFree(pointer);
}
// The size passed by the compiler is not needed, as the stored one is used.
void operator delete(void* pointer, std::size_t) noexcept {
    CountedFree(pointer);
}
void operator delete[](void* pointer, std::size_t) noexcept {
    CountedFree(pointer);
}

namespace Quendle::detail {
namespace {

// Hands out `size` bytes made by a pattern, never holding more than one read of them.
class GeneratedSource final : public ByteSource {
public:
    // The size is the total with head and tail included, and must be at least the tail's length,
    // or the tail's start would wrap around.
    GeneratedSource(std::string head, char fill, std::size_t size, std::string tail = "")
        : m_head(std::move(head)), m_tail(std::move(tail)), m_fill(fill), m_size(size) {}
    std::size_t Read(char* buffer, std::size_t size) override {
        std::size_t count = 0;
        // Stops at a full buffer or at the end of the data; once the end is reached, each further
        // read returns 0.
        while (count < size && m_position < m_size) {
            // For 64 MiB and the nine-byte tail "\n[TIME 2]" this is 67108864 - 9 = 67108855.
            const std::size_t tailStart = m_size - m_tail.size();
            char c = m_fill;
            if (m_position < m_head.size()) {
                c = m_head[m_position];
            } else if (m_position >= tailStart) {
                c = m_tail[m_position - tailStart];
            }
            buffer[count++] = c;
            ++m_position;
        }
        return count;
    }
    [[nodiscard]] bool Failed() const noexcept override { return false; }

private:
    std::string m_head;
    std::string m_tail;
    char m_fill;
    std::size_t m_size;
    std::size_t m_position = 0;
};

// One generated script with the exact SRT text it must give.
struct HugeCase {
    const char* name;
    std::string head;
    char fill;
    std::size_t size;
    std::string tail;
    std::string srt;
};

TEST(BadInput, HugeLinesTakeFixedMemoryAndGiveDefinedResults) {
    const std::string mark = "\xEF\xBB\xBF";
    // With the two characters of "\N" in front, 1021 makes up the 1023 bytes at which a caption's
    // text is cut.
    const std::string kept1021(1021, 'x');
    const HugeCase cases[] = {
        {"64 MiB without a line break", "[TIME 1]", 'y', std::size_t{64} << 20, "", mark},
        {"64 MiB time line, then a terminator", "[TIME 1]", 'y', std::size_t{64} << 20,
         "\n[TIME 2]\n",
         mark + "1\n00:00:00,001 --> 00:00:00,002\n" + std::string(1023, 'y') + "\r\n\r\n"},
        {"one 10 MiB caption line", "[TIME 1]\n", 'x', std::size_t{10} << 20, "\n[TIME 5]",
         mark + "1\n00:00:00,001 --> 00:00:00,005\n\\N" + kept1021 + "\r\n\r\n"},
        {"64 MiB of NUL bytes", "[TIME 1]a\n", '\0', std::size_t{64} << 20, "\n[TIME 2]",
         mark + "1\n00:00:00,001 --> 00:00:00,002\na\r\n\r\n"},
        {"64 MiB of CR-only line ends", "[TIME 1]a\n", '\r', std::size_t{64} << 20, "\n[TIME 2]",
         mark + "1\n00:00:00,001 --> 00:00:00,002\na\r\n\r\n"},
    };
    // A memory checker that brings its own operator new leaves the counters still; then
    // only the results are checked.
    const std::size_t probeBefore = g_heapInUse;
    // One block of 1 MiB: if the counter does not rise by at least that much, the replaced
    // operators are not the ones in use.
    auto probe = std::make_unique<char[]>(std::size_t{1} << 20);
    const bool heapObservable = g_heapInUse - probeBefore >= (std::size_t{1} << 20);
    probe.reset();
    if (!heapObservable) {
        std::printf("note: heap use cannot be observed here; results are still checked\n");
    }
    for (const HugeCase& c : cases) {
        GeneratedSource source(c.head, c.fill, c.size, c.tail);
        test::StringSink srt;
        test::StringSink echo;
        const std::size_t before = g_heapInUse;
        // The peak starts again from the present use, so the difference below belongs to this
        // conversion alone.
        g_heapPeak = before;
        EXPECT_TRUE(ConvertScript(source, srt, echo)) << c.name;
        if (heapObservable) {
            // The lower bound proves that the converter's buffers are counted at all; without it,
            // the upper bound could pass on a counter that misses them. The upper bound of 4 MiB
            // lies well below the smallest script, 10 MiB.
            EXPECT_GT(g_heapPeak - before, std::size_t{1} << 20)
                << c.name << ": buffers not counted";
            EXPECT_LT(g_heapPeak - before, std::size_t{4} << 20)
                << c.name << ": heap grew with the script";
        }
        // Compared inside EXPECT_TRUE, so a failure does not print both texts.
        EXPECT_TRUE(srt.Text() == c.srt) << c.name;
    }
}

TEST(BadInput, MarkersWithoutNumbersReadAsZero) {
    // "inf" and an empty number both read as 0, and the wait adds 0, so cue 1 ends where it
    // starts. The marker without a closing bracket still opens cue 3 at 0, which [TIME 7] ends
    // with no text.
    const std::string script = "[TIME inf]a\n[WAIT infsec]\n[TIME ]b\n[TIME \n[TIME 7]";
    test::MemorySource source(script);
    test::StringSink srt;
    test::StringSink echo;
    ASSERT_TRUE(ConvertScript(source, srt, echo));
    EXPECT_EQ(srt.Text(),
              "\xEF\xBB\xBF"
              "1\n00:00:00,000 --> 00:00:00,000\na\r\n\r\n"
              "2\n00:00:00,000 --> 00:00:00,000\nb\r\n\r\n"
              "3\n00:00:00,000 --> 00:00:00,007\n\r\n\r\n");
}

TEST(BadInput, AReadOnlyFolderRefusesTheTarget) {
#if defined(__unix__)
    // Root is not held back by permission bits, so the refusal would not happen.
    if (geteuid() == 0) {
        GTEST_SKIP() << "root writes into read-only folders";
    }
    test::ScratchFolder folder;
    const std::string script = "\xEF\xBB\xBF[TIME 1]a\n[TIME 2]\n";
    test::WriteWholeFile(folder / "in.txt", script);
    std::filesystem::create_directory(folder / "locked");
    // Without the write bit the folder can be entered and listed, but no file can be created in
    // it.
    std::filesystem::permissions(
        folder / "locked", std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
    EXPECT_FALSE(CQuendle().Conv(folder / "in.txt", folder / "locked" / "out.srt"));
    EXPECT_EQ(test::ReadWholeFile(folder / "in.txt"), script);
#else
    GTEST_SKIP() << "POSIX permissions only";
#endif
}

}  // namespace
}  // namespace Quendle::detail
