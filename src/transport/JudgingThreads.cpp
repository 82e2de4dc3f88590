// SPDX-License-Identifier: MIT
#include "transport/JudgingThreads.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <utility>

namespace Quendle::detail {

namespace {

// 16 MiB of slots: the datagrams that come while the slowest thread naps or waits for a
// processor (8192 are 4 ms of 20 Gbit/s). The ring is shared, so a thread behind holds up
// every other; with 1024 slots the feeding thread waited often enough from 15 Gbit/s over
// 10 flows that the sockets' buffers overflowed.
constexpr std::size_t kSlots = 8192;
// A thread makes the slots it judged free every so many, not at each one.
constexpr std::uint64_t kReleaseEvery = 32;
// How an idle thread waits: naps of kNap for up to kNapFor, then asleep until a datagram
// wakes it (a wake costs the feeding thread a system call; a nap costs nothing to it). A
// nap fills under a quarter of the ring at 20 Gbit/s; naps of 0.5 ms cost idle threads
// some 40 % more processor time.
constexpr auto kNap = std::chrono::milliseconds(1);
constexpr auto kNapFor = std::chrono::milliseconds(20);
constexpr auto kSleepFor = std::chrono::milliseconds(100);
// How the feeding thread waits for room, or for the threads to finish.
constexpr auto kFeederNap = std::chrono::microseconds(50);

}  // namespace

JudgingThreads::JudgingThreads(std::size_t threads, Judge judge)
    : m_judge(std::move(judge)), m_slots(kSlots) {
    for (std::size_t i = 0; i < threads; ++i) {
        m_workers.push_back(std::make_unique<Worker>());
    }
    for (std::size_t i = 0; i < threads; ++i) {
        m_workers[i]->thread = std::thread([this, i] { Run(i); });
    }
}

JudgingThreads::~JudgingThreads() {
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_stop.store(true);
    }
    m_arrived.notify_all();
    for (const auto& worker : m_workers) {
        if (worker->thread.joinable()) {
            worker->thread.join();
        }
    }
}

std::uint64_t JudgingThreads::SlowestTail() const noexcept {
    std::uint64_t slowest = m_head.load(std::memory_order_relaxed);
    for (const auto& worker : m_workers) {
        slowest = std::min(slowest, worker->tail.load(std::memory_order_acquire));
    }
    return slowest;
}

void JudgingThreads::Push(std::size_t source, const CaptureDatagram& datagram) {
    const std::uint64_t head = m_head.load(std::memory_order_relaxed);
    while (head - SlowestTail() >= m_slots.size()) {
        std::this_thread::sleep_for(kFeederNap);
    }
    Slot& slot = m_slots[static_cast<std::size_t>(head % m_slots.size())];
    slot.datagram = datagram;
    slot.source = source;
    const std::size_t size = std::min(datagram.size, kSlotBytes);
    if (size != 0) {
        std::copy_n(datagram.payload, size, slot.data.data());
    }
    slot.datagram.payload = slot.data.data();
    slot.datagram.size = size;
    m_head.store(head + 1, std::memory_order_seq_cst);
    for (const auto& worker : m_workers) {
        if (worker->sleeping.load(std::memory_order_seq_cst)) {
            const std::lock_guard<std::mutex> lock(m_mutex);
            m_arrived.notify_all();
            break;
        }
    }
}

void JudgingThreads::WaitIdle() {
    while (SlowestTail() != m_head.load(std::memory_order_relaxed)) {
        std::this_thread::sleep_for(kFeederNap);
    }
}

std::string JudgingThreads::Error() const {
    const std::lock_guard<std::mutex> lock(m_errorMutex);
    return m_error;
}

void JudgingThreads::Run(std::size_t self) {
    Worker& me = *m_workers[self];
    std::uint64_t tail = 0;
    auto idleSince = std::chrono::steady_clock::now();
    for (;;) {
        const std::uint64_t head = m_head.load(std::memory_order_acquire);
        if (head == tail) {
            if (m_stop.load()) {
                return;
            }
            const auto now = std::chrono::steady_clock::now();
            if (now - idleSince < kNapFor) {
                std::this_thread::sleep_for(kNap);
                continue;
            }
            std::unique_lock<std::mutex> lock(m_mutex);
            me.sleeping.store(true, std::memory_order_seq_cst);
            m_arrived.wait_for(lock, kSleepFor, [&] {
                return m_head.load(std::memory_order_seq_cst) != tail || m_stop.load();
            });
            me.sleeping.store(false);
            continue;
        }
        for (; tail != head; ++tail) {
            const Slot& slot = m_slots[static_cast<std::size_t>(tail % m_slots.size())];
            try {
                m_judge(self, slot.source, slot.datagram);
            } catch (const std::exception& e) {
                const std::lock_guard<std::mutex> lock(m_errorMutex);
                if (m_error.empty()) {
                    m_error = e.what();
                }
                m_failed.store(true, std::memory_order_relaxed);
            }
            if ((tail + 1) % kReleaseEvery == 0) {
                me.tail.store(tail + 1, std::memory_order_release);
            }
        }
        me.tail.store(tail, std::memory_order_release);
        idleSince = std::chrono::steady_clock::now();
    }
}

}  // namespace Quendle::detail
