// SPDX-License-Identifier: MIT
#include <quendle/CPacketSplitter.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <stdexcept>
#include <utility>
#include <vector>

#include "transport/BigEndian.h"
#include "transport/FirstPacket.h"

namespace Quendle {

namespace {

constexpr std::size_t kWidestStride = detail::kStrides[2];
// Sync bytes that must line up, after the first, before packets are believed found again
// after a loss of sync: five sync bytes in a row acquire sync.
constexpr std::size_t kConfirmations = 4;
// What the search for packets looks at from a candidate sync byte: the confirmations at the
// widest spacing and one whole packet. Deciding from exactly these bytes, however the stream
// arrives, is what makes the packets independent of how the stream was cut.
constexpr std::size_t kWindow = kConfirmations * kWidestStride + CPacketSplitter::kPacketSize;
// A packet is judged once the sync bytes of the two after it are seen too: one wrong sync
// byte is a damaged packet, two in a row a loss of sync.
constexpr std::size_t kPacketWithTwoSyncs = 2 * kWidestStride + 1;
// The most bytes ever needed in one place; pieces that end sooner are copied here.
constexpr std::size_t kCarryCapacity =
    std::max({kWindow, kPacketWithTwoSyncs, detail::kFirstPacketWindow});

enum class Fill { kEnough, kShort, kWait };  // kShort: the stream ends first
enum class Sync { kFound, kNone, kWait };

}  // namespace

struct CPacketSplitter::State {
    ResyncHandler onResync;

    // The caller's piece.
    const std::uint8_t* piece = nullptr;
    std::size_t pieceSize = 0;
    std::size_t piecePosition = 0;

    // Bytes held over from earlier pieces. The last carryFromPiece of them were copied from
    // the current piece, just before piecePosition.
    // Made with the first piece: an analyser that is handed packets never needs it.
    std::vector<std::uint8_t> carry;
    std::size_t carryBegin = 0;
    std::size_t carryEnd = 0;
    std::size_t carryFromPiece = 0;

    std::uint64_t offset = 0;  // stream offset of the current position
    std::uint64_t packets = 0;
    std::uint64_t lostAt = 0;      // where the bytes that make no sound packet began
    std::uint64_t lostPacket = 0;  // after a loss of sync: the packet whose successor was missing
    bool afterLoss = false;        // searching after a loss of sync, not at the start
    bool started = false;          // the first packet has been looked for
    std::size_t stride = 0;        // 0 while searching for packets
    std::size_t lastStride = 0;
    std::size_t trailing = 0;
    bool finished = false;
    bool ended = false;
    bool syncBad = false;  // the packet at the current position has a wrong sync byte

    // The 4 bytes just before the current offset, the earliest in the high byte.
    std::uint32_t lastFour = 0;

    // The packet handed out last.
    std::uint64_t position = 0;
    std::uint32_t prefix = 0;
    bool damaged = false;
    bool afterGap = false;
    bool gapPending = false;

    std::uint64_t syncLosses = 0;
    std::uint64_t syncByteErrors = 0;
    std::uint64_t damagedPackets = 0;
    std::uint64_t skippedBytes = 0;

    [[nodiscard]] bool InCarry() const noexcept { return carryEnd != carryBegin; }
    [[nodiscard]] const std::uint8_t* Here() const noexcept {
        return InCarry() ? carry.data() + carryBegin : piece + piecePosition;
    }
    [[nodiscard]] std::size_t Available() const noexcept {
        return InCarry() ? carryEnd - carryBegin : pieceSize - piecePosition;
    }

