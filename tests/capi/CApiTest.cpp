// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <quendle/CPCRAnalyser.h>
#include <quendle/CPacket.h>
#include <quendle/CScriptCheck.h>
#include <quendle/Version.h>
#include <quendle/quendle.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <iterator>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "TestSupport.h"

namespace {

using Quendle::test::ReadWholeFile;
using Quendle::test::ScratchFolder;
using Quendle::test::WriteWholeFile;

// One cue that lasts from 1000 ms to 2000 ms: the wait of 1 second counts from the cue's own time,
// not up to the next "[TIME " line. The last "[TIME " line has no text and adds no cue of its own.
const std::string kScript = "\xEF\xBB\xBF[TIME 1000]a\n[WAIT 1sec]\n[TIME 3000]\n";
// The bytes are compared exactly: the counter and time lines end in LF, the text line and the
// blank line after it in CR LF. The byte order mark is a literal of its own because a hex escape
// takes in every hex digit that follows, so "\xBF1" would be read as one escape too large for a
// char.
const std::string kSrt =
    "\xEF\xBB\xBF"
    "1\n00:00:01,000 --> 00:00:02,000\na\r\n\r\n";

// Gives a name in the form the UTF-16 calls take: uint16_t units, ended by a zero because no
// length is passed. The vector owns the units, so a pointer from data() on a temporary is good
// only until the end of the full expression, which is long enough for one call.
std::vector<std::uint16_t> Utf16(const std::filesystem::path& path) {
    std::vector<std::uint16_t> units;
    for (const char16_t unit : path.u16string()) {
        units.push_back(unit);
    }
    units.push_back(0);
    return units;
}

// Keeps the cues that quendle_conv echoes to stdout out of the test log. Google Test allows one
// stdout capture at a time, so a test of this fixture must not start another; the test that looks
// at the echo therefore uses a plain TEST with a folder of its own.
class CApiConv : public testing::Test {
protected:
    void SetUp() override {
        WriteWholeFile(folder / "in.txt", kScript);
        testing::internal::CaptureStdout();
    }
    void TearDown() override {
        // The capture works on the file descriptor, below the C library's buffer, so text still in
        // the buffer is pushed out while the capture is in place.
        std::fflush(stdout);
        // The text is dropped, but the call is needed: it ends the capture and gives stdout back,
        // without which the next test could not start its own.
        testing::internal::GetCapturedStdout();
    }
    ScratchFolder folder;
};

TEST_F(CApiConv, ConvertsWithUtf16AndUtf8Names) {
    // A name outside ASCII, so that a conversion of names through a narrow code page, or a unit
    // cut to one byte, would miss the file that is read back below.
    const std::filesystem::path target = folder.Path() / std::filesystem::path(u"\u51FA\u529B.srt");
    EXPECT_EQ(quendle_conv(Utf16(folder / "in.txt").data(), Utf16(target).data()), 1);
    EXPECT_EQ(ReadWholeFile(target), kSrt);
    // Removed so that the second comparison can only pass on a file that the UTF-8 call wrote, not
    // on the one left by the UTF-16 call.
    std::filesystem::remove(target);
    EXPECT_EQ(quendle_conv_utf8(Quendle::test::Utf8(folder / "in.txt").c_str(),
                                Quendle::test::Utf8(target).c_str()),
              1);
    EXPECT_EQ(ReadWholeFile(target), kSrt);
}

// Keeps two kinds of failure apart: 0 when the arguments are good but the script cannot be read,
// and a QUENDLE_ERR code when an argument is null or an empty name.
TEST_F(CApiConv, ReportsFailuresAndBadArguments) {
    const auto script = Utf16(folder / "in.txt");
    const auto missing = Utf16(folder / "missing.txt");
    const auto target = Utf16(folder / "out.srt");
    const std::uint16_t empty[] = {0};
    const std::string scriptUtf8 = Quendle::test::Utf8(folder / "in.txt");
    const std::string targetUtf8 = Quendle::test::Utf8(folder / "out.srt");
    // The calls run while this array is being initialised; the loop after it only compares, with
    // the case's name in the message. A new case therefore runs before the check that no target
    // exists.
    const struct {
        const char* name;
        int result;
        int expected;
    } cases[] = {
        {"missing script", quendle_conv(missing.data(), target.data()), 0},
        {"null script", quendle_conv(nullptr, target.data()), QUENDLE_ERR_NULL},
        {"null target", quendle_conv(script.data(), nullptr), QUENDLE_ERR_NULL},
        {"empty script", quendle_conv(empty, target.data()), QUENDLE_ERR_EMPTY},
        {"empty target", quendle_conv(script.data(), empty), QUENDLE_ERR_EMPTY},
        {"UTF-8 null", quendle_conv_utf8(nullptr, targetUtf8.c_str()), QUENDLE_ERR_NULL},
        {"UTF-8 empty", quendle_conv_utf8(scriptUtf8.c_str(), ""), QUENDLE_ERR_EMPTY},
        {"UTF-8 missing", quendle_conv_utf8("/no/such/script", targetUtf8.c_str()), 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.result, c.expected) << c.name;
    }
    // Most of the cases name this target, among them the two with a missing script: a conversion
    // that cannot start must not leave an empty file behind.
    EXPECT_FALSE(std::filesystem::exists(folder / "out.srt"));
}

// Holds the C functions against CPacket and against the rule worked out here by hand, so that an
// error shared by both would still show. The sizes go past 204, the room CPacket has inside the
// object, and so also reach packets kept on the heap.
TEST(CApiPacket, AnswersAsTheClassDoesForEveryLengthAndFlag) {
    for (std::size_t size = 0; size <= 300; ++size) {
        // Bit 5 decides whether byte 5 is looked at: it is clear in 0x00 and 0x10, set in 0x20,
        // 0x30 and 0xF0.
        for (const int byte3 : {0x00, 0x10, 0x20, 0x30, 0xF0}) {
            // Bit 4 is the flag. 0xEF has every bit but that one and 0x10 has no other, so a test
            // of the wrong bit gives a wrong answer for at least one of them.
            for (const int byte5 : {0x00, 0x10, 0xEF, 0xFF}) {
                // The filler is not zero, so the PCR field holds a value that a wrong offset or a
                // result left at 0 would not match by chance as easily.
                std::vector<std::uint8_t> bytes(size, 0x5A);
                if (size > 3) {
                    bytes[3] = static_cast<std::uint8_t>(byte3);
                }
                if (size > 5) {
                    bytes[5] = static_cast<std::uint8_t>(byte5);
                }
                const std::string label = std::to_string(size) + " bytes, " +
                                          std::to_string(byte3) + "/" + std::to_string(byte5);
                const bool adaptation = (byte3 & 0x20) != 0;
                // Byte 5 is needed only when bit 5 of byte 3 is set: 4 bytes with byte 3 at 0x10
                // make a packet without a PCR, while 4 or 5 bytes with 0x20 are refused and 6 are
                // enough.
                const bool buildable = size > 3 && (!adaptation || size > 5);

                // For size 0 the vector's data() may be null. The expected answer is the same
                // either way, since a null pointer with size 0 counts as an empty packet.
                const int hasPcr = quendle_packet_has_pcr(bytes.data(), size);
                // A value no PCR can have, so that a refused call that wrote to the result would
                // be noticed.
                double ms = -1.0;
                const int read = quendle_packet_get_pcr(bytes.data(), size, &ms);
                if (!buildable) {
                    EXPECT_EQ(hasPcr, QUENDLE_ERR_RANGE) << label;
                    EXPECT_THROW(Quendle::CPacket(bytes.data(), size), std::out_of_range) << label;
                    EXPECT_EQ(read, QUENDLE_ERR_RANGE) << label;
                    continue;
                }
                const Quendle::CPacket packet(bytes.data(), size);
                EXPECT_EQ(hasPcr, adaptation && (byte5 & 0x10) != 0 ? 1 : 0) << label;
                EXPECT_EQ(hasPcr, packet.HasPCR() ? 1 : 0) << label;
                // The PCR field ends with byte 11. A packet of 6 to 11 bytes can thus say that it
                // carries a PCR, yet reading it is refused.
                if (size < 12) {
                    EXPECT_EQ(read, QUENDLE_ERR_RANGE) << label;
                    EXPECT_EQ(ms, -1.0) << label;
                    EXPECT_THROW((void)packet.GetPCR(), std::out_of_range) << label;
                } else {
                    EXPECT_EQ(read, QUENDLE_OK) << label;
                    // Compared whether or not the flag is set: both interfaces read bytes 6 to 11
                    // of a long enough packet and leave it to the caller to ask first whether they
                    // are a PCR.
                    EXPECT_EQ(ms, packet.GetPCR()) << label;
                }
            }
        }
    }
}

TEST(CApiPacket, TellsANullPacketFromAnEmptyOne) {
    double ms = 0.0;
    // Byte 3 announces an adaptation field and byte 5 has PCR_flag set. The base's 33 bits start
    // at byte 6 and end with the top bit of byte 10, so 0x2D (45) in byte 9 is a base of 90; 90 *
    // 300 = 27000 ticks of 27 MHz, which is exactly 1 ms.
    const std::uint8_t bytes[12] = {0x47, 0, 0, 0x30, 7, 0x10, 0, 0, 0, 0x2D, 0, 0};
    // With size 0 there is nothing to point at, so null is taken as a packet too short to have a
    // byte 3. With size 188 the pointer itself is at fault, and the code differs.
    EXPECT_EQ(quendle_packet_has_pcr(nullptr, 0), QUENDLE_ERR_RANGE);
    EXPECT_EQ(quendle_packet_has_pcr(nullptr, 188), QUENDLE_ERR_NULL);
    EXPECT_EQ(quendle_packet_get_pcr(nullptr, 0, &ms), QUENDLE_ERR_RANGE);
    EXPECT_EQ(quendle_packet_get_pcr(nullptr, 188, &ms), QUENDLE_ERR_NULL);
    EXPECT_EQ(quendle_packet_get_pcr(bytes, sizeof bytes, nullptr), QUENDLE_ERR_NULL);
    EXPECT_EQ(quendle_packet_get_pcr(bytes, sizeof bytes, &ms), QUENDLE_OK);
    EXPECT_EQ(ms, 1.0);
}

// A real constant-bitrate stream (its 60 ms PCR period breaks the older 40 ms limit) through
// the C interface in pieces of 1000 bytes, against the C++ class.
TEST(CApiPcrAnalyser, GivesTheClassFiguresAndEvents) {
    const std::string stream =
        ReadWholeFile(std::filesystem::path(QUENDLE_TEST_DATA) / "ts" / "cbr-pcr60.ts");
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(stream.data());
    Quendle::CPCRAnalyser expected(40.0);
    std::vector<Quendle::PCREvent> expectedEvents;
    // Set before the first Feed, since events are handed over as the stream is read. The vector is
    // captured by reference and has to outlive the analyser's use of it.
    expected.OnEvent([&](const Quendle::PCREvent& e) { expectedEvents.push_back(e); });
    expected.Feed(bytes, stream.size());
    expected.Finish();
    ASSERT_EQ(expected.Results().size(), 1U);
    const Quendle::PCRPidReport want = expected.Results()[0];

    quendle_pcr_analyser* analyser = quendle_pcr_analyser_create(40.0);
    ASSERT_NE(analyser, nullptr);
    std::vector<quendle_pcr_event> events;
    // The lambda captures nothing, as only such a lambda converts to a C function pointer; the
    // vector reaches it through the user pointer instead.
    ASSERT_EQ(quendle_pcr_analyser_set_callback(
                  analyser,
                  [](const quendle_pcr_event* e, void* user) {
                      // Copies the event itself, so that the comparison further down does not
                      // depend on how long the pointer stays good.
                      static_cast<std::vector<quendle_pcr_event>*>(user)->push_back(*e);
                  },
                  &events),
              QUENDLE_OK);
    // 1000 is not a multiple of 188 (five packets take 940 bytes), so packets are cut across calls
    // and the analyser has to join them. The last piece is whatever remains.
    for (std::size_t at = 0; at < stream.size(); at += 1000) {
        ASSERT_EQ(quendle_pcr_analyser_feed(analyser, bytes + at,
                                            std::min<std::size_t>(1000, stream.size() - at)),
                  QUENDLE_OK);
    }
    ASSERT_EQ(quendle_pcr_analyser_finish(analyser), QUENDLE_OK);
    // A finished analyser takes no more bytes. The packet count on the next line also shows that
    // these 188 were not added to it.
    EXPECT_EQ(quendle_pcr_analyser_feed(analyser, bytes, 188), QUENDLE_ERR_STATE);
    EXPECT_EQ(quendle_pcr_analyser_packets(analyser), stream.size() / 188);
    ASSERT_EQ(quendle_pcr_analyser_pid_count(analyser), 1U);

    quendle_pcr_report report{};
    // The caller states the size first; the library goes by it to know which fields there are to
    // fill, and leaves it as it was.
    report.size = sizeof report;
    ASSERT_EQ(quendle_pcr_analyser_report(analyser, 0, &report), QUENDLE_OK);
    EXPECT_EQ(report.size, sizeof report);
    EXPECT_EQ(report.pid, want.pid);
    EXPECT_EQ(report.pcrs, want.pcrs);
    EXPECT_EQ(report.intervals, want.intervals);
    EXPECT_EQ(report.interval_mean_ms, want.intervalMeanMs);
    EXPECT_EQ(report.bitrate_bps, want.bitrateBps);
    EXPECT_EQ(report.accuracy_max_abs_ns, want.accuracyMaxAbsNs);
    EXPECT_EQ(report.accuracy_errors, want.accuracyErrors);
    // NaN is unequal even to itself, so the comparison above would fail on it too; this says
    // outright that the stream was judged to have an accuracy figure.
    EXPECT_FALSE(std::isnan(report.accuracy_max_abs_ns));
    ASSERT_EQ(events.size(), expectedEvents.size());
    // Without an event the loop would compare nothing and still pass. The limit of 40 ms, below
    // the stream's period, is what makes events certain here.
    ASSERT_FALSE(events.empty());
    for (std::size_t i = 0; i < events.size(); ++i) {
        EXPECT_EQ(events[i].packet, expectedEvents[i].packet);
        EXPECT_EQ(events[i].kind, static_cast<int>(expectedEvents[i].kind));
        EXPECT_EQ(events[i].value, expectedEvents[i].value);
    }
    // The comparison of kinds above casts the C++ enumerator to int, which is right only while the
    // C constants have the same numbers.
    EXPECT_EQ(QUENDLE_PCR_ACCURACY, static_cast<int>(Quendle::PCREventKind::Accuracy));
    EXPECT_EQ(QUENDLE_PCR_DECLARED_DISCONTINUITY,
              static_cast<int>(Quendle::PCREventKind::DeclaredDiscontinuity));

    // A caller built against a shorter struct gets only the fields it knows.
    quendle_pcr_report shorter{};
    // The size ends where intervals begins, so it covers size, pid and pcrs. The 12345 put into
    // intervals must still be there after the call: a write past the stated size would be a write
    // past an older caller's memory.
    shorter.size = offsetof(quendle_pcr_report, intervals);
    shorter.intervals = 12345;
    EXPECT_EQ(quendle_pcr_analyser_report(analyser, 0, &shorter), QUENDLE_OK);
    EXPECT_EQ(shorter.pcrs, want.pcrs);
    EXPECT_EQ(shorter.intervals, 12345U);
    // One byte does not even hold the size member, so there is no field that could be filled.
    shorter.size = 1;
    EXPECT_EQ(quendle_pcr_analyser_report(analyser, 0, &shorter), QUENDLE_ERR_SIZE);
    EXPECT_EQ(quendle_pcr_analyser_report(analyser, 1, &report), QUENDLE_ERR_RANGE);
    quendle_pcr_analyser_destroy(analyser);
}

TEST(CApiPcrAnalyser, RefusesBadArguments) {
    // Cleared first so that EINVAL can only come from the call that follows.
    errno = 0;
    EXPECT_EQ(quendle_pcr_analyser_create(0.0), nullptr);
    EXPECT_EQ(errno, EINVAL);
    // NaN needs a case of its own: each ordering comparison with it is false, so a check such as
    // "limit <= 0" would let it pass.
    EXPECT_EQ(quendle_pcr_analyser_create(std::nan("")), nullptr);
    EXPECT_EQ(quendle_pcr_analyser_feed(nullptr, nullptr, 0), QUENDLE_ERR_NULL);
    EXPECT_EQ(quendle_pcr_analyser_finish(nullptr), QUENDLE_ERR_NULL);
    // The count has no room for an error code, so a null analyser reads as having no PIDs.
    EXPECT_EQ(quendle_pcr_analyser_pid_count(nullptr), 0U);
    quendle_pcr_report report{};
    report.size = sizeof report;
    EXPECT_EQ(quendle_pcr_analyser_report(nullptr, 0, &report), QUENDLE_ERR_NULL);
    quendle_pcr_analyser* analyser = quendle_pcr_analyser_create(40.0);
    ASSERT_NE(analyser, nullptr);
    // Null is refused only when it comes with a length; null with 0 bytes is an empty piece and
    // changes nothing.
    EXPECT_EQ(quendle_pcr_analyser_feed(analyser, nullptr, 5), QUENDLE_ERR_NULL);
    EXPECT_EQ(quendle_pcr_analyser_feed(analyser, nullptr, 0), QUENDLE_OK);
    EXPECT_EQ(quendle_pcr_analyser_report(analyser, 0, nullptr), QUENDLE_ERR_NULL);
    // A null callback is a valid setting: the analyser then simply has nobody to tell.
    EXPECT_EQ(quendle_pcr_analyser_set_callback(analyser, nullptr, nullptr), QUENDLE_OK);
    EXPECT_EQ(quendle_pcr_analyser_finish(analyser), QUENDLE_OK);
    EXPECT_EQ(quendle_pcr_analyser_pid_count(analyser), 0U);
    quendle_pcr_analyser_destroy(analyser);
    quendle_pcr_analyser_destroy(nullptr);
}

TEST(CApiCheck, HandsEveryFindingToTheCallback) {
    ScratchFolder folder;
    WriteWholeFile(folder / "s.txt", "\xEF\xBB\xBF[TIME 0]\n[TIME 100]a\n[TIME 200]tail\n");
    struct Seen {
        std::vector<std::string> rules;
        std::vector<int> levels;
        std::vector<std::uint64_t> lines;
    } seen;
    // Stored in a variable, without captures, so that the UTF-8 and the UTF-16 call can share it.
    // The rule's name is copied into a string, and columns count from 1.
    const auto collect = [](const quendle_check_finding* f, void* user) {
        auto* s = static_cast<Seen*>(user);
        s->rules.emplace_back(f->rule);
        s->levels.push_back(f->level);
        s->lines.push_back(f->line);
        EXPECT_GE(f->column, 1U);
        EXPECT_NE(std::string(f->message), "");
    };
    quendle_check_rules rules{};
    rules.size = sizeof rules;
    // This profile sets the limits to 0, which turns the quality rules off. Only the rules on the
    // script's structure can report, which is why the findings below can be listed in full.
    ASSERT_EQ(quendle_check_rules_profile(&rules, "none"), QUENDLE_OK);
    EXPECT_EQ(rules.max_line_width, 0.0);
    std::uint64_t cues = 0;
    const std::string name = (folder / "s.txt").string();
    // The 1 says that the script was read to its end, not that it is free of errors: both findings
    // are of the error level.
    ASSERT_EQ(quendle_check_utf8(name.c_str(), &rules, collect, &seen, &cues), 1);
    EXPECT_EQ(cues, 2U);
    EXPECT_EQ(seen.rules, (std::vector<std::string>{"empty-text", "last-cue-dropped"}));
    EXPECT_EQ(seen.levels, (std::vector<int>{QUENDLE_CHECK_ERROR, QUENDLE_CHECK_ERROR}));
    EXPECT_EQ(seen.lines, (std::vector<std::uint64_t>{1, 3}));

    // UTF-16 names, the netflix profile by default, and a caller's older, shorter struct.
    seen = {};
    const auto utf16 = Utf16(folder / "s.txt");
    ASSERT_EQ(quendle_check(utf16.data(), nullptr, collect, &seen, nullptr), 1);
    EXPECT_GT(seen.rules.size(), 2U);  // the 100 ms cues are too short
    quendle_check_rules shorter{};
    // Only max_line_width lies within this size. The profile's 13 is filled in, while max_lines
    // keeps its 0 although the profile has a limit for it.
    shorter.size = offsetof(quendle_check_rules, max_lines);
    ASSERT_EQ(quendle_check_rules_profile(&shorter, "netflix-ja"), QUENDLE_OK);
    EXPECT_EQ(shorter.max_line_width, 13.0);
    EXPECT_EQ(shorter.max_lines, 0.0);

    errno = 0;
    // The callback and the count may both be null, so a caller can ask only whether the script can
    // be read. A file that is not there gives 0, with the reason in errno.
    EXPECT_EQ(quendle_check_utf8((folder / "missing.txt").string().c_str(), nullptr, nullptr,
                                 nullptr, nullptr),
              0);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(quendle_check_utf8(nullptr, nullptr, nullptr, nullptr, nullptr), QUENDLE_ERR_NULL);
    EXPECT_EQ(quendle_check_utf8("", nullptr, nullptr, nullptr, nullptr), QUENDLE_ERR_EMPTY);
    quendle_check_rules tiny{};
    tiny.size = 1;
    EXPECT_EQ(quendle_check_utf8(name.c_str(), &tiny, nullptr, nullptr, nullptr), QUENDLE_ERR_SIZE);
    // A profile that is not known has a code of its own, apart from those for a null pointer or a
    // bad size.
    EXPECT_EQ(quendle_check_rules_profile(&rules, "broadcast"), QUENDLE_ERR_PROFILE);
    EXPECT_EQ(quendle_check_rules_profile(nullptr, "none"), QUENDLE_ERR_NULL);
}

// What a callback may do on its own analyser: destroy it, which waits for the call that
// ran the callback to return; every other call is refused. Run under AddressSanitizer, a
// use after free shows.
TEST(CApiPcrAnalyser, RefusesCallsFromItsOwnCallbackAndDefersDestroy) {
    const std::string stream =
        ReadWholeFile(std::filesystem::path(QUENDLE_TEST_DATA) / "ts" / "cbr-pcr60.ts");
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(stream.data());
    enum Call { kFeed, kFinish, kReport, kSetCallback, kCounts, kDestroy };
    // One round for each call, each with a new analyser, since a destroyed or finished one could
    // not serve the next.
    for (const Call call : {kFeed, kFinish, kReport, kSetCallback, kCounts, kDestroy}) {
        // Lives on the test's side and outlasts the analyser, so the callback can still write to
        // it after destroying its handle. The result starts at 1, so a callback that did not run
        // is not taken for a refused call.
        struct Context {
            quendle_pcr_analyser* analyser;
            Call call;
            int result = 1;
            std::size_t events = 0;
        } context{quendle_pcr_analyser_create(40.0), call};
        ASSERT_NE(context.analyser, nullptr);
        const auto onEvent = [](const quendle_pcr_event*, void* user) {
            auto& c = *static_cast<Context*>(user);
            // Only the first event makes the call; later ones are just counted. The count then
            // tells whether events went on after a refused call and stopped after a destroy.
            if (c.events++ != 0) {
                return;
            }
            quendle_pcr_report report{};
            report.size = sizeof report;
            switch (c.call) {
                case kFeed:
                    // Outside a callback, null with 0 bytes is accepted, so a refusal here can
                    // only be due to the place the call is made from.
                    c.result = quendle_pcr_analyser_feed(c.analyser, nullptr, 0);
                    break;
                case kFinish:
                    c.result = quendle_pcr_analyser_finish(c.analyser);
                    break;
                case kReport:
                    c.result = quendle_pcr_analyser_report(c.analyser, 0, &report);
                    break;
                case kSetCallback:
                    c.result = quendle_pcr_analyser_set_callback(c.analyser, nullptr, nullptr);
                    break;
                case kCounts:
                    // These two return counts and cannot give an error code. Both being 0 stands
                    // for the refusal and is turned into QUENDLE_ERR_STATE, so that one check
                    // after the switch serves every call.
                    c.result = quendle_pcr_analyser_pid_count(c.analyser) == 0 &&
                                       quendle_pcr_analyser_packets(c.analyser) == 0
                                   ? QUENDLE_ERR_STATE
                                   : QUENDLE_OK;
                    break;
                case kDestroy:
                    quendle_pcr_analyser_destroy(c.analyser);
                    c.result = QUENDLE_OK;
                    break;
            }
        };
        ASSERT_EQ(quendle_pcr_analyser_set_callback(context.analyser, onEvent, &context),
                  QUENDLE_OK);
        // The whole stream goes in with one call, so there is still much to read when the first
        // event comes. The feed reports success even when its analyser was destroyed on the way.
        EXPECT_EQ(quendle_pcr_analyser_feed(context.analyser, bytes, stream.size()), QUENDLE_OK);
        if (call == kDestroy) {
            EXPECT_EQ(context.events, 1U) << "no callback after the destroy";
            continue;  // freed when the feed returned
        }
        EXPECT_EQ(context.result, QUENDLE_ERR_STATE) << "call " << call;
        // A refused call must not disturb the feed it came from. For kSetCallback this also shows
        // that the null callback was not taken over, as no further event would have arrived.
        EXPECT_GT(context.events, 1U) << "call " << call;
        // Outside the callback the handle works as before.
        EXPECT_EQ(quendle_pcr_analyser_finish(context.analyser), QUENDLE_OK);
        EXPECT_EQ(quendle_pcr_analyser_pid_count(context.analyser), 1U);
        quendle_pcr_analyser_destroy(context.analyser);
    }
}

// A size-first struct's size may end after any field, never inside one.
TEST(CApiStructs, RefuseASizeThatEndsInsideAField) {
    quendle_pcr_analyser* analyser = quendle_pcr_analyser_create(100.0);
    ASSERT_NE(analyser, nullptr);
    const std::string stream =
        ReadWholeFile(std::filesystem::path(QUENDLE_TEST_DATA) / "ts" / "cbr-pcr20.ts");
    ASSERT_EQ(quendle_pcr_analyser_feed(
                  analyser, reinterpret_cast<const std::uint8_t*>(stream.data()), stream.size()),
              QUENDLE_OK);
    ASSERT_EQ(quendle_pcr_analyser_finish(analyser), QUENDLE_OK);
    // Each entry is a field's offset and width in bytes. Gaps between fields are padding and do
    // not count as inside one, so a size that ends there is accepted. A field added to the struct
    // needs a line here too.
    const std::pair<std::size_t, std::size_t> reportFields[] = {
        {offsetof(quendle_pcr_report, pid), 2},
        {offsetof(quendle_pcr_report, pcrs), 8},
        {offsetof(quendle_pcr_report, intervals), 8},
        {offsetof(quendle_pcr_report, interval_min_ms), 8},
        {offsetof(quendle_pcr_report, interval_mean_ms), 8},
        {offsetof(quendle_pcr_report, interval_max_ms), 8},
        {offsetof(quendle_pcr_report, repetition_errors), 8},
        {offsetof(quendle_pcr_report, discontinuity_errors), 8},
        {offsetof(quendle_pcr_report, declared_discontinuities), 8},
        {offsetof(quendle_pcr_report, bitrate_bps), 8},
        {offsetof(quendle_pcr_report, accuracy_pcrs), 8},
        {offsetof(quendle_pcr_report, accuracy_max_abs_ns), 8},
        {offsetof(quendle_pcr_report, accuracy_errors), 8},
        {offsetof(quendle_pcr_report, continuity_errors), 8},
        {offsetof(quendle_pcr_report, transport_errors), 8},
        {offsetof(quendle_pcr_report, constant_bitrate), sizeof(int)},
    };
    // The least a report may have is its size and the PID. With a size_t of 8 bytes that is 10:
    // sizes 10 to 16 are accepted, 17 to 23 end inside pcrs and are refused, and 24 is accepted
    // again.
    const std::size_t head = offsetof(quendle_pcr_report, pid) + 2;
    // Goes 8 bytes past the struct, since a size larger than the library's own is accepted as
    // well; a caller with a longer, later struct would give one.
    for (std::size_t size = 0; size <= sizeof(quendle_pcr_report) + 8; ++size) {
        // Both comparisons are strict: a size equal to the offset stops just before the field, and
        // one equal to offset plus width takes it in whole.
        const bool inside = std::any_of(
            std::begin(reportFields), std::end(reportFields),
            [size](const auto& f) { return size > f.first && size < f.first + f.second; });
        quendle_pcr_report report{};
        report.size = size;
        const int expected = size < head || inside ? QUENDLE_ERR_SIZE : QUENDLE_OK;
        EXPECT_EQ(quendle_pcr_analyser_report(analyser, 0, &report), expected) << "size " << size;
    }
    quendle_pcr_report full{};
    full.size = sizeof full;
    ASSERT_EQ(quendle_pcr_analyser_report(analyser, 0, &full), QUENDLE_OK);
    EXPECT_EQ(full.constant_bitrate, 1);
    // Unsigned counts add up to 0 only when both are 0.
    EXPECT_EQ(full.continuity_errors + full.transport_errors, 0U);
    quendle_pcr_analyser_destroy(analyser);

    const std::pair<std::size_t, std::size_t> rulesFields[] = {
        {offsetof(quendle_check_rules, max_line_width), 8},
        {offsetof(quendle_check_rules, max_lines), 8},
        {offsetof(quendle_check_rules, max_chars_per_second), 8},
        {offsetof(quendle_check_rules, min_duration_ms), 8},
        {offsetof(quendle_check_rules, max_duration_ms), 8},
        {offsetof(quendle_check_rules, min_gap_ms), 8},
        {offsetof(quendle_check_rules, east_asian_widths), sizeof(int)},
    };
    for (std::size_t size = 0; size <= sizeof(quendle_check_rules) + 8; ++size) {
        const bool inside = std::any_of(
            std::begin(rulesFields), std::end(rulesFields),
            [size](const auto& f) { return size > f.first && size < f.first + f.second; });
        quendle_check_rules rules{};
        rules.size = size;
        // Unlike the report, this struct has no field that must be there: the size member alone is
        // enough and leaves the library nothing to fill.
        const int expected = size < sizeof(std::size_t) || inside ? QUENDLE_ERR_SIZE : QUENDLE_OK;
        EXPECT_EQ(quendle_check_rules_profile(&rules, "netflix"), expected) << "size " << size;
    }
}

// The C struct's fields are the catalogue's limits, each where its name says.
TEST(CApiCheck, GivesEachProfileLimitInItsOwnField) {
    // Ties each C field to the id of the rule it limits. Two fields filled in swapped order would
    // still hold plausible numbers, and only a comparison by name shows it.
    const struct {
        double quendle_check_rules::*field;
        const char* rule;
    } fields[] = {{&quendle_check_rules::max_line_width, "line-too-long"},
                  {&quendle_check_rules::max_lines, "too-many-lines"},
                  {&quendle_check_rules::max_chars_per_second, "reading-speed"},
                  {&quendle_check_rules::min_duration_ms, "too-short"},
                  {&quendle_check_rules::max_duration_ms, "too-long"},
                  {&quendle_check_rules::min_gap_ms, "gap-too-small"}};
    std::size_t count = 0;
    const Quendle::CheckRuleInfo* rules = Quendle::CScriptCheck::Rules(count);
    for (const char* profile : {"netflix", "netflix-ja"}) {
        quendle_check_rules c{};
        c.size = sizeof c;
        ASSERT_EQ(quendle_check_rules_profile(&c, profile), QUENDLE_OK);
        EXPECT_EQ(c.east_asian_widths, std::string(profile) == "netflix-ja" ? 1 : 0);
        for (const auto& f : fields) {
            // Looked up by id, so the order of the catalogue may change without breaking this
            // test.
            const auto* row = std::find_if(
                rules, rules + count, [&](const auto& r) { return std::string(r.id) == f.rule; });
            // Must stop the test: the position of the row is used as an index just below, and one
            // past the end is no rule.
            ASSERT_NE(row, rules + count) << f.rule;
            // Limits are asked for by the rule's position in the catalogue, so the distance from
            // its start is the index. A null answer would be dereferenced below, hence the ASSERT.
            const Quendle::CheckRuleLimit* limit =
                Quendle::CScriptCheck::Limit(static_cast<std::size_t>(row - rules));
            ASSERT_NE(limit, nullptr) << f.rule;
            EXPECT_EQ(c.*f.field,
                      std::string(profile) == "netflix" ? limit->netflix : limit->netflixJa)
                << profile << " " << f.rule;
        }
    }
}

TEST(CApiCheck, RefusesLimitsThatAreNotNumbersOfAtLeastZero) {
    ScratchFolder folder;
    WriteWholeFile(folder / "s.txt", "\xEF\xBB\xBF[TIME 0]a\n[TIME 2000]\n");
    const std::string name = (folder / "s.txt").string();
    // Negative, not a number, and infinite in both directions. Infinity is refused too: a rule is
    // turned off with 0, not with a limit that cannot be reached.
    for (const double bad : {-1.0, std::nan(""), double{INFINITY}, -double{INFINITY}}) {
        for (int field = 0; field < 6; ++field) {
            quendle_check_rules rules{};
            rules.size = sizeof rules;
            // Filled anew for each value, so exactly one limit is bad and the refusal can only be
            // due to it.
            ASSERT_EQ(quendle_check_rules_profile(&rules, "netflix"), QUENDLE_OK);
            double* limits[] = {&rules.max_line_width,       &rules.max_lines,
                                &rules.max_chars_per_second, &rules.min_duration_ms,
                                &rules.max_duration_ms,      &rules.min_gap_ms};
            *limits[field] = bad;
            EXPECT_EQ(quendle_check_utf8(name.c_str(), &rules, nullptr, nullptr, nullptr),
                      QUENDLE_ERR_RANGE)
                << "field " << field << " = " << bad;
        }
    }
    // Zero is the lowest limit allowed, and a struct with nothing set but its size is therefore
    // valid.
    quendle_check_rules zero{};
    zero.size = sizeof zero;
    EXPECT_EQ(quendle_check_utf8(name.c_str(), &zero, nullptr, nullptr, nullptr), 1);
}

// The events of the stream's health go only to the callback that asks for every kind; the
// stream's figures and the kind names are the class's.
TEST(CApiPcrAnalyser, HandsEveryKindToTheCallbackThatAsksAndGivesTheStreamFigures) {
    std::string stream =
        ReadWholeFile(std::filesystem::path(QUENDLE_TEST_DATA) / "ts" / "cbr-pcr20.ts");
    // The first byte of packet 100, counted from 0, at offset 18800. A single bad byte is enough
    // for an error but not for a loss of sync, as the counts below show.
    stream[std::size_t{100} * 188] = '\0';  // a wrong sync byte
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(stream.data());
    // No limit is given here, while the C analyser gets 100.0. The events are compared one by one,
    // so the class's default has to judge the stream as that value does.
    Quendle::CPCRAnalyser expected;
    std::vector<Quendle::PCREvent> want;
    expected.OnEvent([&](const Quendle::PCREvent& e) { want.push_back(e); });
    expected.Feed(bytes, stream.size());
    expected.Finish();
    for (const bool every : {false, true}) {
        quendle_pcr_analyser* analyser = quendle_pcr_analyser_create(100.0);
        std::vector<quendle_pcr_event> events;
        const auto collect = [](const quendle_pcr_event* e, void* user) {
            static_cast<std::vector<quendle_pcr_event>*>(user)->push_back(*e);
        };
        ASSERT_EQ(every ? quendle_pcr_analyser_set_event_callback(analyser, collect, &events)
                        : quendle_pcr_analyser_set_callback(analyser, collect, &events),
                  QUENDLE_OK);
        ASSERT_EQ(quendle_pcr_analyser_feed(analyser, bytes, stream.size()), QUENDLE_OK);
        ASSERT_EQ(quendle_pcr_analyser_finish(analyser), QUENDLE_OK);
        std::vector<Quendle::PCREvent> kinds;
        for (const Quendle::PCREvent& e : want) {
            // The older callback gets the kinds up to and including this one, so the filter rests
            // on the enumerators' order: a kind added before it would be expected from the older
            // callback as well.
            if (every || e.kind <= Quendle::PCREventKind::DeclaredDiscontinuity) {
                kinds.push_back(e);
            }
        }
        ASSERT_EQ(events.size(), kinds.size()) << every;
        for (std::size_t i = 0; i < events.size(); ++i) {
            EXPECT_EQ(events[i].kind, static_cast<int>(kinds[i].kind));
            EXPECT_EQ(events[i].pid, kinds[i].pid);
            EXPECT_EQ(events[i].packet, kinds[i].packet);
        }
        // An event that belongs to no single PID has QUENDLE_PCR_WHOLE_STREAM in its place. Its
        // value is the byte offset of the bad sync byte, 100 * 188 = 18800.
        const bool sawSync = std::any_of(events.begin(), events.end(), [](const auto& e) {
            return e.kind == QUENDLE_PCR_SYNC_BYTE && e.pid == QUENDLE_PCR_WHOLE_STREAM &&
                   e.value == 100.0 * 188;
        });
        EXPECT_EQ(sawSync, every);
        quendle_pcr_stream_report report{};
        report.size = sizeof report;
        ASSERT_EQ(quendle_pcr_analyser_stream(analyser, &report), QUENDLE_OK);
        // The damaged packet is still counted, because it keeps its place in the stream.
        EXPECT_EQ(report.packets, stream.size() / 188);
        EXPECT_EQ(report.packet_size, 188U);
        EXPECT_EQ(report.damaged_packets, 1U);
        EXPECT_EQ(report.sync_byte_errors, 1U);
        EXPECT_EQ(report.sync_losses, 0U);
        // Three bytes into a field: the rule on sizes holds for this struct as for the PID report.
        report.size = offsetof(quendle_pcr_stream_report, packets) + 3;
        EXPECT_EQ(quendle_pcr_analyser_stream(analyser, &report), QUENDLE_ERR_SIZE);
        quendle_pcr_analyser_destroy(analyser);
    }
    // The kinds are numbered 0 to 7 without a gap, and a number on either side of that range has
    // no name. A new kind moves both the bound of this loop and the 8 below.
    for (int kind = 0; kind < 8; ++kind) {
        EXPECT_STREQ(quendle_pcr_event_kind_name(kind),
                     Quendle::PCREventKindName(static_cast<Quendle::PCREventKind>(kind)));
    }
    EXPECT_EQ(quendle_pcr_event_kind_name(8), nullptr);
    EXPECT_EQ(quendle_pcr_event_kind_name(-1), nullptr);
}

TEST(CApiCheck, TellsErrnoAndTheDisplayColumn) {
    ScratchFolder folder;
    EXPECT_EQ(quendle_check_utf8((folder / "missing.txt").string().c_str(), nullptr, nullptr,
                                 nullptr, nullptr),
              0);
    // Asked right after the failed call, before another library call could set errno again.
    EXPECT_EQ(quendle_errno(), ENOENT);
    WriteWholeFile(folder / "t.txt", "[TIME 0]a\n[WAIT \t1 x]\n[TIME 9000]\n");
    std::vector<std::pair<std::uint64_t, std::uint64_t>> columns;
    ASSERT_EQ(quendle_check_utf8(
                  (folder / "t.txt").string().c_str(), nullptr,
                  [](const quendle_check_finding* f, void* user) {
                      // A caller compiled with these headers sees every member filled.
                      if (std::string(f->rule) == "marker-trailing" &&
                          f->size == sizeof(quendle_check_finding)) {
                          static_cast<std::vector<std::pair<std::uint64_t, std::uint64_t>>*>(user)
                              ->emplace_back(f->column, f->display_column);
                      }
                  },
                  &columns, nullptr),
              1);
    ASSERT_EQ(columns.size(), 1U);
    EXPECT_EQ(columns[0], std::make_pair(std::uint64_t{9}, std::uint64_t{10}));
}

TEST(CApiVersion, IsTheLibraryVersion) {
    // The release number of the build, the same in every build of one source.
    EXPECT_STREQ(quendle_version(), Quendle::Version());
    EXPECT_STREQ(quendle_version(), QUENDLE_RELEASE);
    unsigned major = 0;
    unsigned minor = 0;
    unsigned patch = 0;
    int end = 0;
    // %n stores how many characters were read and is not counted in the result, so 3 means that
    // all three numbers were found. For "1.1.0-dev" it stores 5, and the rest is "-dev".
    EXPECT_EQ(std::sscanf(quendle_version(), "%u.%u.%u%n", &major, &minor, &patch, &end), 3)
        << quendle_version();
    EXPECT_EQ(major, 1U);
    // A release, or a tree on its way to one.
    const std::string rest = quendle_version() + end;
    EXPECT_TRUE(rest.empty() || rest == "-dev") << quendle_version();
}

}  // namespace

