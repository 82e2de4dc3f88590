// SPDX-License-Identifier: MIT
// Live sources over loopback: a sender of the test's own at 127.0.0.1, what arrives
// checked against what was sent.
#include <gtest/gtest.h>
#include <quendle/CLiveSource.h>

#if defined(__linux__)

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace Quendle {
namespace {

std::int64_t NowNs() {
    timespec t{};
    clock_gettime(CLOCK_REALTIME, &t);
    return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

// A UDP socket bound to `address` on a port the system chooses.
class Sender {
public:
    explicit Sender(const char* address = "127.0.0.1") {
        m_fd = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        inet_pton(AF_INET, address, &a.sin_addr);
        if (m_fd < 0 || bind(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            throw std::runtime_error("no sender socket");
        }
        socklen_t length = sizeof a;
        getsockname(m_fd, reinterpret_cast<sockaddr*>(&a), &length);
        m_port = ntohs(a.sin_port);
    }
    ~Sender() { close(m_fd); }
    Sender(const Sender&) = delete;
    Sender& operator=(const Sender&) = delete;

    [[nodiscard]] std::uint16_t Port() const { return m_port; }
    void Send(std::uint16_t port, const std::vector<std::uint8_t>& bytes) const {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(port);
        inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
        ASSERT_EQ(sendto(m_fd, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&to),
                         sizeof to),
                  static_cast<ssize_t>(bytes.size()));
    }

private:
    int m_fd = -1;
    std::uint16_t m_port = 0;
};

// A port no socket holds at the moment.
std::uint16_t FreePort() {
    const Sender probe;
    return probe.Port();
}

// `count` unicast sources on loopback, on ports no socket holds, and their ports.
std::pair<LiveSourceOptions, std::vector<std::uint16_t>> LoopbackSources(std::size_t count) {
    std::pair<LiveSourceOptions, std::vector<std::uint16_t>> made;
    for (std::size_t i = 0; i < count; ++i) {
        made.second.push_back(FreePort());
        made.first.sources.push_back("udp://127.0.0.1:" + std::to_string(made.second.back()));
    }
    return made;
}

std::vector<std::uint8_t> Numbered(std::uint32_t number, std::size_t size) {
    std::vector<std::uint8_t> bytes(size, static_cast<std::uint8_t>(number));
    std::memcpy(bytes.data(), &number, sizeof number);
    return bytes;
}

struct Received {
    std::uint32_t number;
    std::size_t size;
    std::int64_t arrivalNs;
    std::uint16_t sourcePort;
    std::uint16_t destinationPort;
    std::array<std::uint8_t, 16> source;
};

// Drains until `count` have come or a second has passed without any.
std::vector<Received> DrainUntil(CLiveSource& live, std::size_t count) {
    std::vector<Received> got;
    auto last = std::chrono::steady_clock::now();
    while (got.size() < count &&
           std::chrono::steady_clock::now() - last < std::chrono::seconds(1)) {
        const std::size_t n = live.Drain(
            [&](std::size_t source, const CaptureDatagram& d) {
                EXPECT_EQ(source, 0U);
                std::uint32_t number = 0;
                std::memcpy(&number, d.payload, sizeof number);
                got.push_back(
                    {number, d.size, d.arrivalNs, d.sourcePort, d.destinationPort, d.source});
            },
            100);
        if (n != 0) {
            last = std::chrono::steady_clock::now();
        }
    }
    return got;
}

TEST(LiveSource, ReceivesUnicastWithKernelStampsAndSenders) {
    const std::uint16_t port = FreePort();
    LiveSourceOptions options;
    options.sources = {"udp://127.0.0.1:" + std::to_string(port)};
    CLiveSource live(options);
    const Sender sender;
    const std::int64_t before = NowNs();
    constexpr std::uint32_t kSent = 500;
    for (std::uint32_t i = 0; i < kSent; ++i) {
        sender.Send(port, Numbered(i, 1316));
    }
    const std::vector<Received> got = DrainUntil(live, kSent);
    const std::int64_t after = NowNs();
    ASSERT_EQ(got.size(), kSent);
    for (std::uint32_t i = 0; i < kSent; ++i) {
        EXPECT_EQ(got[i].number, i);
        EXPECT_EQ(got[i].size, 1316U);
        EXPECT_EQ(got[i].sourcePort, sender.Port());
        EXPECT_EQ(got[i].destinationPort, port);
        EXPECT_EQ(got[i].source[0], 127);
        EXPECT_GE(got[i].arrivalNs, before);
        EXPECT_LE(got[i].arrivalNs, after);
        if (i != 0) {
            EXPECT_GE(got[i].arrivalNs, got[i - 1].arrivalNs);
        }
    }
    const LiveSourceStatus status = live.Status(0);
    EXPECT_EQ(status.datagrams, kSent);
    EXPECT_EQ(status.bytes, kSent * 1316U);
    EXPECT_EQ(status.kernelDrops, 0U);
    EXPECT_EQ(status.hardwareStamps, 0U);  // loopback has no card
    EXPECT_FALSE(live.Failed());
}

TEST(LiveSource, KeepsOnlyTheNamedSenderOfUnicast) {
    const std::uint16_t port = FreePort();
    LiveSourceOptions options;
    options.sources = {"udp://127.0.0.2@127.0.0.1:" + std::to_string(port)};
    CLiveSource live(options);
    const Sender other("127.0.0.1");
    const Sender named("127.0.0.2");
    for (std::uint32_t i = 0; i < 20; ++i) {
        (i % 2 == 0 ? named : other).Send(port, Numbered(i, 100));
    }
    // One more from the named sender: when it has come, every foreign one before it has
    // been read.
    named.Send(port, Numbered(20, 100));
    const std::vector<Received> got = DrainUntil(live, 11);
    ASSERT_EQ(got.size(), 11U);
    for (std::size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].number, 2 * i);
        EXPECT_EQ(got[i].sourcePort, named.Port());
        EXPECT_EQ(got[i].source[3], 2);
    }
    EXPECT_EQ(live.Status(0).foreign, 10U);
}

// A probe too slow on purpose: nothing drained while a burst comes, a small buffer and
// hand-off. Every datagram sent is either received or counted by the kernel as dropped on
// the socket, never lost without a count.
TEST(LiveSource, CountsTheKernelsDropsAsTheProbesOwn) {
    const std::uint16_t port = FreePort();
    LiveSourceOptions options;
    options.sources = {"udp://127.0.0.1:" + std::to_string(port)};
    options.receiveBuffer = std::size_t{64} * 1024;
    options.handOff = 64;
    CLiveSource live(options);
    const Sender sender;
    constexpr std::uint32_t kBurst = 3000;
    for (std::uint32_t i = 0; i < kBurst; ++i) {
        sender.Send(port, Numbered(i, 1316));
    }
    std::vector<Received> got = DrainUntil(live, kBurst);
    // The drop count comes with the next datagram queued after the drops.
    sender.Send(port, Numbered(kBurst, 1316));
    const std::vector<Received> last = DrainUntil(live, 1);
    got.insert(got.end(), last.begin(), last.end());
    const LiveSourceStatus status = live.Status(0);
    EXPECT_GT(status.kernelDrops, 0U);
    EXPECT_EQ(got.size() + status.kernelDrops, kBurst + 1U);
    EXPECT_EQ(status.datagrams, got.size());
    for (std::size_t i = 1; i < got.size(); ++i) {
        EXPECT_GT(got[i].number, got[i - 1].number);  // what is kept keeps its order
    }
}

// Four sources with datagrams waiting in their sockets' buffers while the hand-off is full:
// they are taken a batch (64) from each in turn, not the first source's to the end before
// the next's, which would leave the last sources' buffers to overflow alone while the
// judging is behind.
TEST(LiveSource, TakesTheSourcesInTurnWhileTheHandOffIsFull) {
    constexpr std::size_t kSources = 4;
    // Small datagrams, fewer than a socket's buffer holds even where the system caps it at
    // its usual 208 KiB.
    constexpr std::uint32_t kEach = 150;
    const auto sources = LoopbackSources(kSources);
    LiveSourceOptions options = sources.first;
    const std::vector<std::uint16_t>& ports = sources.second;
    options.handOff = 64;
    CLiveSource live(options, 1);  // the turns are a receiving thread's
    const Sender sender;
    for (std::uint32_t n = 0; n < kEach; ++n) {
        for (const std::uint16_t port : ports) {
            sender.Send(port, Numbered(n, 200));
        }
    }
    // What the hand-off held before any was taken may come from any source; the next four
    // batches are one of each (some slack left for a batch the receiving thread took while
    // the datagrams were still being sent).
    std::vector<std::size_t> order;
    auto last = std::chrono::steady_clock::now();
    while (order.size() < kSources * kEach &&
           std::chrono::steady_clock::now() - last < std::chrono::seconds(1)) {
        if (live.Drain([&](std::size_t source, const CaptureDatagram&) { order.push_back(source); },
                       100) != 0) {
            last = std::chrono::steady_clock::now();
        }
    }
    ASSERT_EQ(order.size(), kSources * kEach);
    std::vector<std::size_t> taken(kSources);
    for (std::size_t i = 64; i < 64 + kSources * 64; ++i) {
        ++taken[order[i]];
    }
    for (std::size_t source = 0; source < kSources; ++source) {
        EXPECT_GE(taken[source], 32U) << "source " << source;
    }
}

// Sources shared out over receiving threads: each thread reads its own sockets into its
// own queue, and Drain() hands on every datagram once, with its own source's number and
// address, each source's in the order sent.
TEST(LiveSource, ReceivesOnSeveralThreadsEachSourceInOrder) {
    constexpr std::size_t kSources = 7;
    // Fewer than a queue holds, for the three sources of a thread.
    constexpr std::uint32_t kEach = 300;
    const auto sources = LoopbackSources(kSources);
    LiveSourceOptions options = sources.first;
    const std::vector<std::uint16_t>& ports = sources.second;
    CLiveSource live(options, 3);
    EXPECT_EQ(live.ReceivingThreads(), 3U);
    const Sender sender;
    // Each source's datagrams carry its number beside their own, and a size of their own.
    const auto size = [](std::size_t source) { return 100 + 10 * source; };
    for (std::uint32_t n = 0; n < kEach; ++n) {
        for (std::size_t i = 0; i < kSources; ++i) {
            std::vector<std::uint8_t> bytes = Numbered(n, size(i));
            bytes[4] = static_cast<std::uint8_t>(i);
            sender.Send(ports[i], bytes);
        }
    }
    std::vector<std::vector<std::uint32_t>> got(kSources);
    std::size_t total = 0;
    auto last = std::chrono::steady_clock::now();
    while (total < kSources * kEach &&
           std::chrono::steady_clock::now() - last < std::chrono::seconds(1)) {
        const std::size_t n = live.Drain(
            [&](std::size_t source, const CaptureDatagram& d) {
                ASSERT_LT(source, kSources);
                EXPECT_EQ(d.payload[4], source);
                EXPECT_EQ(d.size, size(source));
                EXPECT_EQ(d.destinationPort, ports[source]);
                std::uint32_t number = 0;
                std::memcpy(&number, d.payload, sizeof number);
                got[source].push_back(number);
            },
            100);
        total += n;
        if (n != 0) {
            last = std::chrono::steady_clock::now();
        }
    }
    for (std::size_t i = 0; i < kSources; ++i) {
        ASSERT_EQ(got[i].size(), kEach) << "source " << i;
        for (std::uint32_t n = 0; n < kEach; ++n) {
            EXPECT_EQ(got[i][n], n) << "source " << i;
        }
        const LiveSourceStatus status = live.Status(i);
        EXPECT_EQ(status.datagrams, kEach);
        EXPECT_EQ(status.bytes, kEach * size(i));
        EXPECT_EQ(status.kernelDrops, 0U);
    }
}

TEST(LiveSource, TakesAtLeastOneReceivingThreadAndAtMostOnePerSource) {
    const LiveSourceOptions options = LoopbackSources(2).first;
    EXPECT_EQ(CLiveSource(options, 0).ReceivingThreads(), 1U);
    EXPECT_EQ(CLiveSource(options, 5).ReceivingThreads(), 2U);
    const std::size_t suggested = CLiveSource::SuggestedReceivingThreads(100);
    EXPECT_GE(suggested, 1U);
    EXPECT_LE(suggested, std::max(1U, std::thread::hardware_concurrency() / 4));
    EXPECT_EQ(CLiveSource::SuggestedReceivingThreads(1), 1U);
    EXPECT_EQ(CLiveSource(options).ReceivingThreads(), CLiveSource::SuggestedReceivingThreads(2));
}

TEST(LiveSource, SaysWhenTheReceiveBufferIsCapped) {
    std::ifstream limit("/proc/sys/net/core/rmem_max");
    std::size_t rmemMax = 0;
    ASSERT_TRUE(limit >> rmemMax);
    LiveSourceOptions options;
    options.sources = {"udp://127.0.0.1:" + std::to_string(FreePort())};
    options.receiveBuffer = rmemMax * 4;
    const CLiveSource capped(options);
    EXPECT_TRUE(capped.Status(0).receiveBufferCapped);
    EXPECT_EQ(capped.Status(0).receiveBuffer, rmemMax);

    options.sources = {"udp://127.0.0.1:" + std::to_string(FreePort())};
    options.receiveBuffer = rmemMax / 2;
    const CLiveSource granted(options);
    EXPECT_FALSE(granted.Status(0).receiveBufferCapped);
    EXPECT_EQ(granted.Status(0).receiveBuffer, rmemMax / 2);
}

TEST(LiveSource, NamesTheSourceThatCannotBeOpened) {
    LiveSourceOptions options;
    options.sources = {"udp://239.1.1.1"};
    EXPECT_THROW(CLiveSource{options}, std::invalid_argument);
    options.sources = {"udp://239.1.1.1:1234"};
    options.interfaceName = "no-such-if0";
    try {
        const CLiveSource live(options);
        FAIL() << "opened on an interface that does not exist";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("udp://239.1.1.1:1234: interface no-such-if0"),
                  std::string::npos)
            << e.what();
    }
}

}  // namespace
}  // namespace Quendle

#endif
