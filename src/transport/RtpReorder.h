// SPDX-License-Identifier: MIT
#pragma once
// RTP datagrams put back in sequence order: one that comes early waits for those before it,
// for as long as fewer than kHeld datagrams wait.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace Quendle::detail {

class RtpReorder {
public:
    static constexpr std::size_t kHeld = 16;

    /// A datagram's transport packets: `count` of 188 bytes at `packets`.
    struct Datagram {
        std::uint16_t sequence = 0;
        std::int64_t arrivalNs = 0;
        const std::uint8_t* packets = nullptr;
        std::size_t count = 0;
    };

    /// Takes a datagram that is neither a duplicate nor too late for its source's count.
    /// Hands the datagrams that are now in order to deliver(datagram, missing), `missing`
    /// being the datagrams given up for lost just before it.
    template <class Deliver>
    void Add(const Datagram& d, Deliver&& deliver) {
        if (!m_started) {
            m_started = true;
            m_next = d.sequence;
        }
        const auto ahead =
            static_cast<std::int16_t>(static_cast<std::uint16_t>(d.sequence - m_next));
        if (ahead < 0 && ahead > -kLateWithin) {
            return;  // it comes after its place was given up: already counted missing
        }
        if (ahead < 0 || ahead >= kJump) {
            // The source jumped: what waits goes first, then the count starts here.
            Flush(deliver);
            m_next = d.sequence;
        }
        if (d.sequence == m_next) {
            Hand(d, 0, deliver);
            Release(deliver);
            return;
        }
        Hold(d);
        if (m_used == kHeld) {
            Slot& first = m_slots[m_order[0]];
            const auto missing = static_cast<std::uint16_t>(first.sequence - m_next);
            Datagram held{first.sequence, first.arrivalNs, first.bytes.data(), first.count};
            Drop(0);
            Hand(held, missing, deliver);
            Release(deliver);
        }
    }

    /// The source started again: what waits goes first, then the count starts anew.
    template <class Deliver>
    void Restart(Deliver&& deliver) {
        Flush(deliver);
        m_started = false;
    }

    /// Hands on everything that waits, in order.
    template <class Deliver>
    void Flush(Deliver&& deliver) {
        while (m_used != 0) {
            Slot& first = m_slots[m_order[0]];
            const auto missing = static_cast<std::uint16_t>(first.sequence - m_next);
            Datagram held{first.sequence, first.arrivalNs, first.bytes.data(), first.count};
            Drop(0);
            Hand(held, missing, deliver);
        }
    }

private:
    static constexpr int kLateWithin = 100;  // behind by less: a late datagram
    static constexpr int kJump = 3000;       // ahead by this or more: the source jumped

    struct Slot {
        std::uint16_t sequence = 0;
        std::int64_t arrivalNs = 0;
        std::size_t count = 0;
        std::vector<std::uint8_t> bytes;  // kept between uses
    };

    template <class Deliver>
    void Hand(const Datagram& d, std::uint16_t missing, Deliver& deliver) {
        m_next = static_cast<std::uint16_t>(d.sequence + 1);
        deliver(d, missing);
    }

    // Hands on the waiting datagrams that follow on directly.
    template <class Deliver>
    void Release(Deliver& deliver) {
        while (m_used != 0 && m_slots[m_order[0]].sequence == m_next) {
            Slot& first = m_slots[m_order[0]];
            Datagram held{first.sequence, first.arrivalNs, first.bytes.data(), first.count};
            Drop(0);
            Hand(held, 0, deliver);
        }
    }

    void Hold(const Datagram& d) {
        const auto distance = [&](std::uint16_t s) {
            return static_cast<std::uint16_t>(s - m_next);
        };
        std::size_t at = 0;
        while (at < m_used && distance(m_slots[m_order[at]].sequence) < distance(d.sequence)) {
            ++at;
        }
        if (at < m_used && m_slots[m_order[at]].sequence == d.sequence) {
            return;  // already waiting
        }
        // A free slot: the one after the used ones in the order.
        const std::size_t slot = m_order[m_used];
        for (std::size_t i = m_used; i > at; --i) {
            m_order[i] = m_order[i - 1];
        }
        m_order[at] = slot;
        ++m_used;
        Slot& s = m_slots[slot];
        s.sequence = d.sequence;
        s.arrivalNs = d.arrivalNs;
        s.count = d.count;
        s.bytes.assign(d.packets, d.packets + d.count * 188);
    }

    // Frees the slot at place `at` of the order; its bytes stay valid until the next Hold.
    void Drop(std::size_t at) {
        const std::size_t slot = m_order[at];
        for (std::size_t i = at; i + 1 < m_used; ++i) {
            m_order[i] = m_order[i + 1];
        }
        --m_used;
        m_order[m_used] = slot;
    }

    bool m_started = false;
    std::uint16_t m_next = 0;
    Slot m_slots[kHeld];
    std::size_t m_order[kHeld] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
    std::size_t m_used = 0;
};

}  // namespace Quendle::detail
