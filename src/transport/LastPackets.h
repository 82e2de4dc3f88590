// SPDX-License-Identifier: MIT
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

namespace Quendle::detail {

/// The last packet with payload of every PID, so that a packet repeating its PID's counter
/// can be told apart: a duplicate carries the same bytes as the packet it repeats (its PCR
/// may be stamped anew), any other packet with that counter is out of order.
///
/// A packet is kept by its address while the bytes it lies in stay valid, and copied (188
/// bytes for each PID that has payload) only when they are about to go: a stream read in
/// large pieces costs a pointer a packet.
class LastPackets {
public:
    static constexpr std::size_t kPacketSize = 188;

    /// Takes the packet, number `number` in the stream, as the last of its PID. `lasting`:
    /// its bytes stay valid until Settle().
    void Note(unsigned pid, const std::uint8_t* packet, std::uint64_t number, bool lasting) {
        // The common cases, inline: another packet of a PID already held by address, or
        // copied.
        if (m_entryOf) {
            const std::uint16_t index = (*m_entryOf)[pid & 0x1FFFU];
            if (index != 0) {
                Entry& entry = m_entries[index - 1U];
                if (lasting && entry.borrowed != nullptr) {
                    entry.borrowed = packet;
                    entry.number = number;
                    return;
                }
                if (!lasting) {
                    Copy(entry, packet, number);
                    return;
                }
            }
        }
        NoteAnew(pid, packet, number, lasting);
    }

    /// @return the number of the last packet of `pid` taken, or none.
    [[nodiscard]] std::optional<std::uint64_t> NumberOf(unsigned pid) const noexcept;

    /// @return whether `packet` repeats the last packet of `pid` byte for byte, the PCR
    ///         field aside when both carry one; false when none was kept.
    [[nodiscard]] bool Repeats(unsigned pid, const std::uint8_t* packet) const noexcept;

    /// Copies the packets kept by address: their bytes are about to go.
    void Settle();

    /// Forgets the last packet of `pid`.
    void Forget(unsigned pid) noexcept;

private:
    struct Entry {
        const std::uint8_t* borrowed = nullptr;  // in the caller's bytes, listed in m_borrowed
        std::uint64_t number = 0;
        bool copied = false;  // else in `copy`, when this is set
        std::array<std::uint8_t, kPacketSize> copy{};

        [[nodiscard]] const std::uint8_t* Last() const noexcept {
            return borrowed != nullptr ? borrowed : copied ? copy.data() : nullptr;
        }
    };

    static void Copy(Entry& entry, const std::uint8_t* packet, std::uint64_t number) noexcept {
        entry.number = number;
        std::memcpy(entry.copy.data(), packet, kPacketSize);
        entry.copied = true;
        entry.borrowed = nullptr;  // its place in m_borrowed is passed over by Settle()
    }
    Entry& EntryOf(unsigned pid);
    void NoteAnew(unsigned pid, const std::uint8_t* packet, std::uint64_t number, bool lasting);

    // PID -> 1 + index in m_entries, 0 while the PID has none; made with the first packet,
    // so that an analyser that meets no payload costs nothing here.
    std::unique_ptr<std::array<std::uint16_t, 8192>> m_entryOf;
    std::vector<Entry> m_entries;
    std::vector<std::uint16_t> m_borrowed;
};

}  // namespace Quendle::detail
