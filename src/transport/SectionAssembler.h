// SPDX-License-Identifier: MIT
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace Quendle::detail {

/// Gathers the sections of one PID from the payloads of its packets, in counter order.
///
/// A payload whose payload_unit_start_indicator is 1 begins with pointer_field: the number
/// of bytes that still belong to the section under way before the first new section
/// starts. One payload may end a section, hold several whole ones and start another; a
/// byte 0xFF where a table_id would be is stuffing, up to the payload's end. A section is
/// its 3 header bytes and the section_length bytes after them; one that no payload started
/// (the counters broke, or a pointer_field cut it short) is abandoned and counted.
///
/// Sections that lie whole in one payload are handed out where the payload holds them;
/// only those spanning packets are copied, into a buffer kept for the PID.
class SectionAssembler {
public:
    /// The largest section_length of any section (private sections; PSI keeps to 1021).
    static constexpr std::size_t kMaxSectionLength = 4093;

    struct Counts {
        std::uint64_t sections = 0;   ///< handed out
        std::uint64_t abandoned = 0;  ///< cut by a continuity break or a pointer_field
        std::uint64_t malformed = 0;  ///< a pointer_field or section_length out of range
    };

    /// Takes the payload of the PID's next packet. `onSection(bytes, size)` is called for
    /// each section completed, table_id first, CRC_32 (if any) last; the bytes are valid
    /// during the call only.
    /// @param broken whether packets of the PID were lost before this one: the section
    ///        under way is abandoned.
    template <class OnSection>
    void Take(const std::uint8_t* payload, std::size_t size, bool unitStart, bool broken,
              OnSection&& onSection) {
        if (broken) {
            Abandon();
        }
        if (!unitStart) {
            if (m_active) {
                static_cast<void>(Continue(payload, size, onSection));
            }
            return;
        }
        if (size == 0) {
            return;
        }
        const std::size_t pointer = payload[0];
        if (pointer + 1 > size) {
            ++m_counts.malformed;
            Abandon();
            return;
        }
        if (m_active) {
            const std::size_t used = Continue(payload + 1, pointer, onSection);
            if (m_active || used < pointer) {
                // The section under way did not end where the new one starts.
                Abandon();
            }
        }
        Start(payload + 1 + pointer, size - 1 - pointer, onSection);
    }

    /// Drops the section under way without counting it (a PID that is no longer read).
    void Reset() noexcept {
        m_active = false;
        m_buffer.clear();
    }

    [[nodiscard]] const Counts& Totals() const noexcept { return m_counts; }

private:
    // Sections starting at `bytes`: handed out whole where they lie, the last one begun
    // copied for the next payload.
    template <class OnSection>
    void Start(const std::uint8_t* bytes, std::size_t size, OnSection& onSection) {
        std::size_t at = 0;
        while (at < size && bytes[at] != 0xFF) {
            if (size - at < 3) {
                Begin(bytes + at, size - at);
                return;
            }
            const std::size_t length = SectionLength(bytes + at);
            if (length > kMaxSectionLength) {
                ++m_counts.malformed;
                return;
            }
            if (3 + length > size - at) {
                Begin(bytes + at, size - at);
                return;
            }
            ++m_counts.sections;
            onSection(bytes + at, 3 + length);
            at += 3 + length;
        }
    }

    // Adds to the section under way. @return the bytes used.
    template <class OnSection>
    std::size_t Continue(const std::uint8_t* bytes, std::size_t size, OnSection& onSection) {
        std::size_t used = 0;
        if (m_buffer.size() < 3) {
            used = std::min<std::size_t>(3 - m_buffer.size(), size);
            m_buffer.insert(m_buffer.end(), bytes, bytes + used);
            if (m_buffer.size() < 3) {
                return used;
            }
            if (m_buffer[0] == 0xFF) {
                Reset();  // stuffing began where a section was expected
                return used;
            }
            if (SectionLength(m_buffer.data()) > kMaxSectionLength) {
                ++m_counts.malformed;
                Reset();
                return used;
            }
        }
        const std::size_t total = 3 + SectionLength(m_buffer.data());
        const std::size_t take = std::min(total - m_buffer.size(), size - used);
        m_buffer.insert(m_buffer.end(), bytes + used, bytes + used + take);
        used += take;
        if (m_buffer.size() == total) {
            ++m_counts.sections;
            m_active = false;
            onSection(static_cast<const std::uint8_t*>(m_buffer.data()), m_buffer.size());
            m_buffer.clear();
        }
        return used;
    }

    void Begin(const std::uint8_t* bytes, std::size_t size) {
        m_buffer.assign(bytes, bytes + size);
        m_active = true;
    }

    void Abandon() noexcept {
        if (m_active) {
            ++m_counts.abandoned;
        }
        Reset();
    }

    static std::size_t SectionLength(const std::uint8_t* header) noexcept {
        return (static_cast<std::size_t>(header[1] & 0x0FU) << 8) | header[2];
    }

    std::vector<std::uint8_t> m_buffer;
    bool m_active = false;
    Counts m_counts;
};

}  // namespace Quendle::detail