namespace {

// The options struct: the defaults are quendle_conv's, a caller that knows fewer fields
// gets the defaults for the rest, and the options reach the file.
TEST(CApi, ConvertsInTheFormTheOptionsGive) {
    ScratchFolder folder;
    // One cue from 0 to 1500 ms whose text has an "&" and a line break, the two things that the
    // output forms below treat differently.
    WriteWholeFile(folder / "in.txt", "\xEF\xBB\xBF[TIME 0]a & b\nline 2\n[TIME 1500]\n");
    const std::string script = Quendle::test::Utf8(folder / "in.txt");
    const std::u16string script16 = (folder / "in.txt").u16string();
    const auto* script16Units = reinterpret_cast<const uint16_t*>(script16.c_str());

    quendle_conv_options options{};
    options.size = sizeof options;
    // A value to be overwritten: the defaults must replace what the caller had in the struct, and
    // only size is read from it.
    options.format = 7;
    ASSERT_EQ(quendle_conv_options_default(&options), QUENDLE_OK);
    EXPECT_EQ(options.size, sizeof options);
    EXPECT_EQ(options.echo, 1);
    EXPECT_EQ(options.line_breaks, QUENDLE_LINE_BREAKS_SEPARATOR);
    EXPECT_EQ(options.format, QUENDLE_FORMAT_SRT);

    options.echo = 0;
    options.format = QUENDLE_FORMAT_WEBVTT;
    const std::string vtt = Quendle::test::Utf8(folder / "out.vtt");
    // Covers both conversions that follow, so the empty text below shows that echo = 0 holds for
    // UTF-8 and UTF-16 names alike.
    testing::internal::CaptureStdout();
    EXPECT_EQ(quendle_convert_utf8(script.c_str(), vtt.c_str(), &options), 1);
    const std::u16string vtt16 = (folder / "out16.vtt").u16string();
    EXPECT_EQ(
        quendle_convert(script16Units, reinterpret_cast<const uint16_t*>(vtt16.c_str()), &options),
        1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    // Unlike SRT, this form has no byte order mark, a point before the milliseconds, LF throughout
    // and "&" escaped. The line break stays a real one although line_breaks still asks for the
    // separator.
    const std::string expectedVtt =
        "WEBVTT\n\n1\n00:00:00.000 --> 00:00:01.500\na &amp; b\nline 2\n\n";
    EXPECT_EQ(ReadWholeFile(folder / "out.vtt"), expectedVtt);
    EXPECT_EQ(ReadWholeFile(folder / "out16.vtt"), expectedVtt);

    // A caller that knows only size and echo: SRT, with the separator.
    quendle_conv_options older{};
    // The size ends before line_breaks, so echo is the last field read and the others take their
    // defaults.
    older.size = offsetof(quendle_conv_options, line_breaks);
    older.echo = 0;
    older.format = QUENDLE_FORMAT_WEBVTT;  // beyond its size: not read
    const std::string srt = Quendle::test::Utf8(folder / "out.srt");
    EXPECT_EQ(quendle_convert_utf8(script.c_str(), srt.c_str(), &older), 1);
    // The separator is the two characters "\N", written where the script had its line break, and
    // the "&" passes unchanged.
    EXPECT_EQ(ReadWholeFile(folder / "out.srt"),
              "\xEF\xBB\xBF"
              "1\n00:00:00,000 --> 00:00:01,500\na & b\\Nline 2\r\n\r\n");
    options.format = QUENDLE_FORMAT_SRT;
    options.line_breaks = QUENDLE_LINE_BREAKS_SRT;
    EXPECT_EQ(quendle_convert_utf8(script.c_str(), srt.c_str(), &options), 1);
    // The same target as before: the earlier file is replaced, not added to, and the text's break
    // is now CR LF.
    EXPECT_EQ(ReadWholeFile(folder / "out.srt"),
              "\xEF\xBB\xBF"
              "1\n00:00:00,000 --> 00:00:01,500\na & b\r\nline 2\r\n\r\n");
    // NULL options: quendle_conv itself, echo included.
    testing::internal::CaptureStdout();
    EXPECT_EQ(quendle_convert_utf8(script.c_str(), srt.c_str(), nullptr), 1);
    // The echo is not the file's text: each line ends in CR LF, and the byte order mark and the
    // closing blank line are missing.
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "1\r\n00:00:00,000 --> 00:00:01,500\r\na & b\\Nline 2\r\n");

    struct {
        const char* name;
        int result;
        int expected;
    } const errors[] = {
        {"null name", quendle_convert_utf8(nullptr, srt.c_str(), &options), QUENDLE_ERR_NULL},
        {"empty name", quendle_convert_utf8(script.c_str(), "", &options), QUENDLE_ERR_EMPTY},
        {"null UTF-16 name", quendle_convert(script16Units, nullptr, &options), QUENDLE_ERR_NULL},
        {"null options to fill", quendle_conv_options_default(nullptr), QUENDLE_ERR_NULL},
    };
    for (const auto& e : errors) {
        EXPECT_EQ(e.result, e.expected) << e.name;
    }
    // Each bad struct starts as a copy of options that have just worked, so the one field changed
    // is what the call refuses. An unknown value is an error and is not replaced by the default.
    quendle_conv_options bad = options;
    bad.format = 2;
    EXPECT_EQ(quendle_convert_utf8(script.c_str(), srt.c_str(), &bad), QUENDLE_ERR_RANGE);
    bad = options;
    bad.line_breaks = -1;
    EXPECT_EQ(quendle_convert_utf8(script.c_str(), srt.c_str(), &bad), QUENDLE_ERR_RANGE);
    bad = options;
    // The conversion and the call that fills in defaults apply the same rule to size.
    bad.size = offsetof(quendle_conv_options, echo) + 1;  // inside echo
    EXPECT_EQ(quendle_convert_utf8(script.c_str(), srt.c_str(), &bad), QUENDLE_ERR_SIZE);
    EXPECT_EQ(quendle_conv_options_default(&bad), QUENDLE_ERR_SIZE);
    bad.size = 1;
    EXPECT_EQ(quendle_conv_options_default(&bad), QUENDLE_ERR_SIZE);
    // The outside world: a script that is not there.
    EXPECT_EQ(quendle_convert_utf8((script + ".missing").c_str(), srt.c_str(), &options), 0);
}

}  // namespace

