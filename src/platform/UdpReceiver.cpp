// SPDX-License-Identifier: MIT
#include "platform/UdpReceiver.h"

#include <stdexcept>

#if defined(__linux__)
#include <arpa/inet.h>
#include <linux/net_tstamp.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <vector>
#endif

namespace Quendle::detail {

#if defined(__linux__)

namespace {

// The most datagrams one Receive call takes; it also sizes the arrays of Batch, so a larger value
// costs memory in every thread that receives.
constexpr std::size_t kMostBatch = 256;
// Room for the three control messages a datagram may carry: its software stamp, the
// SO_TIMESTAMPING triple and the drop count.
constexpr std::size_t kControlBytes = CMSG_SPACE(sizeof(timespec)) +
                                      CMSG_SPACE(3 * sizeof(timespec)) +
                                      CMSG_SPACE(sizeof(std::uint32_t)) + 64;

// Reads errno, so it must be called straight after the step that failed, before another call can
// change it.
[[noreturn]] void Fail(const char* step) {
    throw std::runtime_error(std::string(step) + ": " + std::strerror(errno));
}

// For options whose value is an int; the kernel is told that size. A refusal throws with the
// option's name, so options that may be missing are set by a direct setsockopt instead.
void SetFlag(int fd, int level, int name, int value, const char* step) {
    if (setsockopt(fd, level, name, &value, sizeof value) != 0) {
        Fail(step);
    }
}

// The seconds are widened before the multiplication, which would overflow a 32-bit time_t. 2 s and
// 5 ns give 2'000'000'005.
std::int64_t Nanoseconds(const timespec& t) noexcept {
    return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

// The batch's headers, kept per thread: a receive allocates nothing.
struct Batch {
    // Entry i of each array belongs to datagram i of the call. The headers hold pointers into the
    // other arrays, and Receive sets them anew every time.
    std::array<mmsghdr, kMostBatch> headers{};
    std::array<iovec, kMostBatch> vectors{};
    std::array<sockaddr_storage, kMostBatch> senders{};
    std::vector<std::array<unsigned char, kControlBytes>> controls =
        std::vector<std::array<unsigned char, kControlBytes>>(kMostBatch);
};

}  // namespace

// Options are set before bind, so that no datagram is queued under the wrong settings, and the
// group is joined last. Any failure throws, and the socket is closed on the way out.
UdpReceiver::UdpReceiver(const LiveAddress& address, const std::string& interfaceName,
                         std::size_t receiveBuffer) {
    const int family = address.ipv6 ? AF_INET6 : AF_INET;
    m_fd = socket(family, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (m_fd < 0) {
        Fail("socket");
    }
    try {
        // 0 is never the index of a real interface: it means none was named, and for a group join
        // it leaves the choice to the kernel.
        unsigned interfaceIndex = 0;
        if (!interfaceName.empty()) {
            interfaceIndex = if_nametoindex(interfaceName.c_str());
            if (interfaceIndex == 0) {
                Fail(("interface " + interfaceName).c_str());
            }
        }
        // Other listeners of the same group and port (a second probe, a player) may bind
        // beside this one; SO_REUSEPORT would share out unicast between them instead.
        SetFlag(m_fd, SOL_SOCKET, SO_REUSEADDR, 1, "SO_REUSEADDR");
        // Linux doubles the value it is given, and twice 0x3FFFFFFF is 0x7FFFFFFE, which still
        // fits an int.
        const int asked = receiveBuffer > 0x3FFFFFFF ? 0x3FFFFFFF : static_cast<int>(receiveBuffer);
        SetFlag(m_fd, SOL_SOCKET, SO_RCVBUF, asked, "SO_RCVBUF");
        // The kernel quietly cuts a request above its system limit and still reports success, so
        // the size has to be read back to know what was granted.
        int granted = 0;
        socklen_t length = sizeof granted;
        if (getsockopt(m_fd, SOL_SOCKET, SO_RCVBUF, &granted, &length) != 0) {
            Fail("SO_RCVBUF");
        }
        // The kernel reports twice the size asked for, the other half being its own
        // bookkeeping.
        m_granted = static_cast<std::size_t>(granted) / 2;
        SetFlag(m_fd, SOL_SOCKET, SO_TIMESTAMPNS, 1, "SO_TIMESTAMPNS");
        SetFlag(m_fd, SOL_SOCKET, SO_RXQ_OVFL, 1, "SO_RXQ_OVFL");
        // The card's own stamps, where its driver offers them; refused or never given,
        // the kernel's software stamp above is used.
        const int hardware = SOF_TIMESTAMPING_RX_HARDWARE | SOF_TIMESTAMPING_RAW_HARDWARE;
        // Not an error when refused: the result is only remembered, and Receive falls back on the
        // software stamp.
        m_hardwareAsked =
            setsockopt(m_fd, SOL_SOCKET, SO_TIMESTAMPING, &hardware, sizeof hardware) == 0;

        const bool multicast = address.Multicast();
        sockaddr_storage bound{};
        socklen_t boundLength = 0;
        if (address.ipv6) {
            auto& a = reinterpret_cast<sockaddr_in6&>(bound);
            a.sin6_family = AF_INET6;
            a.sin6_port = htons(address.port);
            std::memcpy(&a.sin6_addr, address.group.data(), 16);
            if (multicast && interfaceIndex != 0) {
                // A link-local group exists once per interface, so the address alone would not
                // tell the kernel which one is meant.
                a.sin6_scope_id = interfaceIndex;
            }
            boundLength = sizeof a;
            // Joined groups of other sockets on the same port stay out of this one.
            int off = 0;
            // The result is ignored, so a kernel without this option can still receive; the IPv4
            // counterpart below must succeed.
            setsockopt(m_fd, IPPROTO_IPV6, IPV6_MULTICAST_ALL, &off, sizeof off);
            SetFlag(m_fd, IPPROTO_IPV6, IPV6_V6ONLY, 1, "IPV6_V6ONLY");
        } else {
            auto& a = reinterpret_cast<sockaddr_in&>(bound);
            a.sin_family = AF_INET;
            a.sin_port = htons(address.port);
            std::memcpy(&a.sin_addr, address.group.data(), 4);
            boundLength = sizeof a;
            SetFlag(m_fd, IPPROTO_IP, IP_MULTICAST_ALL, 0, "IP_MULTICAST_ALL");
        }
        // Bound to the group itself, the socket takes only that group's datagrams.
        if (bind(m_fd, reinterpret_cast<sockaddr*>(&bound), boundLength) != 0) {
            Fail("bind");
        }
        if (multicast) {
            // The MCAST_ join requests take either family in a sockaddr_storage, so only the
            // option level and the way the addresses are filled in differ.
            const int level = address.ipv6 ? IPPROTO_IPV6 : IPPROTO_IP;
            sockaddr_storage group{};
            sockaddr_storage source{};
            if (address.ipv6) {
                auto& g = reinterpret_cast<sockaddr_in6&>(group);
                g.sin6_family = AF_INET6;
                std::memcpy(&g.sin6_addr, address.group.data(), 16);
                auto& s = reinterpret_cast<sockaddr_in6&>(source);
                s.sin6_family = AF_INET6;
                std::memcpy(&s.sin6_addr, address.source.data(), 16);
            } else {
                auto& g = reinterpret_cast<sockaddr_in&>(group);
                g.sin_family = AF_INET;
                std::memcpy(&g.sin_addr, address.group.data(), 4);
                auto& s = reinterpret_cast<sockaddr_in&>(source);
                s.sin_family = AF_INET;
                std::memcpy(&s.sin_addr, address.source.data(), 4);
            }
            // With a source given, the kernel passes on only what that sender sends to the group;
            // without one, any sender is accepted.
            if (address.hasSource) {
                group_source_req request{};
                request.gsr_interface = interfaceIndex;
                request.gsr_group = group;
                request.gsr_source = source;
                if (setsockopt(m_fd, level, MCAST_JOIN_SOURCE_GROUP, &request, sizeof request) !=
                    0) {
                    Fail("joining the group from its source (MCAST_JOIN_SOURCE_GROUP)");
                }
            } else {
                group_req request{};
                request.gr_interface = interfaceIndex;
                request.gr_group = group;
                if (setsockopt(m_fd, level, MCAST_JOIN_GROUP, &request, sizeof request) != 0) {
                    Fail("joining the group (MCAST_JOIN_GROUP)");
                }
            }
        } else if (interfaceIndex != 0) {
            // Unicast on one interface only.
            if (setsockopt(m_fd, SOL_SOCKET, SO_BINDTODEVICE, interfaceName.c_str(),
                           static_cast<socklen_t>(interfaceName.size())) != 0) {
                Fail(("binding to interface " + interfaceName).c_str());
            }
        }
    } catch (...) {
        // A constructor that throws gets no destructor call, so the descriptor would leak if it
        // were not closed here.
        close(m_fd);
        throw;
    }
}

UdpReceiver::~UdpReceiver() {
    if (m_fd >= 0) {
        close(m_fd);
    }
}

// Never waits: it takes what is queued, up to the batch limit, and returns how many entries at the
// front of the array were filled. Asked for 300, it takes at most 256, and the rest stay queued
// for the next call. WaitForDatagrams does the waiting.
std::size_t UdpReceiver::Receive(ReceivedDatagram* datagrams, std::size_t count) {
    thread_local Batch batch;
    if (count > kMostBatch) {
        count = kMostBatch;
    }
    for (std::size_t i = 0; i < count; ++i) {
        batch.vectors[i] = {datagrams[i].data, datagrams[i].capacity};
        msghdr& h = batch.headers[i].msg_hdr;
        // The kernel overwrites the name length, control length and flags with what it delivered,
        // so each header is rebuilt before every call; lengths left from the last one could cut
        // off the next address or stamps.
        h = {};
        h.msg_name = &batch.senders[i];
        h.msg_namelen = sizeof batch.senders[i];
        // The payload goes straight into the caller's buffer, which must stay valid during the
        // call; only addresses and control messages pass through the batch.
        h.msg_iov = &batch.vectors[i];
        h.msg_iovlen = 1;
        h.msg_control = batch.controls[i].data();
        h.msg_controllen = kControlBytes;
    }
    const int got =
        recvmmsg(m_fd, batch.headers.data(), static_cast<unsigned>(count), MSG_DONTWAIT, nullptr);
    if (got < 0) {
        // An empty queue and an interrupting signal both count as nothing received, and the caller
        // just tries again; other errors throw.
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) {
            return 0;
        }
        Fail("recvmmsg");
    }
    for (std::size_t i = 0; i < static_cast<std::size_t>(got); ++i) {
        ReceivedDatagram& d = datagrams[i];
        msghdr& h = batch.headers[i].msg_hdr;
        d.size = batch.headers[i].msg_len;
        d.truncated = (h.msg_flags & MSG_TRUNC) != 0;
        // Callers can rely on the size never exceeding their buffer; a datagram that was cut is
        // known by the truncated flag.
        if (d.size > d.capacity) {
            d.size = d.capacity;
        }
        // The caller's entries may be reused, so old stamps are cleared first. An arrival time
        // still 0 afterwards means that no stamp came.
        d.arrivalNs = 0;
        d.hardwareStamp = false;
        for (cmsghdr* c = CMSG_FIRSTHDR(&h); c != nullptr; c = CMSG_NXTHDR(&h, c)) {
            if (c->cmsg_level != SOL_SOCKET) {
                continue;
            }
            // The software stamp is taken only while no other is set, and a hardware stamp below
            // always replaces it, so the card's time wins in whichever order the messages come.
            if (c->cmsg_type == SCM_TIMESTAMPNS && d.arrivalNs == 0) {
                timespec t{};
                std::memcpy(&t, CMSG_DATA(c), sizeof t);
                d.arrivalNs = Nanoseconds(t);
            } else if (c->cmsg_type == SCM_TIMESTAMPING) {
                timespec t[3]{};
                std::memcpy(&t, CMSG_DATA(c), sizeof t);
                // Of the three times, the last is the card's raw one; it is all zero when the card
                // gave none, and the software stamp then stays.
                if (t[2].tv_sec != 0 || t[2].tv_nsec != 0) {
                    d.arrivalNs = Nanoseconds(t[2]);
                    d.hardwareStamp = true;
                }
            } else if (c->cmsg_type == SO_RXQ_OVFL) {
                // The kernel's count runs from the socket's creation, so it replaces the old value
                // instead of being added to it.
                std::memcpy(&m_kernelDrops, CMSG_DATA(c), sizeof m_kernelDrops);
            }
        }
        const sockaddr_storage& from = batch.senders[i];
        // Cleared first because an IPv4 address fills only the first four bytes; leftovers behind
        // it would make equal senders compare as different.
        d.sender = {};
        if (from.ss_family == AF_INET6) {
            const auto& a = reinterpret_cast<const sockaddr_in6&>(from);
            d.ipv6 = true;
            std::memcpy(d.sender.data(), &a.sin6_addr, 16);
            d.senderPort = ntohs(a.sin6_port);
        } else {
            const auto& a = reinterpret_cast<const sockaddr_in&>(from);
            d.ipv6 = false;
            std::memcpy(d.sender.data(), &a.sin_addr, 4);
            d.senderPort = ntohs(a.sin_port);
        }
    }
    return static_cast<std::size_t>(got);
}

// Waits until a socket has something or timeoutMs has passed; a negative timeout waits without
// limit. `ready` needs room for `count` entries, and each is written, 0 or 1, unless poll fails
// and this throws.
bool WaitForDatagrams(const int* descriptors, std::size_t count, int timeoutMs, char* ready) {
    thread_local std::vector<pollfd> polled;
    // Kept per thread, the vector holds on to its capacity, so repeated waits on the same number
    // of sockets allocate nothing.
    polled.resize(count);
    for (std::size_t i = 0; i < count; ++i) {
        polled[i] = {descriptors[i], POLLIN, 0};
    }
    const int n = poll(polled.data(), static_cast<nfds_t>(count), timeoutMs);
    if (n < 0 && errno != EINTR) {
        Fail("poll");
    }
    for (std::size_t i = 0; i < count; ++i) {
        // After a timeout or a signal n is not positive, and every entry becomes 0. A socket with
        // a pending error counts as ready, so that the next Receive meets the error.
        ready[i] = n > 0 && (polled[i].revents & (POLLIN | POLLERR)) != 0 ? 1 : 0;
    }
    return n > 0;
}

#else

// Returns at once without waiting and leaves `ready` untouched.
bool WaitForDatagrams(const int*, std::size_t, int, char*) {
    return false;
}

// Since construction always throws here, no receiver ever exists, and the members below only
// complete the class.
UdpReceiver::UdpReceiver(const LiveAddress&, const std::string&, std::size_t) {
    throw std::runtime_error("live sources are received on Linux only");
}
UdpReceiver::~UdpReceiver() = default;
std::size_t UdpReceiver::Receive(ReceivedDatagram*, std::size_t) {
    return 0;
}

#endif

}  // namespace Quendle::detail
