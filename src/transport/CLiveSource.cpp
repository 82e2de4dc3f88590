// SPDX-License-Identifier: MIT
#include <quendle/CLiveSource.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <utility>

#include "platform/UdpReceiver.h"
#include "transport/LiveAddress.h"

namespace Quendle {

namespace {

// A transport-stream datagram holds at most 7 packets and an RTP header (1328 bytes);
// room for more lets a larger one be told apart as truncated.
constexpr std::size_t kSlotBytes = 2048;
constexpr std::size_t kBatch = 64;
constexpr int kWaitMs = 50;  // how soon the receiving thread sees Stop()
// How the judging thread waits for datagrams: naps of kNapUs for up to kNapMs, then
// asleep until the receiving thread wakes it.
constexpr int kNapUs = 1000;
constexpr int kNapMs = 20;

struct Slot {
    std::array<std::uint8_t, kSlotBytes> data;
    detail::ReceivedDatagram datagram;
    std::size_t source;
};

// What the receiving thread counts for a source; read from the judging thread.
struct Counters {
    std::atomic<std::uint64_t> datagrams{0};
    std::atomic<std::uint64_t> bytes{0};
    std::atomic<std::uint64_t> hardwareStamps{0};
    std::atomic<std::uint64_t> kernelDrops{0};
    std::atomic<std::uint64_t> truncated{0};
    std::atomic<std::uint64_t> foreign{0};
};

}  // namespace

// The padding is the point: the two threads' counters on cache lines of their own.
struct CLiveSource::State {  // NOLINT(clang-analyzer-optin.performance.Padding)
    LiveSourceOptions options;
    std::vector<detail::LiveAddress> addresses;
    std::vector<std::unique_ptr<detail::UdpReceiver>> receivers;
    std::vector<int> descriptors;
    std::vector<char> ready;
    std::unique_ptr<Counters[]> counters;

    // The queue: the receiving thread writes slots at head, the judging one reads at tail.
    std::vector<Slot> slots;
    std::array<detail::ReceivedDatagram, kBatch> batch{};
    // Each on a cache line of its own: the receiving thread writes the one, the judging
    // thread the other (and what follows).
    alignas(64) std::atomic<std::uint64_t> head{0};
    alignas(64) std::atomic<std::uint64_t> tail{0};
    std::atomic<bool> waiting{false};
    std::mutex mutex;
    std::condition_variable arrived;

    std::size_t next = 0;  // the socket the receiving thread reads first

    std::atomic<bool> stop{false};
    std::atomic<bool> failed{false};
    mutable std::mutex errorMutex;
    std::string error;
    std::thread thread;

    [[nodiscard]] bool Foreign(const detail::LiveAddress& a,
                               const detail::ReceivedDatagram& d) const noexcept {
        return a.hasSource && !a.Multicast() && (d.ipv6 != a.ipv6 || d.sender != a.source);
    }

    // Reads one batch of what is queued on one socket into the free slots.
    // @return false when the queue is full: the judging thread is behind, and the kernel's
    //         buffer holds the rest.
    bool ReceiveFrom(std::size_t source) {
        detail::UdpReceiver& receiver = *receivers[source];
        Counters& c = counters[source];
        const detail::LiveAddress& address = addresses[source];
        const std::uint64_t h = head.load(std::memory_order_relaxed);
        const std::uint64_t free = slots.size() - (h - tail.load(std::memory_order_acquire));
        const std::size_t at = static_cast<std::size_t>(h % slots.size());
        const std::size_t room =
            std::min<std::size_t>({kBatch, static_cast<std::size_t>(free), slots.size() - at});
        if (room == 0) {
            return false;
        }
        for (std::size_t i = 0; i < room; ++i) {
            batch[i].data = slots[at + i].data.data();
            batch[i].capacity = kSlotBytes;
        }
        const std::size_t got = receiver.Receive(batch.data(), room);
        c.kernelDrops.store(receiver.KernelDrops(), std::memory_order_relaxed);
        std::size_t kept = 0;
        for (std::size_t i = 0; i < got; ++i) {
            const detail::ReceivedDatagram& d = batch[i];
            if (d.truncated) {
                c.truncated.fetch_add(1, std::memory_order_relaxed);
                continue;
            }
            if (Foreign(address, d)) {
                c.foreign.fetch_add(1, std::memory_order_relaxed);
                continue;
            }
            Slot& slot = slots[at + kept];
            if (kept != i) {
                std::copy_n(d.data, d.size, slot.data.data());
            }
            slot.datagram = d;
            slot.datagram.data = slot.data.data();
            slot.source = source;
            ++kept;
            c.datagrams.fetch_add(1, std::memory_order_relaxed);
            c.bytes.fetch_add(d.size, std::memory_order_relaxed);
            if (d.hardwareStamp) {
                c.hardwareStamps.fetch_add(1, std::memory_order_relaxed);
            }
        }
        if (kept != 0) {
            head.store(h + kept, std::memory_order_seq_cst);
            if (waiting.load(std::memory_order_seq_cst)) {
                const std::lock_guard<std::mutex> lock(mutex);
                arrived.notify_one();
            }
        }
        return true;
    }

    void Receive() {
        try {
            while (!stop.load(std::memory_order_relaxed)) {
                if (head.load(std::memory_order_relaxed) - tail.load(std::memory_order_acquire) ==
                    slots.size()) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                    continue;
                }
                if (!detail::WaitForDatagrams(descriptors.data(), descriptors.size(), kWaitMs,
                                              ready.data())) {
                    continue;
                }
                // A batch from each socket in turn, from the one the last pass could not
                // serve: while the queue is full, each socket's buffer takes its share of
                // the wait, rather than the last sockets' alone, which would overflow while
                // the first ones are read again and again.
                const std::size_t count = receivers.size();
                for (std::size_t k = 0; k < count; ++k) {
                    const std::size_t i = (next + k) % count;
                    if (ready[i] != 0 && !ReceiveFrom(i)) {
                        next = i;
                        break;
                    }
                }
            }
        } catch (const std::exception& e) {
            {
                const std::lock_guard<std::mutex> lock(errorMutex);
                error = e.what();
            }
            failed.store(true);
        }
        const std::lock_guard<std::mutex> lock(mutex);
        stop.store(true);
        arrived.notify_one();
    }
};

