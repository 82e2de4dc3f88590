// SPDX-License-Identifier: MIT
// The live probe's receiving against a plain receiver: for 1, 10 and 100 flows of RTP
// transport streams over loopback, the highest aggregate rate each takes without losing a
// datagram, and the CPU seconds per Gbit/s of each at 20 Mbit/s a flow. The plain
// receiver is the floor: the same sockets and recvmmsg loop, counting datagrams only. Four
// child processes send, each flow from one of them in order, paced every millisecond; the
// receiving process's CPU time is its own. Linux only. Usage: quendle_live_bench
// [SECONDS_PER_TRIAL [JUDGING_THREADS [RECEIVING_THREADS]]], the threads by default those
// `quendle monitor` takes (CLiveCheck::SuggestedThreads, CLiveSource::
// SuggestedReceivingThreads).
#include <quendle/CLiveCheck.h>
#include <quendle/CLiveSource.h>

#if defined(__linux__)

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/udp.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

namespace {

constexpr std::size_t kPayload = 12 + 7 * 188;
constexpr double kFlowBps = 20e6;
constexpr std::uint16_t kBasePort = 47000;

double Now() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

double CpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) * 1e-6;
}

// Datagram `n` of a flow at `bps`: RTP, then 7 packets of one PID with their continuity
// counters and a PCR every fourth datagram on the sender's clock.
void Fill(std::uint8_t* d, std::uint64_t n, double bps) {
    std::memset(d, 0xFF, kPayload);
    d[0] = 0x80;
    d[1] = 33;
    d[2] = static_cast<std::uint8_t>(n >> 8);
    d[3] = static_cast<std::uint8_t>(n);
    std::memset(d + 4, 0, 8);
    for (std::uint64_t k = 0; k < 7; ++k) {
        std::uint8_t* p = d + 12 + k * 188;
        const std::uint64_t i = n * 7 + k;
        p[0] = 0x47;
        p[1] = 0x01;
        p[2] = 0x00;
        if (k == 0 && n % 4 == 0) {
            const auto ticks =
                static_cast<std::uint64_t>(static_cast<double>(i) * 188 * 8 / bps * 27e6);
            const std::uint64_t base = ticks / 300 % (std::uint64_t{1} << 33);
            const std::uint64_t ext = ticks % 300;
            p[3] = static_cast<std::uint8_t>(0x30 | (i % 16));
            p[4] = 183;
            p[5] = 0x10;
            p[6] = static_cast<std::uint8_t>(base >> 25);
            p[7] = static_cast<std::uint8_t>(base >> 17);
            p[8] = static_cast<std::uint8_t>(base >> 9);
            p[9] = static_cast<std::uint8_t>(base >> 1);
            p[10] = static_cast<std::uint8_t>(((base & 1) << 7) | 0x7E | (ext >> 8));
            p[11] = static_cast<std::uint8_t>(ext);
        } else {
            p[3] = static_cast<std::uint8_t>(0x10 | (i % 16));
        }
    }
}

std::uint64_t DatagramsOf(double bps, double seconds) {
    return static_cast<std::uint64_t>(bps * seconds / (kPayload * 8.0));
}

// The senders: kSenders processes, each sending the flows whose number is its own modulo
// kSenders from one socket of its own, so that together they send at `bps` a flow for
// `seconds`, every ms what is due. Each flow comes from one sender in order, as a real
// one's would: split over several, its datagrams would arrive from as many source ports,
// as several flows to one destination, each missing the others' datagrams. A flow's
// datagrams due together go in one message that the kernel cuts into datagrams of
// kPayload bytes (UDP generic segmentation offload): the receivers get them one by one,
// as they would from the wire, and one process sends several Gbit/s.
constexpr int kSenders = 4;
constexpr std::size_t kSegments = 32;  // datagrams in a message, at most

