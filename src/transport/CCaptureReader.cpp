// SPDX-License-Identifier: MIT
#include <quendle/CCaptureReader.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <utility>
#include <vector>

#include "transport/NetworkLayers.h"

namespace Quendle {

namespace {

constexpr std::uint32_t kPcapMicro = 0xA1B2C3D4;
constexpr std::uint32_t kPcapNano = 0xA1B23C4D;
constexpr std::uint32_t kPcapngSection = 0x0A0D0D0A;
constexpr std::uint32_t kPcapngByteOrder = 0x1A2B3C4D;
// pcapng blocks that carry packets, and the interface description.
constexpr std::uint32_t kBlockInterface = 1;
constexpr std::uint32_t kBlockPacketObsolete = 2;
constexpr std::uint32_t kBlockSimplePacket = 3;
constexpr std::uint32_t kBlockEnhancedPacket = 6;
// No record of a sound capture comes near this: a larger one says the bytes are damaged.
constexpr std::uint32_t kLargestRecord = 16U << 20;

std::uint32_t Swap32(std::uint32_t v) noexcept {
    return (v >> 24) | ((v >> 8) & 0xFF00U) | ((v << 8) & 0xFF0000U) | (v << 24);
}

// A pcapng interface: its link type and how its time stamps count.
struct Interface {
    std::uint32_t linkType = 0;
    bool binary = false;         // units of 2^-exponent s, else 10^-exponent s
    std::uint32_t exponent = 6;  // microseconds unless said otherwise
    std::int64_t offsetSeconds = 0;
};

// Ticks of 10^-n or 2^-n seconds in ns, exactly where the result is a whole number of ns.
std::int64_t TicksToNs(std::uint64_t ticks, const Interface& in) noexcept {
    if (!in.binary) {
        std::uint64_t scale = 1;
        if (in.exponent <= 9) {
            for (std::uint32_t i = in.exponent; i < 9; ++i) {
                scale *= 10;
            }
            return static_cast<std::int64_t>(ticks * scale);
        }
        for (std::uint32_t i = 9; i < in.exponent && i < 28; ++i) {
            scale *= 10;
        }
        return static_cast<std::int64_t>(ticks / scale);
    }
    const std::uint32_t n = in.exponent < 63 ? in.exponent : 63;
    const std::uint64_t whole = ticks >> n;
    const std::uint64_t fraction = ticks & ((std::uint64_t{1} << n) - 1);
    // fraction x 10^9 / 2^n, in two halves so that no product overflows 64 bits.
    const std::uint64_t high = fraction >> 32;
    const std::uint64_t low = fraction & 0xFFFFFFFFU;
    const std::uint64_t billion = 1'000'000'000;
    std::uint64_t ns = 0;
    if (n >= 32) {
        ns = (high * billion) >> (n - 32);
        ns += (low * billion) >> n;
    } else {
        ns = (fraction * billion) >> n;
    }
    return static_cast<std::int64_t>(whole * billion + ns);
}

}  // namespace

struct CCaptureReader::State {
    // The bytes being read: the buffer's, or a piece read where it lies.
    const std::uint8_t* view = nullptr;
    std::size_t viewSize = 0;
    std::size_t at = 0;                // the next unread byte
    std::vector<std::uint8_t> buffer;  // what is held over from the pieces fed
    bool finished = false;
    bool stopped = false;
    std::string error;

    // pcap
    bool pcap = false;
    bool swapped = false;
    bool nanoseconds = false;
    bool headerRead = false;
    std::uint32_t pcapLinkType = 0;
    // pcapng
    bool pcapng = false;
    std::vector<Interface> interfaces;

    detail::NetworkLayers layers;
    CaptureDatagram datagram;
    CaptureCounts counts;

    [[nodiscard]] std::size_t Available() const noexcept { return viewSize - at; }
    [[nodiscard]] const std::uint8_t* Here() const noexcept { return view + at; }

    // Holds the bytes after what is unread of the buffer's; what was read goes, so memory
    // stays at a record or two.
    void Hold(const std::uint8_t* piece, std::size_t count) {
        if (at != 0) {
            buffer.erase(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(at));
            at = 0;
        }
        buffer.insert(buffer.end(), piece, piece + count);
        view = buffer.data();
        viewSize = buffer.size();
    }

