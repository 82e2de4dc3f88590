// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <string>

#include "transport/FlowAddress.h"
#include "transport/LiveAddress.h"

namespace Quendle::detail {
namespace {

// NOLINTNEXTLINE(clang-analyzer-optin.performance.Padding): fields in the order a row reads
struct AddressCase {
    const char* text;
    bool rtp;
    const char* group;   // as FormatEndpoint writes the group and port
    // A null here means the text names no sender, and the loop then expects hasSource to be false.
    const char* source;  // as FormatEndpoint writes it with port 0; null for none
    bool multicast;
};

TEST(LiveAddress, ReadsEveryForm) {
    const AddressCase cases[] = {
        {"udp://239.1.1.1:1234", false, "239.1.1.1:1234", nullptr, true},
        {"rtp://239.1.1.1:5004", true, "239.1.1.1:5004", nullptr, true},
        {"udp://10.0.0.9@232.1.2.3:1234", false, "232.1.2.3:1234", "10.0.0.9:0", true},
        {"udp://[ff3e::8000:1]:1234", false, "[ff3e::8000:1]:1234", nullptr, true},
        {"rtp://[2001:db8::5]@[ff3e::8000:1]:5004", true, "[ff3e::8000:1]:5004", "[2001:db8::5]:0",
         true},
        {"udp://127.0.0.1:5000", false, "127.0.0.1:5000", nullptr, false},
        {"udp://:5000", false, "0.0.0.0:5000", nullptr, false},
        {"udp://@:5000", false, "0.0.0.0:5000", nullptr, false},
        {"udp://[::1]:5000", false, "[::1]:5000", nullptr, false},
        {"udp://10.0.0.9@:5000", false, "0.0.0.0:5000", "10.0.0.9:0", false},
        {"udp://[2001:db8::5]@:5000", false, "[::]:5000", "[2001:db8::5]:0", false},
        {"udp://224.0.0.0:1", false, "224.0.0.0:1", nullptr, true},
        {"udp://239.255.255.255:65535", false, "239.255.255.255:65535", nullptr, true},
        {"udp://240.0.0.1:1", false, "240.0.0.1:1", nullptr, false},
        {"udp://223.255.255.255:1", false, "223.255.255.255:1", nullptr, false},
    };
    for (const AddressCase& c : cases) {
        LiveAddress address;
        std::string error;
        // A row that fails to parse ends the test here, as the fields checked below would mean
        // nothing; a wrong field only marks its row and the loop goes on.
        ASSERT_TRUE(ParseLiveAddress(c.text, address, error)) << c.text << ": " << error;
        EXPECT_EQ(address.rtp, c.rtp) << c.text;
        EXPECT_EQ(FormatEndpoint({address.ipv6, address.group, address.port}), c.group) << c.text;
        EXPECT_EQ(address.hasSource, c.source != nullptr) << c.text;
        if (c.source != nullptr) {
            // The one ipv6 flag serves both group and source, so a source read in the wrong family
            // would be written differently here.
            EXPECT_EQ(FormatEndpoint({address.ipv6, address.source, 0}), c.source) << c.text;
        }
        EXPECT_EQ(address.Multicast(), c.multicast) << c.text;
    }
}

TEST(LiveAddress, RefusesWhatIsNotASource) {
    // Each reason is a fragment of the message expected. Port 0 has its own reason, while 65536
    // does not fit a port and makes the whole endpoint "not an address".
    const std::pair<const char*, const char*> cases[] = {
        {"239.1.1.1:1234", "not udp://"},
        {"http://239.1.1.1:1234", "not udp://"},
        {"udp://239.1.1.1", "no port"},
        {"udp://239.1.1.1:", "no port"},
        {"udp://239.1.1.1:0", "port 0"},
        {"udp://239.1.1.1:65536", "not an address"},
        {"udp://239.1.1:1234", "not an address"},
        {"udp://ff3e::1:1234", "not an address"},
        {"udp://[ff3e::1]@239.1.1.1:1234", "different families"},
        {"udp://10.0.0.1@[ff3e::1]:1234", "different families"},
        {"udp://10.0.0@239.1.1.1:1234", "not a source"},
        {"udp://host.example@239.1.1.1:1234", "not a source"},
    };
    for (const auto& [text, reason] : cases) {
        LiveAddress address;
        std::string error;
        EXPECT_FALSE(ParseLiveAddress(text, address, error)) << text;
        // A refusal that leaves the message empty fails too, since no reason in the table is
        // empty.
        EXPECT_NE(error.find(reason), std::string::npos) << text << ": " << error;
    }
}

}  // namespace
}  // namespace Quendle::detail
