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
constexpr int kWaitMs = 50;  // how soon a receiving thread sees Stop()
// How Drain() waits for datagrams: naps of kNapUs for up to kNapMs, then asleep until a
// receiving thread wakes it.
constexpr int kNapUs = 1000;
constexpr int kNapMs = 20;

struct Slot {
    std::array<std::uint8_t, kSlotBytes> data;
    detail::ReceivedDatagram datagram;
    std::size_t source;
};

// What a receiving thread counts for a source; read from the caller's thread. On a cache
// line of its own: sources next to each other may be received on different threads.
struct alignas(64) Counters {
    std::atomic<std::uint64_t> datagrams{0};
    std::atomic<std::uint64_t> bytes{0};
    std::atomic<std::uint64_t> hardwareStamps{0};
    std::atomic<std::uint64_t> kernelDrops{0};
    std::atomic<std::uint64_t> truncated{0};
    std::atomic<std::uint64_t> foreign{0};
};

// One receiving thread: its sockets, and the queue it fills, which Drain() empties. The
// padding is the point: what the two threads write on cache lines of their own.
struct ReceivingThread {               // NOLINT(clang-analyzer-optin.performance.Padding)
    std::vector<std::size_t> sources;  // the sources whose sockets it reads
    std::vector<int> descriptors;      // theirs, in the same order
    std::vector<char> ready;
    std::vector<Slot> slots;  // the receiving thread writes them at head, Drain() reads at tail
    std::array<detail::ReceivedDatagram, kBatch> batch{};
    std::size_t next = 0;  // the socket (of `sources`) read first
    alignas(64) std::atomic<std::uint64_t> head{0};
    alignas(64) std::atomic<std::uint64_t> tail{0};
    std::thread thread;

    [[nodiscard]] bool Full() const noexcept {
        return head.load(std::memory_order_relaxed) - tail.load(std::memory_order_acquire) ==
               slots.size();
    }
};

}  // namespace

struct CLiveSource::State {
    LiveSourceOptions options;
    std::vector<detail::LiveAddress> addresses;
    std::vector<std::unique_ptr<detail::UdpReceiver>> receivers;
    std::unique_ptr<Counters[]> counters;
    std::vector<std::unique_ptr<ReceivingThread>> threads;

    // Drain() asleep, waiting to be woken by the first datagram of a receiving thread.
    std::atomic<bool> waiting{false};
    std::mutex mutex;
    std::condition_variable arrived;

    std::atomic<bool> stop{false};
    std::atomic<bool> failed{false};
    mutable std::mutex errorMutex;
    std::string error;

    [[nodiscard]] bool Foreign(const detail::LiveAddress& a,
                               const detail::ReceivedDatagram& d) const noexcept {
        return a.hasSource && !a.Multicast() && (d.ipv6 != a.ipv6 || d.sender != a.source);
    }

    [[nodiscard]] bool AnyQueued() const noexcept {
        return std::any_of(threads.begin(), threads.end(), [](const auto& t) {
            return t->head.load(std::memory_order_seq_cst) !=
                   t->tail.load(std::memory_order_relaxed);
        });
    }