[[noreturn]] void Send(int flows, double bps, double seconds, int self) {
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    int big = 64 << 20;
    setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &big, sizeof big);
    int segment = static_cast<int>(kPayload);
    if (setsockopt(fd, IPPROTO_UDP, UDP_SEGMENT, &segment, sizeof segment) != 0) {
        std::perror("UDP_SEGMENT");
        _exit(1);
    }
    const std::uint64_t total = DatagramsOf(bps, seconds);
    std::vector<sockaddr_in> to;
    for (int f = self; f < flows; f += kSenders) {
        sockaddr_in& a = to.emplace_back();
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<std::uint16_t>(kBasePort + f));
        inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
    }
    // A message per flow: the same datagrams, each flow's own sequence being the same.
    std::vector<std::uint8_t> data(kSegments * kPayload);
    std::vector<mmsghdr> headers(to.size());
    std::vector<iovec> vectors(to.size());
    std::uint64_t sent = 0;
    const double start = Now();
    while (!to.empty() && sent < total) {
        const double elapsed = Now() - start;
        const auto due =
            std::min(total, static_cast<std::uint64_t>(elapsed * bps / (kPayload * 8.0)) + 1);
        while (sent < due) {
            const std::uint64_t count = std::min<std::uint64_t>(kSegments, due - sent);
            for (std::uint64_t k = 0; k < count; ++k) {
                Fill(data.data() + k * kPayload, sent + k, bps);
            }
            for (std::size_t f = 0; f < to.size(); ++f) {
                vectors[f] = {data.data(), static_cast<std::size_t>(count) * kPayload};
                headers[f].msg_hdr = {};
                headers[f].msg_hdr.msg_name = &to[f];
                headers[f].msg_hdr.msg_namelen = sizeof(sockaddr_in);
                headers[f].msg_hdr.msg_iov = &vectors[f];
                headers[f].msg_hdr.msg_iovlen = 1;
            }
            for (std::size_t done = 0; done < to.size();) {
                const int r =
                    sendmmsg(fd, headers.data() + done, static_cast<unsigned>(to.size() - done), 0);
                if (r > 0) {
                    done += static_cast<std::size_t>(r);
                }
            }
            sent += count;
        }
        timespec pause{0, 1'000'000};
        nanosleep(&pause, nullptr);
    }
    _exit(0);
}

// The sending processes of one trial, made before the receiver and started by Start().
// Forked from a receiver that already runs, they would share its memory copy-on-write: its
// threads would wait for the fork, then take a fault at the first write to each page of
// its queues, and lose datagrams at the start that no receiver on its own would.
class Senders {
public:
    Senders(int flows, double bps, double seconds) {
        int start[2];
        if (pipe(start) != 0) {
            std::perror("pipe");
            std::exit(1);
        }
        for (int k = 0; k < kSenders; ++k) {
            const pid_t child = fork();
            if (child == 0) {
                close(start[1]);
                char c = 0;
                if (read(start[0], &c, 1) != 0) {  // the end of the pipe is the start
                    _exit(1);
                }
                Send(flows, bps, seconds, k);
            }
            m_children.push_back(child);
        }
        close(start[0]);
        m_start = start[1];
    }
    ~Senders() {
        Start();
        while (!Done()) {
            timespec pause{0, 1'000'000};
            nanosleep(&pause, nullptr);
        }
    }
    Senders(const Senders&) = delete;
    Senders& operator=(const Senders&) = delete;

    void Start() {
        if (m_start >= 0) {
            close(m_start);
            m_start = -1;
        }
    }
    [[nodiscard]] bool Done() const {
        for (pid_t& child : m_children) {
            if (child != 0 && waitpid(child, nullptr, WNOHANG) == child) {
                child = 0;
            }
        }
        for (const pid_t child : m_children) {
            if (child != 0) {
                return false;
            }
        }
        return true;
    }

private:
    mutable std::vector<pid_t> m_children;
    int m_start = -1;
};

struct Outcome {
    std::uint64_t sent = 0;
    std::uint64_t received = 0;
    double cpuSeconds = 0.0;
    double firstAt = 0.0;  // when the first and the last datagrams were taken
    double lastAt = 0.0;
    // The rate that came in: a sender slower than asked shows here.
    [[nodiscard]] double Bps() const {
        return lastAt > firstAt ? static_cast<double>(received) * kPayload * 8 / (lastAt - firstAt)
                                : 0.0;
    }
    void Took(std::uint64_t n) {
        const double now = Now();
        firstAt = received == 0 ? now : firstAt;
        lastAt = now;
        received += n;
    }
};

