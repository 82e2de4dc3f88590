// SPDX-License-Identifier: MIT
// The test program's main. On Windows the C runtime opens stdout in text mode, which turns
// every LF into CR LF; a host that wants the echo byte for byte puts stdout in binary mode,
// as the tests do here.
#include <gtest/gtest.h>

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#include <stdio.h>
#endif

int main(int argc, char** argv) {
#if defined(_WIN32)
    _setmode(_fileno(stdout), _O_BINARY);
#endif
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
