// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <quendle/CQuendle.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#if defined(__linux__)
#include <sys/stat.h>
#endif

#include "TestSupport.h"

#if defined(_WIN32)
#include <windows.h>
#endif

namespace Quendle {
namespace {

using test::kMark;
using test::ReadWholeFile;
using test::ScratchFolder;
using test::WriteWholeFile;

// The first cue ends by its wait: 1000 + 2500 = 3500 ms. The second runs until the next time
// marker, whose fraction is dropped: 3723004.9 becomes 01:02:03,004. The last marker ends the
// third cue and, with nothing to end it in turn, gives none of its own.
const std::string kScript = std::string(kMark) +
                            "[TIME 1000]First cue\r\nsecond line\r\n[WAIT 2.5sec]\r\n"
                            "[TIME 4000]\\NThird\r\n[TIME 3723004.9]tail\r\n[TIME 3723999]\r\n";
// A line end inside a text becomes "\N", while one at the end of a text and the "\N" that opens
// "Third" disappear. Number and timing lines end in LF alone, the text in CRLF and an empty line.
const std::string kSrt = std::string(kMark) +
                         "1\n00:00:01,000 --> 00:00:03,500\nFirst cue\\Nsecond line\r\n\r\n"
                         "2\n00:00:04,000 --> 01:02:03,004\nThird\r\n\r\n"
                         "3\n01:02:03,004 --> 01:02:03,999\ntail\r\n\r\n";
// The same cues in the echo's form: no byte order mark, CRLF after each line and no empty line
// between cues.
const std::string kEcho =
    "1\r\n00:00:01,000 --> 00:00:03,500\r\nFirst cue\\Nsecond line\r\n"
    "2\r\n00:00:04,000 --> 01:02:03,004\r\nThird\r\n"
    "3\r\n01:02:03,004 --> 01:02:03,999\r\ntail\r\n";

// The file system's UTF-8 name as UTF-16 code units.
std::u16string Utf16(const std::filesystem::path& path) {
    return path.u16string();
}

// Gives each test a scratch folder of its own and a fresh converter, so files left by one test are
// not seen by the next.
class Conv : public testing::Test {
protected:
    ScratchFolder folder;
    CQuendle quendle;
};

TEST_F(Conv, WritesTheSrtFileAndEchoesEveryCue) {
    WriteWholeFile(folder / "script.txt", kScript);
    // The path forms echo to standard output, so the capture has to start before the conversion.
    testing::internal::CaptureStdout();
    const bool converted =
        quendle.Conv(Utf16(folder / "script.txt").c_str(), Utf16(folder / "out.srt").c_str());
    // Echo text still held in the C stream's buffer has to reach the capture before it is read.
    std::fflush(stdout);
    const std::string echo = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(converted);
    EXPECT_EQ(ReadWholeFile(folder / "out.srt"), kSrt);
    EXPECT_EQ(echo, kEcho);
}

TEST_F(Conv, AcceptsEveryFormOfName) {
    WriteWholeFile(folder / "script.txt", kScript);
    const std::u16string script = Utf16(folder / "script.txt");
    const std::u16string target = Utf16(folder / "out.srt");
    // One capture spans the four conversions, and its text is dropped, as the echo has its own
    // test.
    testing::internal::CaptureStdout();
    EXPECT_TRUE(quendle.Conv(script.c_str(), target.c_str()));
    EXPECT_TRUE(quendle.Conv(std::u16string_view(script), std::u16string_view(target)));
    EXPECT_TRUE(quendle.Conv(script, target));
    EXPECT_TRUE(quendle.Conv(folder / "script.txt", folder / "out.srt"));
    std::fflush(stdout);
    testing::internal::GetCapturedStdout();
    // The four calls share one target, so this is the content left by the last of them, the path
    // form.
    EXPECT_EQ(ReadWholeFile(folder / "out.srt"), kSrt);
    // A literal on each side picks the pointer form, with no ambiguity.
    static_assert(std::is_same_v<decltype(quendle.Conv(u"a.txt", u"b.srt")), bool>);
}

TEST_F(Conv, TruncatesAnExistingTarget) {
    WriteWholeFile(folder / "script.txt", std::string(kMark));
    // The old content is far longer than the new three bytes, so any part of it left in place
    // would show.
    WriteWholeFile(folder / "out.srt", std::string(10000, 'z'));
    EXPECT_TRUE(quendle.Conv(folder / "script.txt", folder / "out.srt"));
    EXPECT_EQ(ReadWholeFile(folder / "out.srt"), kMark);
}

TEST_F(Conv, OpensNamesOutsideAscii) {
    // Covers names of several UTF-8 lengths; the last character lies beyond 16 bits, so UTF-16
    // needs a surrogate pair for it.
    const std::u16string name = u"\u5B57\u5E55 caf\u00E9 \U0001F3AC.txt";
    const std::filesystem::path script = folder.Path() / std::filesystem::path(name);
    WriteWholeFile(script, kScript);
    const std::u16string target = Utf16(folder.Path()) + u"/\u51FA\u529B.srt";
    testing::internal::CaptureStdout();
    EXPECT_TRUE(quendle.Conv(Utf16(script).c_str(), target.c_str()));
    std::fflush(stdout);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(ReadWholeFile(folder.Path() / std::filesystem::path(u"\u51FA\u529B.srt")), kSrt);
}

TEST_F(Conv, ThrowsOnNullAndEmptyNamesBeforeOpeningAnything) {
    WriteWholeFile(folder / "script.txt", kScript);
    const std::u16string script = Utf16(folder / "script.txt");
    const std::u16string target = Utf16(folder / "out.srt");
    // A null with a pointer type selects the pointer overload; a bare nullptr would not say which
    // of the forms is meant.
    const char16_t* const none = nullptr;
    // The last argument only carries a type: decltype turns it into the exception to catch.
    // Another kind of exception is not caught here and fails the test.
    const auto expectThrow = [](auto call, const char* message, auto exceptionTag) {
        using Exception = decltype(exceptionTag);
        try {
            call();
            ADD_FAILURE() << "no exception; expected \"" << message << "\"";
        } catch (const Exception& e) {
            EXPECT_STREQ(e.what(), message);
        }
    };
    expectThrow([&] { (void)quendle.Conv(none, target.c_str()); }, "fileName is null",
                std::invalid_argument(""));
    expectThrow([&] { (void)quendle.Conv(script.c_str(), none); }, "targetName is null",
                std::invalid_argument(""));
    expectThrow([&] { (void)quendle.Conv(u"", target.c_str()); }, "fileName is empty",
                std::out_of_range(""));
    expectThrow([&] { (void)quendle.Conv(script.c_str(), u""); }, "targetName is empty",
                std::out_of_range(""));
    // A default view has a null pointer inside, yet it is judged by its length: the result is the
    // error for an empty name, not the one for null.
    expectThrow([&] { (void)quendle.Conv(std::u16string_view(), std::u16string_view(target)); },
                "fileName is empty", std::out_of_range(""));
    expectThrow([&] { (void)quendle.Conv(folder / "script.txt", std::filesystem::path()); },
                "targetName is empty", std::out_of_range(""));
    // Several of the refused calls named this valid target, so its absence shows that the names
    // are checked first.
    EXPECT_FALSE(std::filesystem::exists(folder / "out.srt"));
}

TEST_F(Conv, ReturnsFalseAndCreatesNothingWhenTheScriptCannotBeOpened) {
    // Cleared first, so that a value left by an earlier call cannot pass for the one expected.
    errno = 0;
    EXPECT_FALSE(quendle.Conv(folder / "missing.txt", folder / "out.srt"));
    EXPECT_EQ(errno, ENOENT);
    // The target is not created before the script has been opened.
    EXPECT_EQ(folder.Count(), 0U);
}

// The overload that tells which side failed, case by case; Conv's result and errno are those
// of the plain call.
TEST_F(Conv, TellsWhichSideFailed) {
    using Failure = Quendle::CQuendle::Failure;
    WriteWholeFile(folder / "script.txt", kScript);
    std::filesystem::create_directory(folder / "folder");
    // An error of 0 means that errno is not compared in that row. A folder given as the script is
    // reported differently on Windows, hence the two versions of that row.
    const struct {
        const char* name;
        std::filesystem::path script;
        std::filesystem::path target;
        Failure failure;
        int error;
    } cases[] = {
        {"success", folder / "script.txt", folder / "out.srt", Failure::None, 0},
        {"missing script", folder / "missing.txt", folder / "out.srt", Failure::Script, ENOENT},
#if defined(_WIN32)
        {"folder as script", folder / "folder", folder / "out.srt", Failure::Script, EACCES},
#else
        {"folder as script", folder / "folder", folder / "out.srt", Failure::Script, EISDIR},
#endif
        {"target in a missing folder", folder / "script.txt", folder / "no" / "out.srt",
         Failure::Target, ENOENT},
        {"the script itself", folder / "script.txt", folder / "script.txt", Failure::SameFile,
         EINVAL},
    };
    for (const auto& c : cases) {
        // Starts with a value that is wrong for the success row, so None has to come from the call
        // itself.
        Failure failure = Failure::Script;
        errno = 0;
        testing::internal::CaptureStdout();
        const bool converted = quendle.Conv(c.script, c.target, failure);
        // Saved at once, because ending the capture works on files and may change errno.
        const int error = errno;
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(converted, c.failure == Failure::None) << c.name;
        EXPECT_EQ(failure, c.failure) << c.name;
        if (c.error != 0) {
            EXPECT_EQ(error, c.error) << c.name;
        }
    }
}

TEST_F(Conv, ReturnsFalseForANameHoldingNul) {
    WriteWholeFile(folder / "script.txt", kScript);
    const std::u16string dir = Utf16(folder.Path()) + u"/";
    // The length is given because a literal would otherwise end at its NUL: "out.srt", the NUL and
    // "x" make 9. Cut at the NUL, the name would be an ordinary one and a file would appear.
    EXPECT_FALSE(
        quendle.Conv(Utf16(folder / "script.txt"), dir + std::u16string(u"out.srt\0x", 9)));
    // Cut at the NUL, this would name the existing script and the conversion would succeed.
    EXPECT_FALSE(quendle.Conv(dir + std::u16string(u"script.txt\0", 11), dir + u"out.srt"));
    EXPECT_EQ(folder.Count(), 1U) << "nothing besides the script";
}

// Names with unpaired surrogates: Windows holds them as they are; elsewhere they have no
// UTF-8 form, and cannot be opened.
const std::u16string kUnpairedNames[] = {u"out\xD800.srt", u"\xDC00", u"\xDC00\xD800"};

#if defined(_WIN32)
// wine keeps Windows names as UTF-8 on the host's file system, where unpaired surrogates
// cannot be held; only Windows itself can show them.
bool RunsUnderWine() {
    // wine's ntdll exports this function and the one in Windows does not, so finding it tells the
    // two apart.
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

TEST_F(Conv, OpensNamesWithUnpairedSurrogatesAsTheyAre) {
    if (RunsUnderWine()) {
        GTEST_SKIP() << "wine cannot hold names with unpaired surrogates; run on Windows";
    }
    WriteWholeFile(folder / "script.txt", kScript);
    const std::u16string dir = Utf16(folder.Path()) + u"\\";
    for (const std::u16string& name : kUnpairedNames) {
        testing::internal::CaptureStdout();
        const bool converted = quendle.Conv(Utf16(folder / "script.txt"), dir + name);
        std::fflush(stdout);
        testing::internal::GetCapturedStdout();
        EXPECT_TRUE(converted);
        // wchar_t has 16 bits on Windows, so copying unit by unit keeps an unpaired surrogate as
        // it is.
        const std::wstring wide(name.begin(), name.end());
        bool found = false;
        // The folder is listed and names are compared, instead of opening the file by name again:
        // a conversion that altered the name would alter it the same way both times and go
        // unnoticed.
        for (const auto& entry : std::filesystem::directory_iterator(folder.Path())) {
            if (entry.path().filename().native() == wide) {
                found = true;
                EXPECT_EQ(ReadWholeFile(entry.path()), kSrt);
                // Removed so that the next name starts without this file.
                std::filesystem::remove(entry.path());
            }
        }
        EXPECT_TRUE(found) << "no file of exactly that name";
    }
}
#else
TEST_F(Conv, ReturnsFalseForNamesThatAreNotUtf16) {
    WriteWholeFile(folder / "script.txt", kScript);
    const std::u16string script = Utf16(folder / "script.txt");
    const std::u16string dir = Utf16(folder.Path()) + u"/";
    // The names hold a lone high surrogate, a lone low one, and the two in the wrong order, which
    // do not form a pair either.
    for (const std::u16string& name : kUnpairedNames) {
        errno = 0;
        EXPECT_FALSE(quendle.Conv(script, dir + name));
        EXPECT_EQ(errno, EILSEQ);
        // The same name on the script's side: it must fail too, and again without creating the
        // target.
        EXPECT_FALSE(quendle.Conv(dir + name, dir + u"out.srt"));
        EXPECT_EQ(folder.Count(), 1U) << "nothing besides the script";
    }
}
#endif

TEST_F(Conv, ReturnsFalseWhenTheTargetCannotBeOpened) {
    WriteWholeFile(folder / "script.txt", kScript);
    EXPECT_FALSE(quendle.Conv(folder / "script.txt", folder / "missing" / "out.srt"));
    // Here the target is an existing folder, which cannot be opened for writing.
    EXPECT_FALSE(quendle.Conv(folder / "script.txt", folder.Path()));
    EXPECT_EQ(ReadWholeFile(folder / "script.txt"), kScript);
}

TEST_F(Conv, RefusesToWriteOverItsOwnScript) {
    WriteWholeFile(folder / "script.txt", kScript);
    // Some file systems have no hard links. The form with an error code does not throw, and the
    // link's case is then left out.
    std::error_code noLinks;
    std::filesystem::create_hard_link(folder / "script.txt", folder / "linked.txt", noLinks);
    const std::u16string script = Utf16(folder / "script.txt");
    errno = 0;
    EXPECT_FALSE(quendle.Conv(script, script));
    EXPECT_EQ(errno, EINVAL);
    // The same file spelled differently, so comparing the two names as text would not be enough.
    EXPECT_FALSE(quendle.Conv(folder / "script.txt", folder / "." / "script.txt"));
    if (!noLinks) {
        // A hard link shares nothing with the script's name; only the identity of the file gives
        // it away.
        EXPECT_FALSE(quendle.Conv(folder / "script.txt", folder / "linked.txt"));
    }
    // Opening the target for writing would have emptied the script, so the refusal has to come
    // before that.
    EXPECT_EQ(ReadWholeFile(folder / "script.txt"), kScript);
}

// An echo stream that leads to the SRT file, whether the same stream, the same file
// opened again, or a copy of its descriptor, would put every cue into it twice.
TEST_F(Conv, LeavesOutAnEchoIntoTheTargetItself) {
    WriteWholeFile(folder / "script.txt", kScript);
    const std::filesystem::path srt = folder / "out.srt";
    enum class Echo { Target, SameFileAgain, OtherFile, None };
    // The order matters for echo.txt: the first form creates it empty and the second does not
    // touch it. After OtherFile it would still hold that form's echo, which None clears by opening
    // it again.
    for (const Echo form : {Echo::Target, Echo::SameFileAgain, Echo::OtherFile, Echo::None}) {
        SCOPED_TRACE(static_cast<int>(form));
        std::FILE* const script = std::fopen((folder / "script.txt").string().c_str(), "rb");
        std::FILE* const target = std::fopen(srt.string().c_str(), "wb");
        // Append mode, because opening the target with "wb" a second time would truncate it. The
        // other forms open echo.txt, even where it is not passed on as the echo.
        std::FILE* const other = form == Echo::SameFileAgain
                                     ? std::fopen(srt.string().c_str(), "ab")
                                     : std::fopen((folder / "echo.txt").string().c_str(), "wb");
        ASSERT_TRUE(script != nullptr && target != nullptr && other != nullptr);
        std::FILE* const echo = form == Echo::Target ? target
                                : form == Echo::None ? nullptr
                                                     : other;
        ConversionResult report;
        CQuendle::Failure failure = CQuendle::Failure::None;
        EXPECT_TRUE(quendle.Conv(script, target, echo, report, failure));
        // The streams belong to the caller and are still open after the conversion; closing them
        // writes out what they hold before the files are read.
        std::fclose(script);
        std::fclose(target);
        std::fclose(other);
        EXPECT_EQ(ReadWholeFile(srt), kSrt);
        EXPECT_EQ(report.cues, 3U);
        // A null echo is not counted as left out, since none was asked for.
        const bool leftOut = form == Echo::Target || form == Echo::SameFileAgain;
        EXPECT_EQ(report.echoLeftOut, leftOut);
        EXPECT_EQ(ReadWholeFile(folder / "echo.txt"), form == Echo::OtherFile ? kEcho : "");
    }
}

// The cues whose text is not UTF-8, each judged whole, in the record or in the script's
// buffer: a byte of another encoding, a sequence cut by a line end; a text cut at the
// 1023-byte limit loses its last character whole and stays UTF-8.
TEST_F(Conv, CountsTheCuesThatAreNotUtf8) {
    // The third cue's character is split by a line end, which becomes "\N" between its bytes. The
    // fourth text has 1022 + 2 = 1024 bytes, one too many, so the two-byte character goes and 1022
    // remain. The last marker only ends the fifth cue.
    const std::string script = std::string(kMark) +
                               "[TIME 0]caf\xC3\xA9 is fine\n"           // line 1: UTF-8
                               "[TIME 1000]cp1252 caf\xE9\n"             // line 2: not
                               "[TIME 2000]\xE2\x82\n\xAC cut in two\n"  // line 3: not
                               "[TIME 3000]" +
                               std::string(1022, 'x') +
                               "\xC3\xA9\n"  // line 5: cut at the limit, still UTF-8
                               "[TIME 4000]ok\n[TIME 5000]\n";
    WriteWholeFile(folder / "script.txt", script);
    std::FILE* const in = std::fopen((folder / "script.txt").string().c_str(), "rb");
    std::FILE* const out = std::fopen((folder / "out.srt").string().c_str(), "wb");
    ASSERT_TRUE(in != nullptr && out != nullptr);
    ConversionDetails details;
    CQuendle::Failure failure = CQuendle::Failure::None;
    // With a null echo nothing goes to standard output, so no capture is needed.
    EXPECT_TRUE(quendle.Conv(in, out, nullptr, ConversionOptions{}, details, failure));
    std::fclose(in);
    std::fclose(out);
    EXPECT_EQ(details.cues, 5U);
    EXPECT_EQ(details.nonUtf8Cues, 2U);
    EXPECT_EQ(details.firstNonUtf8Line, 2U);
    EXPECT_EQ(details.truncatedCues, 1U);
    // The bytes are written as they are, as by the form without details.
    std::FILE* const again = std::fopen((folder / "script.txt").string().c_str(), "rb");
    std::FILE* const plain = std::fopen((folder / "plain.srt").string().c_str(), "wb");
    ConversionResult result;
    EXPECT_TRUE(quendle.Conv(again, plain, nullptr, result, failure));
    std::fclose(again);
    std::fclose(plain);
    EXPECT_EQ(ReadWholeFile(folder / "out.srt"), ReadWholeFile(folder / "plain.srt"));
}

TEST_F(Conv, ReturnsFalseWhenTheScriptIsAFolder) {
    std::filesystem::create_directory(folder / "dir.txt");
    EXPECT_FALSE(quendle.Conv(folder / "dir.txt", folder / "out.srt"));
}

TEST_F(Conv, ReturnsFalseWhenTheTargetIsFull) {
    // This Linux device can be opened but answers each write with "no space left", so the failure
    // comes while writing and not while opening.
    if (!std::filesystem::exists("/dev/full")) {
        GTEST_SKIP() << "this system has no /dev/full";
    }
    WriteWholeFile(folder / "script.txt", kScript);
    testing::internal::CaptureStdout();
    errno = 0;
    const bool converted = quendle.Conv(folder / "script.txt", "/dev/full");
    // Taken before the flush and the end of the capture, which could both overwrite it.
    const int error = errno;
    std::fflush(stdout);
    testing::internal::GetCapturedStdout();
    EXPECT_FALSE(converted);
    EXPECT_EQ(error, ENOSPC);
}

// Works out the SRT time separately from the converter, for values that are not negative: 3723004
// gives 1 hour, 62 % 60 = 2 minutes, 3723 % 60 = 3 seconds and 4 ms.
std::string Clock(int milliseconds) {
    char text[32];
    std::snprintf(text, sizeof text, "%02d:%02d:%02d,%03d", milliseconds / 3600000,
                  milliseconds / 60000 % 60, milliseconds / 1000 % 60, milliseconds % 1000);
    return text;
}

// Many conversions at once, while another thread prints too: every SRT file is exact, and
// the three echo lines of every cue stay together on standard output.
#if defined(__linux__)
// Blocks reserved ahead of the writes are given back: the SRT file holds no more of the disk
// than its bytes need, and is the bytes the conversion wrote, whether it was written by name
// or through an open stream.
TEST_F(Conv, LeavesNoBlockReservedPastTheEnd) {
    std::string script(kMark);
    // Each marker ends the cue before it, so 40000 lines give 39999 cues and the last text is not
    // written.
    for (int i = 0; i < 40000; ++i) {
        script += "[TIME " + std::to_string(i * 1000) + "]a caption of some length, cue " +
                  std::to_string(i) + "\n";
    }
    WriteWholeFile(folder / "long.txt", script);
    testing::internal::CaptureStdout();
    ASSERT_TRUE(quendle.Conv(folder / "long.txt", folder / "long.srt"));
    const std::string echo = testing::internal::GetCapturedStdout();
    const std::string srt = ReadWholeFile(folder / "long.srt");
    struct stat status {};
    ASSERT_EQ(stat((folder / "long.srt").c_str(), &status), 0);
    EXPECT_EQ(static_cast<std::uint64_t>(status.st_size), srt.size());
    // Whole file-system blocks of the bytes, and nothing of the 64 MiB step reserved.
    EXPECT_LT(static_cast<std::uint64_t>(status.st_blocks) * 512, srt.size() + (1U << 20));
    EXPECT_GT(srt.size(), 1000000U);

    // Through an open stream, at an offset after bytes that stay.
    std::FILE* in = std::fopen((folder / "long.txt").c_str(), "rb");
    std::FILE* out = std::fopen((folder / "stream.srt").c_str(), "wb");
    ASSERT_TRUE(in != nullptr && out != nullptr);
    // These four bytes may still be in the stream's buffer when the conversion starts; the SRT
    // text must follow them and not overwrite them.
    std::fputs("kept", out);
    ConversionReport report;
    CQuendle::Failure failure = CQuendle::Failure::None;
    EXPECT_TRUE(quendle.Conv(in, out, nullptr, report, failure));
    std::fclose(in);
    std::fclose(out);
    // Compared with the file written by name, so both ways have to give the same bytes.
    EXPECT_EQ(ReadWholeFile(folder / "stream.srt"), "kept" + srt);
    EXPECT_EQ(report.cues, 39999U);
    EXPECT_EQ(report.lastCueLine, 40000U);  // its last "[TIME " line, never written
    ASSERT_EQ(stat((folder / "stream.srt").c_str(), &status), 0);
    EXPECT_LT(static_cast<std::uint64_t>(status.st_blocks) * 512, srt.size() + (1U << 20));
    EXPECT_FALSE(echo.empty());
}
#endif

TEST_F(Conv, ConvertsOnManyThreadsAtOnce) {
    constexpr int kThreads = 16;
    constexpr int kCues = 2000;
    std::vector<std::string> expected(kThreads, std::string(kMark));
    for (int t = 0; t < kThreads; ++t) {
        std::string script(kMark);
        for (int cue = 1; cue <= kCues; ++cue) {
            const std::string text = "thread " + std::to_string(t) + " cue " + std::to_string(cue);
            script += "[TIME " + std::to_string(cue * 1000) + "]" + text + "\n";
            // The last cue has no marker after it and is not written, so each script gives 1999
            // cues.
            if (cue < kCues) {
                expected[static_cast<std::size_t>(t)] +=
                    std::to_string(cue) + "\n" + Clock(cue * 1000) + " --> " +
                    Clock(cue * 1000 + 1000) + "\n" + text + "\r\n\r\n";
            }
        }
        WriteWholeFile(folder / ("in" + std::to_string(t)), script);
    }
    testing::internal::CaptureStdout();
    // Atomic because the main thread sets it while the printer reads it.
    std::atomic<bool> done{false};
    std::thread printer([&] {
        while (!done) {
            // One call per line: not every C runtime's printf holds the stream's lock for a
            // whole line.
            std::fwrite("noise\n", 1, 6, stdout);
            std::this_thread::sleep_for(std::chrono::microseconds(50));
        }
    });
    std::vector<std::thread> threads;
    // Not vector<bool>, which packs its elements into shared words: threads writing neighbouring
    // results would then race.
    std::vector<char> results(kThreads, 0);
    for (int t = 0; t < kThreads; ++t) {
        // The number is captured by value, as the loop changes it while the thread runs. The
        // converter is captured by reference, so one object serves all 16 threads.
        threads.emplace_back([&, t] {
            results[static_cast<std::size_t>(t)] =
                quendle.Conv(folder / ("in" + std::to_string(t)),
                             folder / ("out" + std::to_string(t)))
                    ? 1
                    : 0;
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    // Set after the converters have ended, so the noise lasts as long as they do. The printer is
    // joined before the capture is read, so nothing is printed into it late.
    done = true;
    printer.join();
    std::fflush(stdout);
    const std::string echo = testing::internal::GetCapturedStdout();

    for (int t = 0; t < kThreads; ++t) {
        EXPECT_EQ(results[static_cast<std::size_t>(t)], 1) << "thread " << t;
        EXPECT_TRUE(ReadWholeFile(folder / ("out" + std::to_string(t))) ==
                    expected[static_cast<std::size_t>(t)])
            << "thread " << t;
    }
    // Outside the noise, the echo is a run of cues: number, timing line, text.
    std::vector<std::string> lines;
    // Takes one line per round; a missing line feed means that the output ends in the middle of a
    // line.
    for (std::size_t begin = 0; begin < echo.size();) {
        const std::size_t end = echo.find('\n', begin);
        ASSERT_NE(end, std::string::npos);
        std::string line = echo.substr(begin, end - begin);
        begin = end + 1;
        // Noise lines end in LF alone and echo lines in CRLF. Noise that landed inside an echo
        // line would leave a piece without its CR and fail here.
        if (line != "noise") {
            ASSERT_TRUE(!line.empty() && line.back() == '\r') << line;
            line.pop_back();
            lines.push_back(std::move(line));
        }
    }
    // 3 lines * 16 threads * 1999 cues = 95952.
    ASSERT_EQ(lines.size(), std::size_t{3} * kThreads * (kCues - 1));
    // Cues of different threads may come in any order; what is checked is that the three lines of
    // one cue are neighbours.
    for (std::size_t i = 0; i < lines.size(); i += 3) {
        const std::string& number = lines[i];
        const std::string& text = lines[i + 2];
        // The text has to end in " cue " and the number from two lines above. For "thread 3 cue
        // 17" the comparison starts at 15 - 2 - 5 = 8. Lines of two cues mixed together would
        // usually differ in number.
        ASSERT_TRUE(
            text.size() > number.size() &&
            text.compare(text.size() - number.size() - 5, std::string::npos, " cue " + number) == 0)
            << "cue split at line " << i << ": " << number << " / " << lines[i + 1] << " / "
            << text;
        const int cue = std::stoi(number);
        // The number also fixes the times: cue 17 runs from 00:00:17,000 to 00:00:18,000, so a
        // timing line taken from a cue with another number is noticed.
        EXPECT_EQ(lines[i + 1], Clock(cue * 1000) + " --> " + Clock(cue * 1000 + 1000));
    }
}

}  // namespace
}  // namespace Quendle