    // Reads one batch of what is queued on one socket into the thread's free slots.
    // @return false when the queue is full: Drain() is behind, and the kernel's buffer
    //         holds the rest.
    bool ReceiveFrom(ReceivingThread& t, std::size_t source) {
        detail::UdpReceiver& receiver = *receivers[source];
        Counters& c = counters[source];
        const detail::LiveAddress& address = addresses[source];
        const std::uint64_t h = t.head.load(std::memory_order_relaxed);
        const std::uint64_t free = t.slots.size() - (h - t.tail.load(std::memory_order_acquire));
        const std::size_t at = static_cast<std::size_t>(h % t.slots.size());
        const std::size_t room =
            std::min<std::size_t>({kBatch, static_cast<std::size_t>(free), t.slots.size() - at});
        if (room == 0) {
            return false;
        }
        for (std::size_t i = 0; i < room; ++i) {
            t.batch[i].data = t.slots[at + i].data.data();
            t.batch[i].capacity = kSlotBytes;
        }
        const std::size_t got = receiver.Receive(t.batch.data(), room);
        c.kernelDrops.store(receiver.KernelDrops(), std::memory_order_relaxed);
        std::size_t kept = 0;
        std::uint64_t bytes = 0;
        std::uint64_t hardware = 0;
        for (std::size_t i = 0; i < got; ++i) {
            const detail::ReceivedDatagram& d = t.batch[i];
            if (d.truncated) {
                c.truncated.fetch_add(1, std::memory_order_relaxed);
                continue;
            }
            if (Foreign(address, d)) {
                c.foreign.fetch_add(1, std::memory_order_relaxed);
                continue;
            }
            Slot& slot = t.slots[at + kept];
            if (kept != i) {
                std::copy_n(d.data, d.size, slot.data.data());
            }
            slot.datagram = d;
            slot.datagram.data = slot.data.data();
            slot.source = source;
            ++kept;
            bytes += d.size;
            hardware += d.hardwareStamp ? 1 : 0;
        }
        if (kept != 0) {
            c.datagrams.fetch_add(kept, std::memory_order_relaxed);
            c.bytes.fetch_add(bytes, std::memory_order_relaxed);
            if (hardware != 0) {
                c.hardwareStamps.fetch_add(hardware, std::memory_order_relaxed);
            }
            t.head.store(h + kept, std::memory_order_seq_cst);
            if (waiting.load(std::memory_order_seq_cst)) {
                const std::lock_guard<std::mutex> lock(mutex);
                arrived.notify_one();
            }
        }
        return true;
    }

    void Receive(ReceivingThread& t) {
        try {
            while (!stop.load(std::memory_order_relaxed)) {
                if (t.Full()) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                    continue;
                }
                if (!detail::WaitForDatagrams(t.descriptors.data(), t.descriptors.size(), kWaitMs,
                                              t.ready.data())) {
                    continue;
                }
                // A batch from each socket in turn, from the one the last pass could not
                // serve: while the queue is full, each socket's buffer takes its share of
                // the wait, rather than the last sockets' alone, which would overflow while
                // the first ones are read again and again.
                const std::size_t count = t.sources.size();
                for (std::size_t k = 0; k < count; ++k) {
                    const std::size_t i = (t.next + k) % count;
                    if (t.ready[i] != 0 && !ReceiveFrom(t, t.sources[i])) {
                        t.next = i;
                        break;
                    }
                }
            }
        } catch (const std::exception& e) {
            {
                const std::lock_guard<std::mutex> lock(errorMutex);
                if (error.empty()) {
                    error = e.what();
                }
            }
            failed.store(true);
        }
        const std::lock_guard<std::mutex> lock(mutex);
        stop.store(true);
        arrived.notify_one();
    }

    // Opens and joins every source, then starts the receiving threads.
    void Open(LiveSourceOptions o, std::size_t receivingThreads) {
        options = std::move(o);
        if (options.sources.empty()) {
            throw std::invalid_argument("no source to receive");
        }
        for (const std::string& url : options.sources) {
            detail::LiveAddress address;
            std::string why;
            if (!detail::ParseLiveAddress(url, address, why)) {
                std::string message = url;
                message += ": ";
                message += why;
                throw std::invalid_argument(message);
            }
            addresses.push_back(address);
        }
        for (std::size_t i = 0; i < addresses.size(); ++i) {
            try {
                receivers.push_back(std::make_unique<detail::UdpReceiver>(
                    addresses[i], options.interfaceName, options.receiveBuffer));
            } catch (const std::runtime_error& e) {
                throw std::runtime_error(options.sources[i] + ": " + e.what());
            }
        }
        counters = std::make_unique<Counters[]>(receivers.size());
        const std::size_t count = std::clamp<std::size_t>(receivingThreads, 1, receivers.size());
        for (std::size_t k = 0; k < count; ++k) {
            auto& t = *threads.emplace_back(std::make_unique<ReceivingThread>());
            for (std::size_t i = k; i < receivers.size(); i += count) {
                t.sources.push_back(i);
                t.descriptors.push_back(receivers[i]->Descriptor());
            }
            t.ready.resize(t.sources.size());
            t.slots.resize(std::max<std::size_t>(options.handOff, kBatch));
        }
        try {
            for (const auto& t : threads) {
                t->thread = std::thread([this, &t = *t] { Receive(t); });
            }
        } catch (...) {
            Join();  // those started
            throw;
        }
    }

    void Join() noexcept {
        stop.store(true);
        for (const auto& t : threads) {
            if (t->thread.joinable()) {
                t->thread.join();
            }
        }
    }
};