    // Makes `needed` bytes readable in one place from the current position on.
    Fill Ensure(std::size_t needed) noexcept {
        if (InCarry()) {
            const std::size_t held = carryEnd - carryBegin;
            if (held <= carryFromPiece) {
                // Everything held is still in the piece: read it there, without copying.
                piecePosition -= held;
                carryBegin = carryEnd = carryFromPiece = 0;
            } else if (held < needed) {
                std::memmove(carry.data(), carry.data() + carryBegin, held);
                carryBegin = 0;
                carryEnd = held;
                const std::size_t take = std::min(needed - held, pieceSize - piecePosition);
                if (take != 0) {
                    std::memcpy(carry.data() + carryEnd, piece + piecePosition, take);
                }
                carryEnd += take;
                piecePosition += take;
                carryFromPiece += take;
            }
        }
        if (Available() >= needed) {
            return Fill::kEnough;
        }
        if (finished) {
            return Fill::kShort;
        }
        if (!InCarry()) {
            const std::size_t rest = pieceSize - piecePosition;  // less than needed
            if (rest != 0) {
                std::memcpy(carry.data(), piece + piecePosition, rest);
            }
            carryBegin = 0;
            carryEnd = rest;
            piecePosition = pieceSize;
        }
        // The caller may reuse the piece once told that more is needed: from now on the
        // carry holds its own copy of everything.
        carryFromPiece = 0;
        return Fill::kWait;
    }

    void Advance(std::size_t count) noexcept {
        const std::uint8_t* const from = Here();
        if (count >= 4) {
            lastFour = detail::Read32(from + count - 4);
        } else {
            for (std::size_t i = 0; i < count; ++i) {
                lastFour = lastFour << 8 | from[i];
            }
        }
        offset += count;
        if (InCarry()) {
            carryBegin += count;
            if (carryBegin == carryEnd) {
                carryBegin = carryEnd = carryFromPiece = 0;
            }
        } else {
            piecePosition += count;
        }
    }

    // Finds the first sync byte from the current position on after which further sync bytes
    // follow at one of the packet sizes; near the end of the stream, as many as there is
    // room for.
    Sync Synchronise() noexcept {
        for (;;) {
            Fill fill = Ensure(kWindow);
            if (fill == Fill::kWait) {
                return Sync::kWait;
            }
            const std::uint8_t* const from = Here();
            const std::size_t available = Available();
            const auto* found =
                available == 0
                    ? nullptr
                    : static_cast<const std::uint8_t*>(std::memchr(from, kSyncByte, available));
            if (found == nullptr) {
                Advance(available);
                if (fill == Fill::kShort) {
                    return Sync::kNone;
                }
                continue;
            }
            Advance(static_cast<std::size_t>(found - from));
            fill = Ensure(kWindow);
            if (fill == Fill::kWait) {
                return Sync::kWait;
            }
            const std::size_t window = Available();
            if (window < kPacketSize) {
                return Sync::kNone;
            }
            const std::uint8_t* const sync = Here();
            for (const std::size_t candidate : detail::kStrides) {
                std::size_t confirmed = 0;
                while (confirmed < kConfirmations && (confirmed + 1) * candidate < window &&
                       sync[(confirmed + 1) * candidate] == kSyncByte) {
                    ++confirmed;
                }
                // Fewer confirmations do only where the stream ends before the next sync byte.
                const bool roomForMore = (confirmed + 1) * candidate < window;
                if (confirmed == kConfirmations || (!roomForMore && confirmed > 0)) {
                    stride = lastStride = candidate;
                    return Sync::kFound;
                }
            }
            Advance(1);
        }
    }

    // After a search: says which bytes were passed over, and counts them.
    void ReportSearch(bool found) {
        if (afterLoss) {
            // Packets found again before the missing sync byte's place: the lost packet was
            // cut short, and its bytes are the damage. Otherwise the bytes from that place on.
            const std::uint64_t expected = lostPacket + lastStride;
            lostAt = offset < expected ? lostPacket : expected;
            skippedBytes += offset - std::min(offset, expected);
            afterLoss = false;
        } else {
            skippedBytes += offset - lostAt;
        }
        if (onResync && offset != lostAt) {
            onResync(lostAt, offset);
        }
        gapPending = found;
    }

    const std::uint8_t* Hand(const std::uint8_t* packet, std::uint64_t at, std::uint32_t before,
                             bool isDamaged) {
        position = at;
        prefix = before;
        damaged = isDamaged;
        afterGap = gapPending;
        gapPending = false;
        damagedPackets += isDamaged ? 1 : 0;
        ++packets;
        return packet;
    }