namespace {

// A packet of `pid` with payload only, its continuity_counter and transport_error_indicator.
std::string PayloadPacket(unsigned pid, unsigned counter, bool transportError = false) {
    std::string p(188, '\xFF');
    p[0] = 0x47;
    // The PID's upper 5 bits share this byte with the error flag in bit 7. The PID must be below
    // 0x2000 or it would spill into the flags; 0xABC gives 0x0A here and 0xBC in the next byte.
    p[1] = static_cast<char>((transportError ? 0x80U : 0U) | (pid >> 8));
    p[2] = static_cast<char>(pid & 0xFFU);
    // 0x10 says payload and no adaptation field, so the packet has no PCR. The counter must be 0
    // to 15, as a larger one would change those bits.
    p[3] = static_cast<char>(0x10U | counter);
    return p;
}

}  // namespace

TEST(CApiPcrAnalyser, RefusesACaptureFedAsStreamBytesWhateverThePieces) {
    const std::string capture =
        ReadWholeFile(std::filesystem::path(QUENDLE_TEST_DATA) / "capture" / "loopback.pcap");
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(capture.data());
    // With 1 and 3 bytes a call the analyser has to gather the stream's first bytes over several
    // calls before it can judge them; the last round hands over everything at once.
    for (const std::size_t piece : {std::size_t{1}, std::size_t{3}, capture.size()}) {
        SCOPED_TRACE(piece);
        quendle_pcr_analyser* analyser = quendle_pcr_analyser_create(100.0);
        ASSERT_NE(analyser, nullptr);
        int last = QUENDLE_OK;
        std::size_t at = 0;
        // The step runs before the condition is tested again, so after a refusal the position
        // already includes the refused piece: 4 for single bytes, and 6 for threes, where the
        // second piece brings the fourth byte.
        for (; at < capture.size() && last == QUENDLE_OK; at += piece) {
            last = quendle_pcr_analyser_feed(analyser, bytes + at,
                                             std::min(piece, capture.size() - at));
        }
        EXPECT_EQ(last, QUENDLE_ERR_FORMAT);
        EXPECT_EQ(at, piece == 1 ? 4U : piece == 3 ? 6U : capture.size());  // the 4th byte tells
        // The refusal lasts: further bytes and the finish get the same code, the message stays
        // readable, and the counts stay at 0.
        EXPECT_EQ(quendle_pcr_analyser_feed(analyser, bytes, 188), QUENDLE_ERR_FORMAT);
        EXPECT_EQ(quendle_pcr_analyser_finish(analyser), QUENDLE_ERR_FORMAT);
        EXPECT_EQ(std::string(quendle_pcr_analyser_message(analyser)),
                  "no transport stream packets found (it is a pcap capture)");
        EXPECT_EQ(quendle_pcr_analyser_packets(analyser), 0U);
        EXPECT_EQ(quendle_pcr_analyser_all_pid_count(analyser), 0U);
        quendle_pcr_analyser_destroy(analyser);
    }
    // A stream is no capture: no message, and a stream shorter than 4 bytes still finishes.
    quendle_pcr_analyser* analyser = quendle_pcr_analyser_create(100.0);
    const std::uint8_t three[] = {0x47, 0x00, 0x10};
    EXPECT_EQ(quendle_pcr_analyser_feed(analyser, three, sizeof three), QUENDLE_OK);
    EXPECT_EQ(quendle_pcr_analyser_finish(analyser), QUENDLE_OK);
    // An analyser with nothing to say gives an empty string; null is kept for a null analyser.
    EXPECT_EQ(std::string(quendle_pcr_analyser_message(analyser)), "");
    quendle_pcr_analyser_destroy(analyser);
    EXPECT_EQ(quendle_pcr_analyser_message(nullptr), nullptr);
}

