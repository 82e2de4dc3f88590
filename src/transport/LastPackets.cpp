// SPDX-License-Identifier: MIT
#include "transport/LastPackets.h"

#include <quendle/detail/PCRField.h>

#include <cstring>

namespace Quendle::detail {

// Keeps one entry for each PID met, reached through a table of indexes made on first use.
// NoteAnew() takes the packets that Note() does not settle inline, and either borrows the caller's
// bytes or copies them. Settle() must run before borrowed bytes go, as Repeats() reads them in
// place.
LastPackets::Entry& LastPackets::EntryOf(unsigned pid) {
    if (!m_entryOf) {
        m_entryOf = std::make_unique<std::array<std::uint16_t, 8192>>();
        m_entryOf->fill(0);
    }
    std::uint16_t& index = (*m_entryOf)[pid & 0x1FFFU];
    if (index == 0) {
        m_entries.emplace_back();
        index = static_cast<std::uint16_t>(m_entries.size());
    }
    return m_entries[index - 1U];
}

void LastPackets::NoteAnew(unsigned pid, const std::uint8_t* packet, std::uint64_t number,
                           bool lasting) {
    Entry& entry = EntryOf(pid);
    entry.number = number;
    if (lasting) {
        // Listed only on turning from not borrowed to borrowed; while it stays so, Note() just
        // swaps the address.
        if (entry.borrowed == nullptr) {
            m_borrowed.push_back(static_cast<std::uint16_t>(pid));
        }
        entry.borrowed = packet;
        return;
    }
    Copy(entry, packet, number);
}

void LastPackets::Settle() {
    for (const std::uint16_t pid : m_borrowed) {
        Entry& entry = EntryOf(pid);
        // A PID can be listed twice, when it was forgotten or copied and then borrowed again. The
        // first pass clears the address, so the second does nothing.
        if (entry.borrowed != nullptr) {
            std::memcpy(entry.copy.data(), entry.borrowed, kPacketSize);
            entry.copied = true;
            entry.borrowed = nullptr;
        }
    }
    m_borrowed.clear();
}

void LastPackets::Forget(unsigned pid) noexcept {
    if (m_entryOf && (*m_entryOf)[pid & 0x1FFFU] != 0) {
        Entry& entry = m_entries[(*m_entryOf)[pid & 0x1FFFU] - 1U];
        entry.borrowed = nullptr;  // its place in m_borrowed is passed over by Settle()
        // The number stays: NumberOf() still gives it, while Repeats() finds no packet to compare.
        entry.copied = false;
    }
}

std::optional<std::uint64_t> LastPackets::NumberOf(unsigned pid) const noexcept {
    if (!m_entryOf || (*m_entryOf)[pid & 0x1FFFU] == 0) {
        return std::nullopt;
    }
    return m_entries[(*m_entryOf)[pid & 0x1FFFU] - 1U].number;
}

bool LastPackets::Repeats(unsigned pid, const std::uint8_t* packet) const noexcept {
    if (!m_entryOf || (*m_entryOf)[pid & 0x1FFFU] == 0) {
        return false;
    }
    const std::uint8_t* last = m_entries[(*m_entryOf)[pid & 0x1FFFU] - 1U].Last();
    if (last == nullptr) {
        return false;
    }
    // The PCR field is the one part a multiplexer may stamp anew in a copy it sends again.
    constexpr std::size_t kAfterPCR = kPCRFieldOffset + kPCRFieldSize;
    // When only one of the two carries a PCR, all 188 bytes are compared.
    if (CarriesPCR(packet) && CarriesPCR(last)) {
        return std::memcmp(last, packet, kPCRFieldOffset) == 0 &&
               std::memcmp(last + kAfterPCR, packet + kAfterPCR, kPacketSize - kAfterPCR) == 0;
    }
    return std::memcmp(last, packet, kPacketSize) == 0;
}

}  // namespace Quendle::detail