    // Looks for the first packet in the stream's first bytes, before any is handed out.
    // @return false while more bytes are needed.
    bool Start() {
        const Fill fill = Ensure(detail::kFirstPacketWindow);
        if (fill == Fill::kWait) {
            return false;
        }
        started = true;
        const std::size_t window = std::min(Available(), detail::kFirstPacketWindow);
        const detail::FirstPacket first =
            detail::FindFirstPacket(Here(), window, fill == Fill::kShort);
        if (first.stride == 0) {
            return true;  // the search takes over
        }
        Advance(first.offset);
        stride = lastStride = first.stride;
        // A stream of 192-byte packets begins with the first packet's 4-byte prefix.
        const bool prefixOnly = first.stride == 192 && first.offset == 4;
        if (!prefixOnly && first.offset != 0) {
            skippedBytes += first.offset;
            if (onResync) {
                onResync(0, first.offset);
            }
        }
        return true;
    }

    // The packet at the current position when it is the common case: in sync, inside the
    // piece, the next packet's sync byte in its place and the one after that within the
    // piece too. What Next() would do then, without its general steps; null otherwise,
    // having changed nothing.
    const std::uint8_t* NextInSync() noexcept {
        const std::size_t s = stride;
        if (ended || s == 0 || InCarry() || pieceSize - piecePosition <= 2 * s) {
            return nullptr;
        }
        const std::uint8_t* const packet = piece + piecePosition;
        if (packet[s] != kSyncByte) {
            return nullptr;
        }
        const std::uint64_t at = offset;
        const std::uint32_t before = lastFour;
        lastFour = detail::Read32(packet + s - 4);
        offset += s;
        piecePosition += s;
        return Hand(packet, at, before, std::exchange(syncBad, false));
    }