    // @return the bytes the next record takes, as far as those at hand tell: its header's
    //         until that is whole.
    [[nodiscard]] std::size_t Needed() const noexcept {
        if (!pcap && !pcapng) {
            return 4;
        }
        if (pcap) {
            if (!headerRead) {
                return 24;
            }
            if (Available() < 16) {
                return 16;
            }
            return 16 + std::size_t{std::min(U32(Here() + 8), kLargestRecord)};
        }
        if (Available() < 12) {
            return 12;
        }
        std::uint32_t type = 0;
        std::uint32_t length = 0;
        std::memcpy(&type, Here(), 4);
        std::memcpy(&length, Here() + 4, 4);
        bool swap = swapped;
        if (type == kPcapngSection) {
            std::uint32_t order = 0;
            std::memcpy(&order, Here() + 8, 4);
            swap = order != kPcapngByteOrder;
        }
        return std::max<std::size_t>(12, std::min(swap ? Swap32(length) : length, kLargestRecord));
    }

    template <class Take>
    void Drain(Take& take) {
        while (const CaptureDatagram* d = Next()) {
            take(*d);
        }
    }

    // Reads the piece where it lies and hands each datagram to `take`: only a record that
    // the piece before left unfinished is completed in the buffer, and only what this one
    // leaves unfinished is held for the next.
    template <class Take>
    void ReadInPlace(const std::uint8_t* piece, std::size_t count, Take& take) {
        while (count != 0 && Available() != 0 && !stopped) {
            const std::size_t needed = Needed();
            const std::size_t more =
                needed > Available() ? std::min(count, needed - Available()) : count;
            Hold(piece, more);
            piece += more;
            count -= more;
            Drain(take);
        }
        if (count == 0 || stopped) {
            return;
        }
        buffer.clear();
        view = piece;
        viewSize = count;
        at = 0;
        Drain(take);
        buffer.assign(Here(), Here() + Available());
        view = buffer.data();
        viewSize = buffer.size();
        at = 0;
    }

    std::uint32_t U32(const std::uint8_t* p) const noexcept {
        std::uint32_t v = 0;
        std::memcpy(&v, p, 4);
        return swapped ? Swap32(v) : v;
    }
    std::uint16_t U16(const std::uint8_t* p) const noexcept {
        std::uint16_t v = 0;
        std::memcpy(&v, p, 2);
        return swapped ? static_cast<std::uint16_t>((v >> 8) | (v << 8)) : v;
    }

    std::vector<std::uint32_t> linkTypes;  // as first met

    void NoteLinkType(std::uint32_t type) {
        if (std::find(linkTypes.begin(), linkTypes.end(), type) == linkTypes.end()) {
            linkTypes.push_back(type);
        }
    }

    void Fail(std::string why) {
        error = std::move(why);
        stopped = true;
    }

    // Learns the format from the first bytes. @return false while more are needed.
    bool Start() {
        if (Available() < 4) {
            if (finished) {
                Fail(Available() == 0 ? "the capture is empty" : "not a pcap or pcapng capture");
            }
            return false;
        }
        std::uint32_t magic = 0;
        std::memcpy(&magic, Here(), 4);
        if (magic == kPcapngSection) {
            pcapng = true;
            return true;
        }
        for (const bool swap : {false, true}) {
            const std::uint32_t m = swap ? Swap32(magic) : magic;
            if (m == kPcapMicro || m == kPcapNano) {
                pcap = true;
                swapped = swap;
                nanoseconds = m == kPcapNano;
                return true;
            }
        }
        Fail("not a pcap or pcapng capture");
        return false;
    }

    // Hands one frame to the layers. @return whether it gave a datagram.
    bool Frame(std::uint32_t linkType, const std::uint8_t* data, std::size_t captured,
               std::size_t original, std::int64_t ns, std::uint32_t interfaceId) {
        ++counts.records;
        datagram = CaptureDatagram{};
        datagram.arrivalNs = ns;
        datagram.interfaceId = interfaceId;
        switch (layers.Read(linkType, data, captured, datagram)) {
            case detail::FrameResult::Datagram:
                ++counts.datagrams;
                return true;
            case detail::FrameResult::Held:
                ++counts.fragments;
                return false;
            case detail::FrameResult::Truncated:
                ++(captured < original ? counts.truncatedRecords : counts.skippedRecords);
                return false;
            case detail::FrameResult::Skipped:
                ++counts.skippedRecords;
                return false;
        }
        return false;
    }