CLiveSource::CLiveSource(LiveSourceOptions options) : m_state(std::make_unique<State>()) {
    const std::size_t threads = SuggestedReceivingThreads(options.sources.size());
    m_state->Open(std::move(options), threads);
}

CLiveSource::CLiveSource(LiveSourceOptions options, std::size_t receivingThreads)
    : m_state(std::make_unique<State>()) {
    m_state->Open(std::move(options), receivingThreads);
}

CLiveSource::~CLiveSource() {
    Stop();
}

void CLiveSource::Stop() noexcept {
    m_state->Join();
}

std::size_t CLiveSource::Drain(const DatagramHandler& onDatagram, int timeoutMs) {
    State& s = *m_state;
    // Short naps first: while datagrams keep coming, the receiving threads need not wake
    // this one (a wake costs them more than a batch of datagrams).
    const auto napUntil =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(std::min(timeoutMs, kNapMs));
    while (!s.AnyQueued() && timeoutMs > 0 && !s.stop.load(std::memory_order_relaxed) &&
           std::chrono::steady_clock::now() < napUntil) {
        std::this_thread::sleep_for(std::chrono::microseconds(kNapUs));
    }
    if (!s.AnyQueued() && timeoutMs > kNapMs && !s.stop.load(std::memory_order_relaxed)) {
        std::unique_lock<std::mutex> lock(s.mutex);
        s.waiting.store(true, std::memory_order_seq_cst);
        s.arrived.wait_for(lock, std::chrono::milliseconds(timeoutMs - kNapMs),
                           [&] { return s.AnyQueued() || s.stop.load(); });
        s.waiting.store(false);
    }
    std::size_t handed = 0;
    CaptureDatagram out;
    for (const auto& thread : s.threads) {
        ReceivingThread& r = *thread;
        const std::uint64_t first = r.tail.load(std::memory_order_relaxed);
        const std::uint64_t h = r.head.load(std::memory_order_acquire);
        std::uint64_t t = first;
        for (std::size_t n = 1; t != h; ++t, ++n) {
            const Slot& slot = r.slots[static_cast<std::size_t>(t % r.slots.size())];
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
            if ((n % kBatch) == 0) {
                r.tail.store(t + 1, std::memory_order_release);
            }
        }
        handed += static_cast<std::size_t>(h - first);
        r.tail.store(t, std::memory_order_release);
    }
    return handed;
}

std::size_t CLiveSource::SuggestedReceivingThreads(std::size_t sources) noexcept {
    // The kernel's copy of each datagram is most of receiving: one processor in four goes
    // to it, the rest to judging and to the caller.
    constexpr std::size_t kMost = 4;
    const std::size_t processors = std::thread::hardware_concurrency();
    return std::max<std::size_t>(1, std::min({sources, processors / 4, kMost}));
}

std::size_t CLiveSource::ReceivingThreads() const noexcept {
    return m_state->threads.size();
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