// The plain receiver: one thread, poll and recvmmsg over every socket, counting.
Outcome Plain(int flows, double bps, double seconds) {
    Senders child(flows, bps, seconds);
    std::vector<int> fds;
    for (int f = 0; f < flows; ++f) {
        const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0);
        int one = 1;
        int buffer = 4 << 20;
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
        setsockopt(fd, SOL_SOCKET, SO_TIMESTAMPNS, &one, sizeof one);
        setsockopt(fd, SOL_SOCKET, SO_RXQ_OVFL, &one, sizeof one);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<std::uint16_t>(kBasePort + f));
        inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
        if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            std::perror("bind");
            std::exit(1);
        }
        fds.push_back(fd);
    }
    constexpr std::size_t kBatch = 64;
    std::vector<std::array<std::uint8_t, 2048>> data(kBatch);
    std::vector<std::array<char, 256>> controls(kBatch);
    std::array<mmsghdr, kBatch> headers{};
    std::array<iovec, kBatch> vectors{};
    std::vector<pollfd> polled(fds.size());
    Outcome out;
    out.sent = DatagramsOf(bps, seconds) * static_cast<std::uint64_t>(flows);
    const double cpu = CpuSeconds();
    child.Start();
    double idleSince = Now();
    bool childDone = false;
    while (!childDone || Now() - idleSince < 0.3) {
        for (std::size_t i = 0; i < fds.size(); ++i) {
            polled[i] = {fds[i], POLLIN, 0};
        }
        if (poll(polled.data(), polled.size(), 50) > 0) {
            for (std::size_t i = 0; i < fds.size(); ++i) {
                if ((polled[i].revents & POLLIN) == 0) {
                    continue;
                }
                for (std::size_t k = 0; k < kBatch; ++k) {
                    vectors[k] = {data[k].data(), data[k].size()};
                    headers[k].msg_hdr = {};
                    headers[k].msg_hdr.msg_iov = &vectors[k];
                    headers[k].msg_hdr.msg_iovlen = 1;
                    headers[k].msg_hdr.msg_control = controls[k].data();
                    headers[k].msg_hdr.msg_controllen = controls[k].size();
                }
                const int got = recvmmsg(fds[i], headers.data(), kBatch, MSG_DONTWAIT, nullptr);
                if (got > 0) {
                    out.Took(static_cast<std::uint64_t>(got));
                    idleSince = Now();
                }
            }
        }
        childDone = childDone || child.Done();
    }
    out.cpuSeconds = CpuSeconds() - cpu;
    for (const int fd : fds) {
        close(fd);
    }
    return out;
}

std::size_t gThreads = 0;           // 0: those quendle monitor takes
std::size_t gReceivingThreads = 0;  // likewise

std::size_t JudgingThreads(std::size_t flows) {
    return gThreads != 0 ? gThreads : Quendle::CLiveCheck::SuggestedThreads(flows);
}

std::size_t ReceivingThreads(std::size_t flows) {
    return std::min(flows, gReceivingThreads != 0
                               ? gReceivingThreads
                               : Quendle::CLiveSource::SuggestedReceivingThreads(flows));
}

// The probe: CLiveSource's receiving threads and queues, every datagram judged by
// CLiveCheck on the judging threads.
Outcome Probe(int flows, double bps, double seconds) {
    Quendle::LiveSourceOptions options;
    std::vector<std::string> names;
    for (int f = 0; f < flows; ++f) {
        options.sources.push_back("rtp://127.0.0.1:" + std::to_string(kBasePort + f));
        names.push_back("flow" + std::to_string(f));
    }
    Senders child(flows, bps, seconds);
    Quendle::CLiveSource live(options, ReceivingThreads(names.size()));
    Quendle::CLiveCheck check(names);
    check.JudgeOnThreads(JudgingThreads(names.size()));
    Outcome out;
    out.sent = DatagramsOf(bps, seconds) * static_cast<std::uint64_t>(flows);
    const double cpu = CpuSeconds();
    child.Start();
    double idleSince = Now();
    bool childDone = false;
    std::int64_t lastArrival = 0;
    while (!childDone || Now() - idleSince < 0.3) {
        const std::size_t got = live.Drain(
            [&](std::size_t source, const Quendle::CaptureDatagram& d) {
                check.Feed(source, d);
                lastArrival = d.arrivalNs;
            },
            50);
        if (got != 0) {
            out.Took(got);
            idleSince = Now();
        }
        childDone = childDone || child.Done();
    }
    (void)check.Finish(lastArrival);
    out.cpuSeconds = CpuSeconds() - cpu;
    std::uint64_t received = 0;
    for (std::size_t i = 0; i < live.Sources(); ++i) {
        received += live.Status(i).datagrams;
    }
    out.received = received;
    return out;
}