    // The next pcap record. @return 1 for a datagram, 0 for a record without one, -1 when
    // more bytes are needed or the capture has ended.
    int NextPcap() {
        if (!headerRead) {
            if (Available() < 24) {
                return NeedMore("the capture ends inside its header");
            }
            pcapLinkType = U32(Here() + 20) & 0x0FFFFFFFU;  // the top bits tell of an FCS
            NoteLinkType(pcapLinkType);
            at += 24;
            headerRead = true;
        }
        if (Available() < 16) {
            return NeedMore(nullptr);
        }
        const std::uint8_t* record = Here();
        const std::uint32_t seconds = U32(record);
        const std::uint32_t fraction = U32(record + 4);
        const std::uint32_t captured = U32(record + 8);
        const std::uint32_t original = U32(record + 12);
        if (captured > kLargestRecord) {
            Fail("a record of " + std::to_string(captured) + " bytes: the capture is damaged");
            return -1;
        }
        if (Available() < 16 + std::size_t{captured}) {
            return NeedMore(nullptr);
        }
        const std::int64_t ns = std::int64_t{seconds} * 1'000'000'000 +
                                std::int64_t{fraction} * (nanoseconds ? 1 : 1000);
        at += 16 + captured;
        return Frame(pcapLinkType, record + 16, captured, original, ns, 0) ? 1 : 0;
    }

