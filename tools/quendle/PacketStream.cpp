#include "PacketStream.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace Quendle::tool {

namespace {

constexpr std::size_t kStrides[] = {188, 192, 204};
// Sync bytes that must line up, after the first, before a packet size is believed.
constexpr std::size_t kConfirmations = 4;
constexpr std::size_t kWindow = kConfirmations * 204 + PacketStream::kPacketSize;

}  // namespace

PacketStream::PacketStream(std::FILE* file, ResyncHandler onResync, std::size_t blockSize)
    : m_file(file),
      m_onResync(std::move(onResync)),
      m_capacity(blockSize < 2 * kWindow ? 2 * kWindow : blockSize) {
    m_buffer = std::make_unique<std::uint8_t[]>(m_capacity);
}

// Makes `needed` bytes available from m_position on, unless the stream ends first.
bool PacketStream::Fill(std::size_t needed) {
    while (Available() < needed && !m_atEnd) {
        if (m_position != 0) {
            std::memmove(m_buffer.get(), m_buffer.get() + m_position, Available());
            m_base += m_position;
            m_end -= m_position;
            m_position = 0;
        }
        errno = 0;
        const std::size_t count = std::fread(m_buffer.get() + m_end, 1, m_capacity - m_end, m_file);
        if (count == 0) {
            m_atEnd = true;
            if (std::ferror(m_file) != 0) {
                m_readError = errno != 0 ? errno : EIO;
            }
        }
        m_end += count;
    }
    return Available() >= needed;
}

// Finds the first sync byte from m_position on after which further sync bytes follow at
// one of the packet sizes; near the end of the stream, as many as there is room for.
bool PacketStream::Synchronise() {
    for (;;) {
        Fill(kWindow);
        const std::uint8_t* const from = m_buffer.get() + m_position;
        const auto* found =
            static_cast<const std::uint8_t*>(std::memchr(from, kSyncByte, Available()));
        if (found == nullptr) {
            m_position = m_end;
            if (m_atEnd) {
                return false;
            }
            continue;
        }
        m_position += static_cast<std::size_t>(found - from);
        Fill(kWindow);
        if (Available() < kPacketSize) {
            return false;
        }
        const std::uint8_t* const sync = m_buffer.get() + m_position;
        for (const std::size_t stride : kStrides) {
            std::size_t confirmed = 0;
            while (confirmed < kConfirmations && (confirmed + 1) * stride < Available() &&
                   sync[(confirmed + 1) * stride] == kSyncByte) {
                ++confirmed;
            }
            // Fewer confirmations do only where the stream ends before the next sync byte.
            const bool roomForMore = (confirmed + 1) * stride < Available();
            if (confirmed == kConfirmations ||
                (!roomForMore && (confirmed > 0 || stride == kPacketSize))) {
                m_stride = stride;
                return true;
            }
        }
        ++m_position;
    }
}

const std::uint8_t* PacketStream::Next() {
    for (;;) {
        if (m_stride == 0) {
            const bool found = Synchronise();
            const std::uint64_t at = m_base + m_position;
            // A stream of 192-byte packets begins with the first packet's 4-byte prefix.
            const bool prefixOnly = found && m_stride == 192 && at == 4;
            if (m_onResync && at != m_lostAt && !prefixOnly) {
                m_onResync(m_lostAt, at);
            }
            if (!found) {
                m_trailing = Available();
                m_position = m_end;
                m_lostAt = m_base + m_end;
                return nullptr;
            }
        }
        // A whole stride when the stream has it; the last packet may lack its prefix or
        // trailer, so a bare packet does as well.
        if (!Fill(m_stride) && Available() < kPacketSize) {
            m_trailing = Available();
            m_position = m_end;
            return nullptr;
        }
        const std::uint8_t* const packet = m_buffer.get() + m_position;
        if (packet[0] != kSyncByte) {
            // Search again from just after the last good packet's sync byte, so that a
            // packet moved earlier by lost bytes is found too.
            m_lostAt = m_base + m_position;
            m_position -= std::min(m_stride - 1, m_position);
            m_stride = 0;
            continue;
        }
        m_position += std::min(m_stride, Available());
        return packet;
    }
}

}  // namespace Quendle::tool
