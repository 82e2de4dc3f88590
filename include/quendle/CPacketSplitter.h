#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

#include <quendle/quendle_export.h>

namespace Quendle {

/// Splits the bytes of a transport stream, handed over in pieces of any size, into its
/// 188-byte packets.
///
/// The packet size is found from the spacing of the sync byte 0x47: 188 bytes, 192 (a
/// 4-byte prefix before each packet) or 204 (a 16-byte trailer after each). Where a sync
/// byte is missing, the stream is searched again from just after the last good packet's sync
/// byte for a run of packets, and splitting resumes there. The packets found do not depend
/// on how the stream was cut into pieces.
///
/// Use: Feed() a piece, then call Next() until it returns null; repeat; at the end of the
/// stream call Finish() and drain Next() once more. Only the bytes of a packet cut by the end
/// of a piece are copied; the others are handed out where the caller's piece holds them.
class QUENDLE_EXPORT CPacketSplitter {
public:
    static constexpr std::size_t kPacketSize = 188;
    static constexpr std::uint8_t kSyncByte = 0x47;

    /// Called when bytes that make no packet were skipped: from the stream offset where a
    /// sync byte was missing (or the stream began) to the offset where packets were found
    /// again (or the stream ended). The second may be the smaller when packets start again
    /// inside the bytes of the last good packet.
    using ResyncHandler = std::function<void(std::uint64_t lostAt, std::uint64_t foundAt)>;

    explicit CPacketSplitter(ResyncHandler onResync = {});
    ~CPacketSplitter();
    CPacketSplitter(CPacketSplitter&&) noexcept;
    CPacketSplitter& operator=(CPacketSplitter&&) noexcept;
    CPacketSplitter(const CPacketSplitter&) = delete;
    CPacketSplitter& operator=(const CPacketSplitter&) = delete;

    /// Hands over the next `size` bytes of the stream. They must stay valid, unchanged, until
    /// Next() has returned null.
    /// @throws std::logic_error when the previous piece has not been drained, or after Finish().
    void Feed(const std::uint8_t* bytes, std::size_t size);

    /// Says that the stream has ended: the bytes held back for more context are judged now.
    void Finish() noexcept;

    /// @return the next packet's 188 bytes, valid until the next call of any method; null
    ///         when more bytes are needed, or, after Finish(), at the end of the stream.
    [[nodiscard]] const std::uint8_t* Next();

    /// @return the spacing of the packets found last: 188, 192 or 204; 0 before any.
    [[nodiscard]] std::size_t Stride() const noexcept;
    /// @return the number of packets handed out so far.
    [[nodiscard]] std::uint64_t Packets() const noexcept;
    /// @return after Finish() and the last Next(): the bytes at the end that did not make a
    ///         whole packet.
    [[nodiscard]] std::size_t TrailingBytes() const noexcept;

private:
    struct State;
    std::unique_ptr<State> m_state;
};

}  // namespace Quendle