using Receiver = Outcome (*)(int, double, double);

// The highest aggregate rate the receiver takes for `flows` flows without a drop: the rate
// a flow is doubled from 20 Mbit/s until a trial loses a datagram, then halved in between
// three times. When the sender cannot send as fast as asked (the rate that came in is below 90 %
// of it), the search stops there and `senderBound` says so.
struct Limit {
    double bps = 0.0;
    bool senderBound = false;
};

// A trial at `bps` a flow; one that loses datagrams is tried once more, to tell a passing
// disturbance of the machine (another process taking the processors a moment) from the
// receiver's limit.
Outcome Trial(Receiver receive, int flows, double bps, double seconds) {
    const Outcome o = receive(flows, bps, seconds);
    return o.received < o.sent ? receive(flows, bps, seconds) : o;
}

Limit DropFree(Receiver receive, int flows, double seconds) {
    Limit limit;
    double good = 0.0;
    double bad = 0.0;
    for (int times = 1; times <= 256; times *= 2) {
        const double bps = kFlowBps * times;
        const Outcome o = Trial(receive, flows, bps, seconds);
        if (o.received < o.sent) {
            bad = bps;
            break;
        }
        good = bps;
        limit.bps = o.Bps();
        if (o.Bps() < 0.9 * bps * flows) {
            limit.senderBound = true;
            return limit;
        }
    }
    if (bad == 0.0) {
        return limit;
    }
    for (int step = 0; step < 3; ++step) {
        const double bps = (good + bad) / 2;
        const Outcome o = Trial(receive, flows, bps, seconds);
        if (o.received < o.sent) {
            bad = bps;
        } else {
            good = bps;
            limit.bps = o.Bps();
        }
    }
    return limit;
}

}  // namespace

int main(int argc, char** argv) {
    const double seconds = argc > 1 ? std::atof(argv[1]) : 1.0;
    gThreads = argc > 2 ? static_cast<std::size_t>(std::atoi(argv[2])) : 0;
    gReceivingThreads = argc > 3 ? static_cast<std::size_t>(std::atoi(argv[3])) : 0;
    std::printf(
        "flows | receiving threads | judging threads | plain drop-free Gbit/s | probe drop-free "
        "Gbit/s | probe/plain | CPU s per Gbit/s at 20 Mbit/s a flow, probe (plain)\n");
    std::printf("---|---|---|---|---|---|---\n");
    for (const int flows : {1, 10, 100}) {
        const Limit plain = DropFree(Plain, flows, seconds);
        const Limit probe = DropFree(Probe, flows, seconds);
        const Outcome at20 = Probe(flows, kFlowBps, seconds);
        const double gbits = static_cast<double>(at20.received) * kPayload * 8 / 1e9;
        const Outcome plainAt20 = Plain(flows, kFlowBps, seconds);
        const double plainGbits = static_cast<double>(plainAt20.received) * kPayload * 8 / 1e9;
        std::printf("%d | %zu | %zu | %.2f%s | %.2f%s | %.0f %% | %.2f%s (%.2f)\n", flows,
                    ReceivingThreads(static_cast<std::size_t>(flows)),
                    JudgingThreads(static_cast<std::size_t>(flows)), plain.bps / 1e9,
                    plain.senderBound ? " (sender's limit)" : "", probe.bps / 1e9,
                    probe.senderBound ? " (sender's limit)" : "",
                    plain.bps > 0 ? 100.0 * probe.bps / plain.bps : 0.0, at20.cpuSeconds / gbits,
                    at20.received < at20.sent ? " (with drops)" : "",
                    plainAt20.cpuSeconds / plainGbits);
        std::fflush(stdout);
    }
    return 0;
}

#else

#include <cstdio>

int main() {
    std::puts("live sources are received on Linux only");
    return 0;
}

#endif
