// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <quendle/CQuendle.h>

#include <cstdio>
#include <filesystem>
#include <ostream>
#include <string>

#include "TestSupport.h"

namespace Quendle {
namespace {

// Converts whole script files through Conv and compares both results, the written SRT file and the
// echo on standard output, with stored files byte for byte.
struct Golden {
    const char* script;    // under the source tree
    const char* expected;  // NAME of tests/data/NAME.srt and NAME.echo
};

void PrintTo(const Golden& golden, std::ostream* out) {
    *out << golden.script;
}

class GoldenFiles : public testing::TestWithParam<Golden> {};

TEST_P(GoldenFiles, ConvertByteForByte) {
    const std::filesystem::path data = QUENDLE_TEST_DATA;
    // Two steps up from tests/data is the source root, where the script paths start.
    const std::filesystem::path script = data.parent_path().parent_path() / GetParam().script;
    test::ScratchFolder folder;
    testing::internal::CaptureStdout();
    const bool converted = CQuendle().Conv(script, folder / "out.srt");
    // Text still in the stdio buffer must reach the captured output before the capture ends.
    std::fflush(stdout);
    const std::string echo = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(converted) << script;
    const std::string stem = GetParam().expected;
    // Comparing inside EXPECT_TRUE keeps a failure to one short message instead of printing both
    // files.
    EXPECT_TRUE(test::ReadWholeFile(folder / "out.srt") ==
                test::ReadWholeFile(data / (stem + ".srt")))
        << stem << ".srt differs";
    EXPECT_TRUE(echo == test::ReadWholeFile(data / (stem + ".echo"))) << stem << ".echo differs";
}

INSTANTIATE_TEST_SUITE_P(Scripts, GoldenFiles,
                         testing::Values(Golden{"examples/sample.txt", "sample"},
                                         Golden{"tests/data/worked_example.txt", "worked_example"},
                                         Golden{"tests/data/edge_cases.txt", "edge_cases"}),
                         [](const testing::TestParamInfo<Golden>& row) {
                             // A test name may hold only letters, digits and underscores, which
                             // rules out the script's path.
                             return std::string(row.param.expected);
                         });

}  // namespace
}  // namespace Quendle