    const std::uint8_t* Next() {
        for (;;) {
            if (ended) {
                return nullptr;
            }
            if (!started && !Start()) {
                return nullptr;
            }
            if (stride == 0) {
                const Sync sync = Synchronise();
                if (sync == Sync::kWait) {
                    return nullptr;
                }
                ReportSearch(sync == Sync::kFound);
                if (sync == Sync::kNone) {
                    trailing = Available();
                    Advance(trailing);
                    lostAt = offset;
                    ended = true;
                    return nullptr;
                }
                syncBad = false;
            }
            // Here is the place of a packet, in sync.
            const std::size_t s = stride;
            const Fill fill = Ensure(2 * s + 1);
            if (fill == Fill::kWait) {
                return nullptr;
            }
            const std::uint8_t* const packet = Here();
            const std::size_t available = Available();
            const std::uint64_t at = offset;
            const std::uint32_t before = lastFour;
            const bool ownSyncBad = std::exchange(syncBad, false);
            if (available <= s) {
                // The stream ends inside this stride. The last packet may lack its prefix or
                // trailer, so a bare packet does as well.
                if (available >= kPacketSize) {
                    Advance(available);
                    return Hand(packet, at, before, ownSyncBad);
                }
                trailing = available;
                Advance(available);
                ended = true;
                return nullptr;
            }
            if (packet[s] == kSyncByte) {
                Advance(s);
                return Hand(packet, at, before, ownSyncBad);
            }
            ++syncByteErrors;
            // One wrong sync byte with the next in its place: that packet is damaged, the
            // stream is still in sync. The same when the stream ends with that packet.
            const bool thirdSeen = available > 2 * s;
            if (thirdSeen ? packet[2 * s] == kSyncByte : available >= s + kPacketSize) {
                syncBad = true;
                Advance(s);
                return Hand(packet, at, before, ownSyncBad);
            }
            // Two in a row, or a wrong one with less than a packet after it: sync is lost.
            // This packet may have been cut short; the search starts just after its sync
            // byte, so that a packet moved earlier by lost bytes is found too.
            if (thirdSeen) {
                ++syncByteErrors;
                ++syncLosses;
            }
            lostPacket = at;
            afterLoss = true;
            Advance(1);
            stride = 0;
            return Hand(packet, at, before, true);
        }
    }
};

CPacketSplitter::CPacketSplitter(ResyncHandler onResync) : m_state(std::make_unique<State>()) {
    m_state->onResync = std::move(onResync);
}

CPacketSplitter::~CPacketSplitter() = default;
CPacketSplitter::CPacketSplitter(CPacketSplitter&&) noexcept = default;
CPacketSplitter& CPacketSplitter::operator=(CPacketSplitter&&) noexcept = default;

void CPacketSplitter::Feed(const std::uint8_t* bytes, std::size_t size) {
    State& state = *m_state;
    if (bytes == nullptr && size != 0) {
        throw std::invalid_argument("stream bytes are null");
    }
    if (state.finished) {
        throw std::logic_error("stream bytes fed after the end of the stream");
    }
    if (state.piecePosition != state.pieceSize) {
        throw std::logic_error("stream bytes fed before the previous piece was split");
    }
    if (state.carry.empty()) {
        state.carry.resize(kCarryCapacity);
    }
    state.piece = bytes;
    state.pieceSize = size;
    state.piecePosition = 0;
    state.carryFromPiece = 0;
}

void CPacketSplitter::Finish() noexcept {
    m_state->finished = true;
}

const std::uint8_t* CPacketSplitter::Next() {
    State& state = *m_state;
    const std::uint8_t* packet = state.NextInSync();
    return packet != nullptr ? packet : state.Next();
}

// A packet is in the run when NextInSync() would hand it out, as neither damaged (its own
// sync byte was in its place) nor after a gap.
bool CPacketSplitter::PeekRun(Run& run) const noexcept {
    const State& state = *m_state;
    const std::size_t s = state.stride;
    if (state.ended || s == 0 || state.InCarry() || state.syncBad || state.gapPending) {
        return false;
    }
    const std::uint8_t* const first = state.piece + state.piecePosition;
    const std::size_t room = state.pieceSize - state.piecePosition;
    std::size_t count = 0;
    while (room - count * s > 2 * s && first[count * s + s] == kSyncByte) {
        ++count;
    }
    if (count == 0) {
        return false;
    }
    run.first = first;
    run.count = count;
    run.position = state.offset;
    run.stride = s;
    run.prefix = state.lastFour;
    return true;
}

void CPacketSplitter::TakeRun(const Run& run, std::size_t count) noexcept {
    State& state = *m_state;
    const std::size_t bytes = count * run.stride;
    const std::uint8_t* const last = run.first + bytes - run.stride;
    state.position = run.position + (bytes - run.stride);
    state.prefix = count == 1 ? run.prefix : detail::Read32(last - 4);
    state.damaged = false;
    state.afterGap = false;
    state.packets += count;
    state.lastFour = detail::Read32(run.first + bytes - 4);
    state.offset += bytes;
    state.piecePosition += bytes;
}

const std::uint8_t* CPacketSplitter::Next(Found& found) {
    State& state = *m_state;
    const std::uint64_t errorsBefore = state.syncByteErrors;
    const std::uint8_t* packet = state.NextInSync();
    if (packet == nullptr) {
        packet = state.Next();
    }
    found.position = state.position;
    found.stride = state.lastStride;
    found.damaged = state.damaged;
    found.afterGap = state.afterGap;
    found.syncTrouble = state.syncByteErrors != errorsBefore;
    return packet;
}

std::size_t CPacketSplitter::Stride() const noexcept {
    return m_state->lastStride;
}

std::uint64_t CPacketSplitter::Packets() const noexcept {
    return m_state->packets;
}

std::size_t CPacketSplitter::TrailingBytes() const noexcept {
    return m_state->trailing;
}

std::uint64_t CPacketSplitter::Position() const noexcept {
    return m_state->position;
}

bool CPacketSplitter::Damaged() const noexcept {
    return m_state->damaged;
}

std::optional<std::uint32_t> CPacketSplitter::Prefix() const noexcept {
    const State& state = *m_state;
    if (state.packets == 0 || state.position < 4) {
        return std::nullopt;
    }
    return state.prefix;
}

bool CPacketSplitter::AfterGap() const noexcept {
    return m_state->afterGap;
}

CPacketSplitter::Counts CPacketSplitter::Totals() const noexcept {
    const State& state = *m_state;
    return {state.syncLosses, state.syncByteErrors, state.damagedPackets, state.skippedBytes};
}

}  // namespace Quendle