TEST(CApiPcrAnalyser, GivesEveryPidWithErrorsThoseWithoutPcrsIncluded) {
    std::string stream =
        ReadWholeFile(std::filesystem::path(QUENDLE_TEST_DATA) / "ts" / "cbr-pcr20.ts");
    // An audio PID without PCRs: counters 0, 1, then 5 (one continuity error), then a packet
    // with transport_error_indicator set.
    for (const unsigned counter : {0U, 1U, 5U}) {
        // After counter 1 the next should be 2, so 5 is the one continuity error. Whole packets
        // are appended, which keeps them in step with the stream's 188-byte grid.
        stream += PayloadPacket(0xABC, counter);
    }
    // Its counter of 6 follows on from 5, so this packet adds a transport error but no second
    // continuity error.
    stream += PayloadPacket(0xABC, 6, true);
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(stream.data());
    quendle_pcr_analyser* analyser = quendle_pcr_analyser_create(100.0);
    ASSERT_EQ(quendle_pcr_analyser_feed(analyser, bytes, stream.size()), QUENDLE_OK);
    ASSERT_EQ(quendle_pcr_analyser_finish(analyser), QUENDLE_OK);
    ASSERT_EQ(quendle_pcr_analyser_pid_count(analyser), 1U);  // 1.0: the PIDs with PCRs
    ASSERT_EQ(quendle_pcr_analyser_all_pid_count(analyser), 2U);
    quendle_pcr_report pcr{};
    pcr.size = sizeof pcr;
    ASSERT_EQ(quendle_pcr_analyser_report(analyser, 0, &pcr), QUENDLE_OK);
    quendle_pcr_report first{};
    first.size = sizeof first;
    ASSERT_EQ(quendle_pcr_analyser_all_report(analyser, 0, &first), QUENDLE_OK);
    quendle_pcr_report audio{};
    audio.size = sizeof audio;
    ASSERT_EQ(quendle_pcr_analyser_all_report(analyser, 1, &audio), QUENDLE_OK);
    EXPECT_EQ(first.pid, pcr.pid);
    EXPECT_EQ(first.pcrs, pcr.pcrs);
    // The PCR PID is the lower of the two, so its index 0 and the index 1 of 0xABC agree with
    // ascending order of PIDs. Another test stream with a higher PCR PID could upset these
    // indices.
    EXPECT_LT(pcr.pid, 0xABCU);
    EXPECT_EQ(audio.pid, 0xABCU);
    EXPECT_EQ(audio.pcrs, 0U);
    EXPECT_EQ(audio.continuity_errors, 1U);
    EXPECT_EQ(audio.transport_errors, 1U);
    // Two PIDs make index 2 the first that is out of range. The checks of size and of a null
    // analyser match those of quendle_pcr_analyser_report.
    EXPECT_EQ(quendle_pcr_analyser_all_report(analyser, 2, &audio), QUENDLE_ERR_RANGE);
    audio.size = 1;
    EXPECT_EQ(quendle_pcr_analyser_all_report(analyser, 1, &audio), QUENDLE_ERR_SIZE);
    EXPECT_EQ(quendle_pcr_analyser_all_report(nullptr, 0, &audio), QUENDLE_ERR_NULL);
    EXPECT_EQ(quendle_pcr_analyser_all_pid_count(nullptr), 0U);
    quendle_pcr_analyser_destroy(analyser);
}
