#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>

namespace Quendle::tool {

/// Splits a transport stream into its 188-byte packets, reading it in large blocks.
///
/// The packet size is found from the spacing of the sync byte 0x47: 188 bytes, 192 (a
/// 4-byte prefix before each packet) or 204 (a 16-byte trailer after it). Where a sync byte
/// is missing, the stream is searched again for a run of packets, and reading resumes there.
class PacketStream {
public:
    static constexpr std::size_t kPacketSize = 188;
    static constexpr std::uint8_t kSyncByte = 0x47;

    /// Called when bytes that make no packet were skipped: from the stream offset where a
    /// sync byte was missing (or the stream began) to where packets were found again (or
    /// the stream ended).
    using ResyncHandler = std::function<void(std::uint64_t lostAt, std::uint64_t foundAt)>;

    explicit PacketStream(std::FILE* file, ResyncHandler onResync = {},
                          std::size_t blockSize = std::size_t{4} << 20);

    /// @return the next packet's 188 bytes, valid until the next call; null at the end.
    const std::uint8_t* Next();

    /// @return the spacing of the packets found last: 188, 192 or 204; 0 before any.
    [[nodiscard]] std::size_t Stride() const noexcept { return m_stride; }
    /// @return the bytes at the end that did not make a whole packet.
    [[nodiscard]] std::size_t TrailingBytes() const noexcept { return m_trailing; }
    /// @return the errno of a failed read, or 0.
    [[nodiscard]] int ReadError() const noexcept { return m_readError; }

private:
    bool Fill(std::size_t needed);
    bool Synchronise();
    [[nodiscard]] std::size_t Available() const noexcept { return m_end - m_position; }

    std::FILE* m_file;
    ResyncHandler m_onResync;
    std::unique_ptr<std::uint8_t[]> m_buffer;
    std::size_t m_capacity;
    std::size_t m_position = 0;  // next packet's sync byte, or where to search for one
    std::size_t m_end = 0;
    std::uint64_t m_base = 0;  // stream offset of m_buffer[0]
    std::size_t m_stride = 0;
    std::size_t m_trailing = 0;
    int m_readError = 0;
    bool m_atEnd = false;
    std::uint64_t m_lostAt = 0;  // where the search for packets began
};

}  // namespace Quendle::tool