CLiveSource::CLiveSource(LiveSourceOptions options) : m_state(std::make_unique<State>()) {
    State& s = *m_state;
    s.options = std::move(options);
    if (s.options.sources.empty()) {
        throw std::invalid_argument("no source to receive");
    }
    for (const std::string& url : s.options.sources) {
        detail::LiveAddress address;
        std::string why;
        if (!detail::ParseLiveAddress(url, address, why)) {
            std::string message = url;
            message += ": ";
            message += why;
            throw std::invalid_argument(message);
        }
        s.addresses.push_back(address);
    }
    for (std::size_t i = 0; i < s.addresses.size(); ++i) {
        try {
            s.receivers.push_back(std::make_unique<detail::UdpReceiver>(
                s.addresses[i], s.options.interfaceName, s.options.receiveBuffer));
        } catch (const std::runtime_error& e) {
            throw std::runtime_error(s.options.sources[i] + ": " + e.what());
        }
        s.descriptors.push_back(s.receivers.back()->Descriptor());
    }
    s.ready.resize(s.receivers.size());
    s.counters = std::make_unique<Counters[]>(s.receivers.size());
    s.slots.resize(std::max<std::size_t>(s.options.handOff, kBatch));
    s.thread = std::thread([&s] { s.Receive(); });
}

CLiveSource::~CLiveSource() {
    Stop();
}

void CLiveSource::Stop() noexcept {
    State& s = *m_state;
    s.stop.store(true);
    if (s.thread.joinable()) {
        s.thread.join();
    }
}

std::size_t CLiveSource::Drain(const DatagramHandler& onDatagram, int timeoutMs) {
    State& s = *m_state;
    std::uint64_t t = s.tail.load(std::memory_order_relaxed);
    // Short naps first: while datagrams keep coming, the receiving thread need not wake
    // this one (a wake costs it more than a batch of datagrams).
    const auto napUntil =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(std::min(timeoutMs, kNapMs));
    while (s.head.load(std::memory_order_acquire) == t && timeoutMs > 0 &&
           !s.stop.load(std::memory_order_relaxed) && std::chrono::steady_clock::now() < napUntil) {
        std::this_thread::sleep_for(std::chrono::microseconds(kNapUs));
    }
    if (s.head.load(std::memory_order_seq_cst) == t && timeoutMs > kNapMs &&
        !s.stop.load(std::memory_order_relaxed)) {
        std::unique_lock<std::mutex> lock(s.mutex);
        s.waiting.store(true, std::memory_order_seq_cst);
        s.arrived.wait_for(lock, std::chrono::milliseconds(timeoutMs - kNapMs), [&] {
            return s.head.load(std::memory_order_seq_cst) != t || s.stop.load();
        });
        s.waiting.store(false);
    }
    const std::uint64_t h = s.head.load(std::memory_order_acquire);
    std::size_t handed = 0;
    CaptureDatagram out;
    for (; t != h; ++t) {
        const Slot& slot = s.slots[static_cast<std::size_t>(t % s.slots.size())];
        const detail::ReceivedDatagram& d = slot.datagram;
        const detail::LiveAddress& a = s.addresses[slot.source];
        out.arrivalNs = d.arrivalNs;
        out.ipv6 = d.ipv6;
        out.source = d.sender;
        out.sourcePort = d.senderPort;
        out.destination = a.group;
        out.destinationPort = a.port;
        out.payload = slot.data.data();
        out.size = d.size;
        onDatagram(slot.source, out);
        ++handed;
        if ((handed % kBatch) == 0) {
            s.tail.store(t + 1, std::memory_order_release);
        }
    }
    s.tail.store(t, std::memory_order_release);
    return handed;
}

bool CLiveSource::Failed() const noexcept {
    return m_state->failed.load();
}

std::string CLiveSource::Error() const {
    const std::lock_guard<std::mutex> lock(m_state->errorMutex);
    return m_state->error;
}

std::size_t CLiveSource::Sources() const noexcept {
    return m_state->receivers.size();
}

LiveSourceStatus CLiveSource::Status(std::size_t source) const {
    const State& s = *m_state;
    if (source >= s.receivers.size()) {
        throw std::out_of_range("no source " + std::to_string(source));
    }
    const detail::UdpReceiver& r = *s.receivers[source];
    const Counters& c = s.counters[source];
    LiveSourceStatus status;
    status.url = s.options.sources[source];
    status.rtp = s.addresses[source].rtp;
    status.receiveBuffer = r.GrantedBuffer();
    status.receiveBufferCapped = r.GrantedBuffer() < s.options.receiveBuffer;
    status.hardwareStampsAsked = r.HardwareStampsAsked();
    status.datagrams = c.datagrams.load(std::memory_order_relaxed);
    status.bytes = c.bytes.load(std::memory_order_relaxed);
    status.hardwareStamps = c.hardwareStamps.load(std::memory_order_relaxed);
    status.kernelDrops = c.kernelDrops.load(std::memory_order_relaxed);
    status.truncated = c.truncated.load(std::memory_order_relaxed);
    status.foreign = c.foreign.load(std::memory_order_relaxed);
    return status;
}

}  // namespace Quendle
