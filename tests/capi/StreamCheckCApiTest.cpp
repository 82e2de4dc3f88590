// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <quendle/CStreamCheck.h>
#include <quendle/quendle.h>

#include <cerrno>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <limits>
#include <memory>
#include <string>

#include "TestSupport.h"

namespace {

using Quendle::test::ReadWholeFile;

// Lets the smart pointer release a check through the C interface, also when a failed ASSERT leaves
// a test early.
struct Destroy {
    void operator()(quendle_stream_check* check) const noexcept {
        quendle_stream_check_destroy(check);
    }
};
using Check = std::unique_ptr<quendle_stream_check, Destroy>;

const std::string& SmallStream() {
    // The file is read on the first call and kept until the program ends, so the reference handed
    // out stays valid across tests.
    static const std::string stream =
        ReadWholeFile(std::filesystem::path(QUENDLE_TEST_DATA) / "ts" / "small.ts");
    return stream;
}

// Returns a check that is already finished, so its results can be read at once. The input must
// hold at least 1000 bytes, or the second piece's length would wrap around. EXPECT is used because
// ASSERT needs a function returning void.
Check Checked(const std::string& bytes, const quendle_stream_check_options* options = nullptr) {
    Check check(quendle_stream_check_create(options));
    EXPECT_NE(check, nullptr);
    // In two pieces cut inside a packet: the results do not depend on the cut.
    const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
    // 1000 is 5 * 188 + 60, so the first piece ends 60 bytes into the sixth packet.
    EXPECT_EQ(quendle_stream_check_feed(check.get(), data, 1000), QUENDLE_OK);
    EXPECT_EQ(quendle_stream_check_feed(check.get(), data + 1000, bytes.size() - 1000), QUENDLE_OK);
    // Results are refused with a state error until the check is finished.
    EXPECT_EQ(quendle_stream_check_finish(check.get()), QUENDLE_OK);
    return check;
}

TEST(CApiStreamCheck, DescribesTheCatalogue) {
    ASSERT_EQ(quendle_stream_indicator_count(), 19U);
    quendle_stream_indicator info{};
    info.size = sizeof info;
    // Indexes count from 0 through the catalogue and are not the printed numbers: index 2 is the
    // row numbered 1.3.
    ASSERT_EQ(quendle_stream_indicator_info(2, &info), QUENDLE_OK);
    EXPECT_STREQ(info.number, "1.3");
    EXPECT_STREQ(info.name, "PAT_error");
    EXPECT_EQ(info.priority, 1);
    EXPECT_EQ(info.limit, 500.0);
    // An indicator without an option gives a null pointer, not an empty string, so a caller has to
    // test it before reading it as text.
    EXPECT_EQ(info.option, nullptr);
    ASSERT_EQ(quendle_stream_indicator_info(5, &info), QUENDLE_OK);
    EXPECT_STREQ(info.option, "max-pid-gap");
    ASSERT_EQ(quendle_stream_indicator_info(18, &info), QUENDLE_OK);
    EXPECT_STREQ(info.name, "TDT_error");
    EXPECT_EQ(info.dvb_only, 1);
    // With 19 rows the last valid index is 18, read just above.
    EXPECT_EQ(quendle_stream_indicator_info(19, &info), QUENDLE_ERR_RANGE);
    // A caller built against the first three fields gets those only.
    struct {
        quendle_stream_indicator row;
        char guard;
    } small{};
    // The size stops right before priority, so the 77 put there must survive the call while name
    // is filled.
    small.row.size = offsetof(quendle_stream_indicator, priority);
    small.row.priority = 77;
    ASSERT_EQ(quendle_stream_indicator_info(0, &small.row), QUENDLE_OK);
    EXPECT_STREQ(small.row.name, "TS_sync_loss");
    EXPECT_EQ(small.row.priority, 77);
    // Two bytes into the name pointer: filling up to this size would leave half a pointer, so the
    // call is refused instead of cut short.
    small.row.size = offsetof(quendle_stream_indicator, name) + 2;
    EXPECT_EQ(quendle_stream_indicator_info(0, &small.row), QUENDLE_ERR_SIZE);
}

// small.ts as ffprobe -show_programs reads it: program 1, PMT PID 4096, PCR PID 256, an
// MPEG-2 video stream on 256 (stream_type 2) and an MPEG-1 audio stream on 257 (3).
TEST(CApiStreamCheck, GivesTheProgramsOfARealStream) {
    const Check check = Checked(SmallStream());
    EXPECT_EQ(quendle_stream_check_failed(check.get()), 0);
    ASSERT_EQ(quendle_stream_check_program_count(check.get()), 1U);
    quendle_stream_program program{};
    program.size = sizeof program;
    ASSERT_EQ(quendle_stream_check_program(check.get(), 0, &program), QUENDLE_OK);
    EXPECT_EQ(program.number, 1);
    EXPECT_EQ(program.pmt_pid, 4096);
    EXPECT_EQ(program.pcr_pid, 256);
    EXPECT_EQ(program.pmt_version, 0);
    // The stream count bounds the second index of the calls below: 0 and 1 are valid, 2 is out of
    // range.
    ASSERT_EQ(program.streams, 2U);
    // Its PCR PID is the stream's only one, so the stream's clock is the program's.
    EXPECT_EQ(program.clock, QUENDLE_STREAM_CLOCK_PCR);
    EXPECT_EQ(program.clock_pid, 256);
    quendle_stream_es es{};
    es.size = sizeof es;
    ASSERT_EQ(quendle_stream_check_program_stream(check.get(), 0, 0, &es), QUENDLE_OK);
    EXPECT_EQ(es.pid, 256);
    EXPECT_EQ(es.stream_type, 0x02);
    EXPECT_STREQ(es.type_name, "MPEG-2 video");
    EXPECT_STREQ(es.language, "");
    EXPECT_EQ(es.scrambled, 0);
    ASSERT_EQ(quendle_stream_check_program_stream(check.get(), 0, 1, &es), QUENDLE_OK);
    EXPECT_EQ(es.pid, 257);
    EXPECT_EQ(es.stream_type, 0x03);
    EXPECT_EQ(quendle_stream_check_program_stream(check.get(), 0, 2, &es), QUENDLE_ERR_RANGE);
    EXPECT_EQ(quendle_stream_check_program(check.get(), 1, &program), QUENDLE_ERR_RANGE);
}

// quendle_stream_program as the 1.2.0 header declared it, before the clock.
struct Program120 {
    std::size_t size;
    std::uint16_t number;
    std::uint16_t pmt_pid;
    std::uint16_t pcr_pid;
    int pmt_version;
    std::size_t streams;
};

TEST(CApiStreamCheck, FillsAProgramOfAnOlderCallersSize) {
    // Checked while compiling: a member put in ahead of the clock, or a change in padding, would
    // move the offset away from the old size and break older callers.
    static_assert(sizeof(Program120) == offsetof(quendle_stream_program, clock),
                  "the clock follows the members of 1.2.0");
    const Check check = Checked(SmallStream());
    // A caller built with the 1.2.0 header gets its members, and no byte after them.
    constexpr unsigned char kUntouched = 0xA5;
    // The alignment makes the cast to the real structure valid, and the 8 bytes beyond it catch a
    // write past even the current size.
    alignas(quendle_stream_program) unsigned char room[sizeof(quendle_stream_program) + 8];
    // A pattern other than zero also reveals a write of zeros.
    std::memset(room, kUntouched, sizeof room);
    const std::size_t size = sizeof(Program120);
    // The size is the structure's first member, so its bytes go to the very start of the buffer.
    std::memcpy(room, &size, sizeof size);
    ASSERT_EQ(quendle_stream_check_program(check.get(), 0,
                                           reinterpret_cast<quendle_stream_program*>(room)),
              QUENDLE_OK);
    Program120 older{};
    // Copied out as bytes, because reading the buffer through a pointer to another structure type
    // would break the aliasing rules.
    std::memcpy(&older, room, sizeof older);
    EXPECT_EQ(older.size, sizeof(Program120));
    EXPECT_EQ(older.number, 1);
    EXPECT_EQ(older.pmt_pid, 4096);
    EXPECT_EQ(older.pcr_pid, 256);
    EXPECT_EQ(older.pmt_version, 0);
    EXPECT_EQ(older.streams, 2U);
    // Starts at the first byte after the old structure, so it covers the clock members as well as
    // the spare bytes.
    for (std::size_t at = sizeof(Program120); at < sizeof room; ++at) {
        EXPECT_EQ(room[at], kUntouched) << at;
    }
    // A size that ends inside the clock's member would splice it.
    quendle_stream_program program{};
    program.size = offsetof(quendle_stream_program, clock) + 1;
    EXPECT_EQ(quendle_stream_check_program(check.get(), 0, &program), QUENDLE_ERR_SIZE);
    // The size now ends exactly between two members, which is allowed: clock is filled, and
    // clock_pid keeps its initial 0 where a full-size call gives 256.
    program.size = offsetof(quendle_stream_program, clock_pid);
    ASSERT_EQ(quendle_stream_check_program(check.get(), 0, &program), QUENDLE_OK);
    EXPECT_EQ(program.clock, QUENDLE_STREAM_CLOCK_PCR);
    EXPECT_EQ(program.clock_pid, 0);  // not the caller's
}

TEST(CApiStreamCheck, AgreesWithTheClassAndItsJson) {
    // small.ts without the PAT packets among packets 50 to 249: the PAT comes late, and its
    // continuity counter jumps.
    std::string cut;
    const std::string& small = SmallStream();
    // Steps by whole packets; a partial packet at the end would be left out.
    for (std::size_t at = 0; at + 188 <= small.size(); at += 188) {
        // 0x40 is the payload start flag with the upper PID bits at zero, and the next byte holds
        // the lower eight, so this matches PID 0 packets in which a section begins.
        const bool pat = small[at + 1] == 0x40 && small[at + 2] == 0x00;
        // Offsets 9400 up to, but not including, 47000, which are packets 50 to 249.
        if (!(pat && at >= std::size_t{50} * 188 && at < std::size_t{250} * 188)) {
            cut += small.substr(at, 188);
        }
    }
    const Check check = Checked(cut);
    Quendle::CStreamCheck reference;
    // The class gets the bytes in one piece while the C check got them in two, so equal results
    // also show that the cut does not matter.
    reference.Feed(reinterpret_cast<const std::uint8_t*>(cut.data()), cut.size());
    reference.Finish();
    const Quendle::StreamCheckResult& r = reference.Result();
    EXPECT_EQ(quendle_stream_check_failed(check.get()), 1);
    EXPECT_EQ(r.indicators[2].errors, 1U);  // 1.3
    EXPECT_EQ(r.indicators[3].errors, 1U);  // 1.4
    for (std::size_t i = 0; i < Quendle::kStreamIndicatorCount; ++i) {
        quendle_stream_indicator_result result{};
        result.size = sizeof result;
        ASSERT_EQ(quendle_stream_check_indicator(check.get(), i, &result), QUENDLE_OK);
        EXPECT_EQ(result.errors, r.indicators[i].errors) << i;
        EXPECT_EQ(result.first_packet, r.indicators[i].first.packet) << i;
        EXPECT_EQ(result.last_position, r.indicators[i].last.position) << i;
    }
    // A null buffer of size 0 asks for the length alone, which does not count the terminating NUL.
    const std::size_t length = quendle_stream_check_json(check.get(), nullptr, 0);
    const std::string expected = Quendle::StreamCheckJson(r, std::nullopt);
    ASSERT_EQ(length, expected.size());
    // One byte more than the text, for the terminator, and filled with a byte that shows whether
    // the next call wrote anything.
    std::string text(length + 1, '\x7f');
    // A buffer of exactly the text's length is one byte short because of the terminator; the call
    // still returns the length needed.
    EXPECT_EQ(quendle_stream_check_json(check.get(), text.data(), length), length);
    EXPECT_EQ(text[0], '\x7f');  // too small: nothing written
    EXPECT_EQ(quendle_stream_check_json(check.get(), text.data(), text.size()), length);
    EXPECT_EQ(text.substr(0, length), expected);
    EXPECT_EQ(text[length], '\0');
}

TEST(CApiStreamCheck, TakesOptionsAndRefusesBadOnes) {
    quendle_stream_check_options options{};
    options.size = sizeof options;
    // The size must be set before the defaults are asked for, as it limits how much is filled in.
    ASSERT_EQ(quendle_stream_check_defaults(&options), QUENDLE_OK);
    EXPECT_EQ(options.dvb, 0);
    EXPECT_EQ(options.max_pid_gap_ms, 5000.0);
    EXPECT_EQ(options.max_pts_interval_ms, 700.0);
    options.dvb = 1;
    {
        // small.ts carries an SDT but no NIT, EIT or TDT; 2.4 s is within their limits but
        // for the SDT (2 s), whose repetitions come every 0.5 s: judged by priority 3, it
        // still passes.
        const Check check = Checked(SmallStream(), &options);
        quendle_stream_indicator_result result{};
        result.size = sizeof result;
        ASSERT_EQ(quendle_stream_check_indicator(check.get(), 15, &result), QUENDLE_OK);
        EXPECT_EQ(result.counts, 1);
        EXPECT_EQ(result.errors, 0U);
    }
    options.max_pts_interval_ms = -1.0;
    errno = 0;
    EXPECT_EQ(quendle_stream_check_create(&options), nullptr);
    EXPECT_EQ(errno, EINVAL);
    // NaN needs its own case: every ordered comparison with it is false, so a test for negative
    // values alone would let it through.
    options.max_pts_interval_ms = std::numeric_limits<double>::quiet_NaN();
    EXPECT_EQ(quendle_stream_check_create(&options), nullptr);
    // The limit is made valid again, so that the next refusal can come from the size alone.
    options.max_pts_interval_ms = 700.0;
    options.size = offsetof(quendle_stream_check_options, max_pid_gap_ms) + 1;
    EXPECT_EQ(quendle_stream_check_create(&options), nullptr);
    // A caller that knows only dvb gets the default limits.
    options.size = offsetof(quendle_stream_check_options, max_pcr_interval_ms);
    const Check older(quendle_stream_check_create(&options));
    EXPECT_NE(older, nullptr);
}

TEST(CApiStreamCheck, RefusesCallsOutOfOrder) {
    const Check check(quendle_stream_check_create(nullptr));
    ASSERT_NE(check, nullptr);
    quendle_stream_indicator_result result{};
    result.size = sizeof result;
    // Before the finish there is no verdict, and the answer is an error code, so a caller cannot
    // read this result as a plain yes or no.
    EXPECT_EQ(quendle_stream_check_failed(check.get()), QUENDLE_ERR_STATE);
    EXPECT_EQ(quendle_stream_check_indicator(check.get(), 0, &result), QUENDLE_ERR_STATE);
    // This call returns a length and has no room for an error code; 0 stands for no result.
    EXPECT_EQ(quendle_stream_check_json(check.get(), nullptr, 0), 0U);
    // Null data with a length of 1 is refused, but the check stays usable: the finish below still
    // succeeds.
    EXPECT_EQ(quendle_stream_check_feed(check.get(), nullptr, 1), QUENDLE_ERR_NULL);
    EXPECT_EQ(quendle_stream_check_finish(check.get()), QUENDLE_OK);
    const std::uint8_t byte = 0x47;
    // Finishing closes the input for good, even for a valid sync byte.
    EXPECT_EQ(quendle_stream_check_feed(check.get(), &byte, 1), QUENDLE_ERR_STATE);
    EXPECT_EQ(quendle_stream_check_feed(nullptr, &byte, 1), QUENDLE_ERR_NULL);
    EXPECT_EQ(quendle_stream_check_failed(nullptr), QUENDLE_ERR_NULL);
    // An empty stream has no PAT: a check that fails.
    EXPECT_EQ(quendle_stream_check_failed(check.get()), 1);
    quendle_stream_check_destroy(nullptr);
}

}  // namespace