    // The next pcapng block, as NextPcap.
    int NextPcapng() {
        if (Available() < 12) {
            return NeedMore(nullptr);
        }
        const std::uint8_t* block = Here();
        std::uint32_t type = 0;
        std::memcpy(&type, block, 4);
        if (type == kPcapngSection) {
            std::uint32_t order = 0;
            std::memcpy(&order, block + 8, 4);
            if (order != kPcapngByteOrder && Swap32(order) != kPcapngByteOrder) {
                Fail("a pcapng section without its byte-order magic");
                return -1;
            }
            swapped = order != kPcapngByteOrder;
            interfaces.clear();  // each section numbers its interfaces anew
        }
        type = U32(block);
        const std::uint32_t length = U32(block + 4);
        if (length < 12 || length % 4 != 0 || length > kLargestRecord) {
            Fail("a pcapng block of " + std::to_string(length) + " bytes: the capture is damaged");
            return -1;
        }
        if (Available() < length) {
            return NeedMore(nullptr);
        }
        at += length;
        const std::uint8_t* body = block + 8;
        const std::size_t bodySize = length - 12;
        switch (type) {
            case kBlockInterface:
                if (bodySize >= 8) {
                    interfaces.push_back(Describe(body, bodySize));
                    NoteLinkType(interfaces.back().linkType);
                }
                return 0;
            case kBlockEnhancedPacket:
            case kBlockPacketObsolete: {
                if (bodySize < 20) {
                    ++counts.skippedRecords;
                    return 0;
                }
                const std::uint32_t id =
                    type == kBlockEnhancedPacket ? U32(body) : std::uint32_t{U16(body)};
                const std::uint64_t ticks = (std::uint64_t{U32(body + 4)} << 32) | U32(body + 8);
                const std::uint32_t captured = U32(body + 12);
                const std::uint32_t original = U32(body + 16);
                if (id >= interfaces.size() || captured > bodySize - 20) {
                    ++counts.skippedRecords;
                    return 0;
                }
                const Interface& in = interfaces[id];
                // Wraps rather than overflows on a damaged offset.
                const auto ns = static_cast<std::int64_t>(
                    static_cast<std::uint64_t>(TicksToNs(ticks, in)) +
                    static_cast<std::uint64_t>(in.offsetSeconds) * 1'000'000'000U);
                return Frame(in.linkType, body + 20, captured, original, ns, id) ? 1 : 0;
            }
            case kBlockSimplePacket: {
                if (bodySize < 4 || interfaces.empty()) {
                    ++counts.skippedRecords;
                    return 0;
                }
                const std::uint32_t original = U32(body);
                const std::size_t captured = std::min<std::size_t>(original, bodySize - 4);
                // A simple packet has no time stamp of its own.
                return Frame(interfaces[0].linkType, body + 4, captured, original, 0, 0) ? 1 : 0;
            }
            default:
                return 0;  // statistics, name resolution and the like
        }
    }

    // The link type and the time stamps' units of an interface description.
    Interface Describe(const std::uint8_t* body, std::size_t size) const {
        Interface in;
        in.linkType = U16(body);
        for (std::size_t option = 8; option + 4 <= size;) {
            const std::uint16_t code = U16(body + option);
            const std::uint16_t length = U16(body + option + 2);
            if (code == 0 || option + 4 + length > size) {
                break;
            }
            const std::uint8_t* value = body + option + 4;
            if (code == 9 && length >= 1) {  // if_tsresol
                in.binary = (value[0] & 0x80U) != 0;
                in.exponent = value[0] & 0x7FU;
            } else if (code == 14 && length >= 8) {  // if_tsoffset, in seconds
                std::uint64_t raw = 0;
                std::memcpy(&raw, value, 8);
                if (swapped) {
                    raw = (std::uint64_t{Swap32(static_cast<std::uint32_t>(raw))} << 32) |
                          Swap32(static_cast<std::uint32_t>(raw >> 32));
                }
                in.offsetSeconds = static_cast<std::int64_t>(raw);
            }
            option += 4 + ((std::size_t{length} + 3) & ~std::size_t{3});
        }
        return in;
    }

    // More bytes are needed: at the end of the capture, what is left is a record cut short.
    int NeedMore(const char* failure) {
        if (finished) {
            if (failure != nullptr) {
                Fail(failure);
            } else if (Available() != 0) {
                ++counts.truncatedRecords;
            }
            stopped = true;
        }
        return -1;
    }

    const CaptureDatagram* Next() {
        while (!stopped) {
            if (!pcap && !pcapng && !Start()) {
                return nullptr;
            }
            const int result = pcap ? NextPcap() : NextPcapng();
            if (result == 1) {
                return &datagram;
            }
            if (result < 0) {
                return nullptr;
            }
        }
        return nullptr;
    }
};

CCaptureReader::CCaptureReader() : m_state(std::make_unique<State>()) {
}
CCaptureReader::~CCaptureReader() = default;
CCaptureReader::CCaptureReader(CCaptureReader&&) noexcept = default;
CCaptureReader& CCaptureReader::operator=(CCaptureReader&&) noexcept = default;

const char* CCaptureReader::FormatOf(const std::uint8_t* head, std::size_t size) noexcept {
    if (head == nullptr || size < 4) {
        return nullptr;
    }
    std::uint32_t magic = 0;
    std::memcpy(&magic, head, 4);
    if (magic == kPcapngSection) {
        return "pcapng";
    }
    for (const std::uint32_t m : {magic, Swap32(magic)}) {
        if (m == kPcapMicro || m == kPcapNano) {
            return "pcap";
        }
    }
    return nullptr;
}

void CCaptureReader::Feed(const std::uint8_t* bytes, std::size_t size) {
    State& state = *m_state;
    if (bytes == nullptr && size != 0) {
        throw std::invalid_argument("capture bytes are null");
    }
    if (state.finished) {
        throw std::logic_error("capture bytes fed after the end of the capture");
    }
    state.Hold(bytes, size);
}

void CCaptureReader::ReadNow(const std::uint8_t* bytes, std::size_t size,
                             void (*take)(void*, const CaptureDatagram&), void* context) {
    State& state = *m_state;
    if (bytes == nullptr && size != 0) {
        throw std::invalid_argument("capture bytes are null");
    }
    if (state.finished) {
        throw std::logic_error("capture bytes fed after the end of the capture");
    }
    const auto hand = [take, context](const CaptureDatagram& d) { take(context, d); };
    state.ReadInPlace(bytes, size, hand);
}

void CCaptureReader::Finish() noexcept {
    m_state->finished = true;
}

const CaptureDatagram* CCaptureReader::Next() {
    return m_state->Next();
}

const std::string& CCaptureReader::Error() const noexcept {
    return m_state->error;
}

const char* CCaptureReader::Format() const noexcept {
    return m_state->pcap ? "pcap" : m_state->pcapng ? "pcapng" : "";
}

const std::vector<std::uint32_t>& CCaptureReader::LinkTypes() const noexcept {
    return m_state->linkTypes;
}

CaptureCounts CCaptureReader::Counts() const noexcept {
    return m_state->counts;
}

}  // namespace Quendle
