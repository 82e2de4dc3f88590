// SPDX-License-Identifier: MIT
#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <quendle/CCaptureReader.h>

namespace Quendle::detail {

/// Hands datagrams from one feeding thread to several judging threads. Every thread sees
/// every datagram, in order, and judges those of the parts it owns; a datagram is copied
/// once, into a ring that every thread reads at its own pace, and its slot is taken again
/// when the slowest has passed it. The feeding thread waits only when the ring is full.
/// (Its padding keeps what each thread writes on cache lines of their own.)
class JudgingThreads {  // NOLINT(clang-analyzer-optin.performance.Padding)
public:
    /// Judges one datagram of `source` on thread `thread`; what it throws is kept (see
    /// Error()) and the datagram counts as judged.
    using Judge =
        std::function<void(std::size_t thread, std::size_t source, const CaptureDatagram&)>;

    /// The largest datagram a slot holds; a larger one is judged by the caller itself.
    static constexpr std::size_t kSlotBytes = 2048;

    JudgingThreads(std::size_t threads, Judge judge);
    ~JudgingThreads();
    JudgingThreads(const JudgingThreads&) = delete;
    JudgingThreads& operator=(const JudgingThreads&) = delete;

    /// Queues a datagram for every thread, waiting for room when the ring is full.
    void Push(std::size_t source, const CaptureDatagram& datagram);
    /// Waits until every thread has judged every datagram pushed: the judging state may
    /// then be read and changed by the caller until the next Push().
    void WaitIdle();

    [[nodiscard]] std::size_t Threads() const noexcept { return m_workers.size(); }
    /// @return the message of the first exception a judging thread met, or empty.
    [[nodiscard]] std::string Error() const;
    /// @return whether a judging thread met an exception (see Error()).
    [[nodiscard]] bool Failed() const noexcept { return m_failed.load(std::memory_order_relaxed); }

private:
    struct Slot {
        CaptureDatagram datagram;
        std::size_t source = 0;
        std::array<std::uint8_t, kSlotBytes> data{};
    };
    struct alignas(64) Worker {
        std::atomic<std::uint64_t> tail{0};
        std::atomic<bool> sleeping{false};
        std::thread thread;
    };

    void Run(std::size_t self);
    [[nodiscard]] std::uint64_t SlowestTail() const noexcept;

    Judge m_judge;
    std::vector<Slot> m_slots;
    alignas(64) std::atomic<std::uint64_t> m_head{0};
    alignas(64) std::atomic<bool> m_stop{false};
    std::vector<std::unique_ptr<Worker>> m_workers;
    std::mutex m_mutex;
    std::condition_variable m_arrived;
    mutable std::mutex m_errorMutex;
    std::string m_error;
    std::atomic<bool> m_failed{false};
};

}  // namespace Quendle::detail
