// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include <quendle/quendle_export.h>

namespace Quendle {

/// Splits the bytes of a transport stream, handed over in pieces of any size, into its
/// 188-byte packets.
///
/// The packet size is found from the spacing of the sync byte 0x47 in the stream's first
/// 64 KiB: 188 bytes, 192 (a 4-byte prefix before each packet) or 204 (a 16-byte trailer
/// after each), whichever spacing holds the longest run of sync bytes; the first packet is
/// the start of the earliest run of three at that spacing. From there the splitter stays in
/// sync: one wrong sync byte with the next in its place is a sync byte error and a damaged
/// packet; two wrong ones in a row lose sync (the packet before them is damaged too, as it
/// may have been cut short). The stream is then searched again, from just after that
/// packet's sync byte, for five sync bytes in a row (fewer where the stream ends first), and
/// splitting resumes there. The packets found do not depend on how the stream was cut into
/// pieces.
///
/// Use: Feed() a piece, then call Next() until it returns null; repeat; at the end of the
/// stream call Finish() and drain Next() once more. Only the bytes of a packet cut by the end
/// of a piece are copied; the others are handed out where the caller's piece holds them.
class QUENDLE_EXPORT CPacketSplitter {
public:
    static constexpr std::size_t kPacketSize = 188;
    static constexpr std::uint8_t kSyncByte = 0x47;

    /// Called when packets were found again after bytes that make no sound packet: from the
    /// stream offset where sync was lost (the place of the missing sync byte, or the start
    /// of the packet cut short when packets start again inside its bytes; 0 at the start of
    /// the stream) to the offset where packets were found again (or the stream ended). The
    /// first is always the smaller.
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

    /// Where and how a packet was found: what Position(), Damaged() and AfterGap() say of
    /// it, and whether the splitter met a wrong sync byte or lost sync while finding it.
    struct Found {
        std::uint64_t position = 0;
        std::size_t stride = 0;
        bool damaged = false;
        bool afterGap = false;
        bool syncTrouble = false;
    };
    /// As Next(), and fills `found` for the packet returned, in one call.
    [[nodiscard]] const std::uint8_t* Next(Found& found);

    /// @return the spacing of the packets found last: 188, 192 or 204; 0 before any.
    [[nodiscard]] std::size_t Stride() const noexcept;
    /// @return the number of packets handed out so far.
    [[nodiscard]] std::uint64_t Packets() const noexcept;
    /// @return after Finish() and the last Next(): the bytes at the end that did not make a
    ///         whole packet.
    [[nodiscard]] std::size_t TrailingBytes() const noexcept;

    /// @return the stream offset of the sync byte of the packet Next() returned last.
    [[nodiscard]] std::uint64_t Position() const noexcept;
    /// @return the 4 bytes before that packet's sync byte, big-endian: in a stream of
    ///         192-byte packets, its prefix, whose low 30 bits are the 27 MHz
    ///         arrival_time_stamp; empty for a packet at the stream's first 4 bytes.
    [[nodiscard]] std::optional<std::uint32_t> Prefix() const noexcept;
    /// @return whether that packet is not to be trusted: its sync byte was wrong, or the
    ///         next packet's sync byte was not where it should be.
    [[nodiscard]] bool Damaged() const noexcept;
    /// @return whether bytes were skipped before that packet, so that its position and the
    ///         positions before it are not a whole number of packets apart.
    [[nodiscard]] bool AfterGap() const noexcept;

    /// What the splitter met on the way, so far.
    struct Counts {
        std::uint64_t syncLosses = 0;      ///< two or more wrong sync bytes in a row
        std::uint64_t syncByteErrors = 0;  ///< places of a packet, in sync, without 0x47
        std::uint64_t damagedPackets = 0;  ///< packets handed out as Damaged()
        std::uint64_t skippedBytes = 0;    ///< bytes in no packet, trailing bytes aside
    };
    [[nodiscard]] Counts Totals() const noexcept;

private:
    friend class CPacketInput;
    // Packets in sync, one after the other within the piece being split, none damaged or
    // after a gap: those the next calls of Next() would hand out without any trouble.
    struct Run {
        const std::uint8_t* first = nullptr;
        std::size_t count = 0;
        std::uint64_t position = 0;  // of the first
        std::size_t stride = 0;
        std::uint32_t prefix = 0;  // the 4 bytes before the first, when position >= 4
    };
    // Finds such a run from the current position on, changing nothing. @return false when
    // the next packet is not one of them.
    QUENDLE_NO_EXPORT bool PeekRun(Run& run) const noexcept;
    // Hands out the first `count` packets of the run (at least 1) as Next() would have.
    QUENDLE_NO_EXPORT void TakeRun(const Run& run, std::size_t count) noexcept;

    struct State;
    std::unique_ptr<State> m_state;
};

}  // namespace Quendle
