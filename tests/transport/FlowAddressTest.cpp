// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <string>

#include "transport/FlowAddress.h"

namespace Quendle::detail {
namespace {

// Text in, the shortest form out (RFC 5952 for IPv6: lower case, no leading zeros, the
// longest run of two or more zero groups as "::", the first of equals).
TEST(FlowAddress, ReadsAndWritesEndpoints) {
    const std::pair<const char*, const char*> cases[] = {
        {"239.1.1.1:1234", "239.1.1.1:1234"},
        {"0.0.0.0:0", "0.0.0.0:0"},
        {"255.255.255.255:65535", "255.255.255.255:65535"},
        {"[ff0e::1]:1234", "[ff0e::1]:1234"},
        {"[FF0E:0000:0000:0000:0000:0000:0000:0001]:1234", "[ff0e::1]:1234"},
        {"[::]:1", "[::]:1"},
        {"[::1]:5004", "[::1]:5004"},
        {"[2001:db8:0:0:1:0:0:1]:5", "[2001:db8::1:0:0:1]:5"},
        {"[2001:db8:0:1:0:0:0:1]:5", "[2001:db8:0:1::1]:5"},
        {"[2001:db8:0:1:1:1:1:1]:5", "[2001:db8:0:1:1:1:1:1]:5"},
        {"[1::]:7", "[1::]:7"},
    };
    for (const auto& [text, shortest] : cases) {
        FlowEndpoint endpoint;
        ASSERT_TRUE(ParseEndpoint(text, endpoint)) << text;
        EXPECT_EQ(FormatEndpoint(endpoint), shortest) << text;
    }
}

TEST(FlowAddress, RefusesWhatIsNotAnEndpoint) {
    for (const char* text :
         {"", "239.1.1.1", "239.1.1:1234", "239.1.1.1.1:1234", "256.1.1.1:1", "1.2.3.4:65536",
          "1.2.3.4:", "1.2.3.4:-1", "1.2.3.4:+1", "ff0e::1:1234", "[ff0e::1]", "[ff0e::1:1234",
          "[1::2::3]:4", "[1:2:3:4:5:6:7:8:9]:1", "[1:2:3:4:5:6:7]:1", "[12345::]:1", "[::g]:1",
          "[1:2:3:4:5:6:7::8]:1"}) {
        FlowEndpoint endpoint;
        EXPECT_FALSE(ParseEndpoint(text, endpoint)) << text;
    }
}

}  // namespace
}  // namespace Quendle::detail
