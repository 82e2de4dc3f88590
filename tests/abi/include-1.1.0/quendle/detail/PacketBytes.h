// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <stdexcept>
#include <utility>

namespace Quendle::detail {

/// An owned copy of a packet's bytes, of exactly the caller's length. Packets of the sizes
/// in use (188, 192 and 204 bytes) are stored inside the object; only a larger packet takes
/// the heap, so copying the common packet costs no allocation.
class PacketBytes {
public:
    static constexpr std::size_t kInlineCapacity = 204;

    PacketBytes() noexcept = default;

    /// Copies `size` bytes from `bytes`, which may be null only when `size` is 0.
    PacketBytes(const std::uint8_t* bytes, std::size_t size) : m_size(size) {
        if (size <= kInlineCapacity) {
            Copy(m_inline, bytes, size);
            return;
        }
        // No array can be larger; saying so also bounds the copy below for the compiler.
        if (size > static_cast<std::size_t>(std::numeric_limits<std::ptrdiff_t>::max())) {
            throw std::length_error("packet is too large");
        }
        m_heap = std::make_unique<std::uint8_t[]>(size);
        std::memcpy(m_heap.get(), bytes, size);
    }

    PacketBytes(const PacketBytes& other) : PacketBytes(other.Data(), other.m_size) {}

    PacketBytes(PacketBytes&& other) noexcept
        : m_size(std::exchange(other.m_size, 0)), m_heap(std::move(other.m_heap)) {
        if (!m_heap) {
            Copy(m_inline, other.m_inline, m_size);
        }
    }

    PacketBytes& operator=(const PacketBytes& other) {
        if (this != &other) {
            *this = PacketBytes(other);
        }
        return *this;
    }

    PacketBytes& operator=(PacketBytes&& other) noexcept {
        if (this != &other) {
            m_size = std::exchange(other.m_size, 0);
            m_heap = std::move(other.m_heap);
            if (!m_heap) {
                Copy(m_inline, other.m_inline, m_size);
            }
        }
        return *this;
    }

    ~PacketBytes() = default;

    [[nodiscard]] const std::uint8_t* Data() const noexcept {
        return m_heap ? m_heap.get() : m_inline;
    }
    [[nodiscard]] std::size_t Size() const noexcept { return m_size; }

private:
    // The sizes in use get a copy of a size known when compiling, which the compiler turns
    // into a few wide moves instead of a call.
    static void Copy(std::uint8_t* target, const std::uint8_t* bytes, std::size_t size) noexcept {
        switch (size) {
            case 188:
                std::memcpy(target, bytes, 188);
                break;
            case 192:
                std::memcpy(target, bytes, 192);
                break;
            case 204:
                std::memcpy(target, bytes, 204);
                break;
            default:
                if (size != 0) {
                    // Never more than the inline room; the bound is spelled out for the compiler.
                    std::memcpy(target, bytes, size < kInlineCapacity ? size : kInlineCapacity);
                }
                break;
        }
    }

    std::size_t m_size = 0;
    std::unique_ptr<std::uint8_t[]> m_heap;
    // Left uninitialised on purpose: only the first m_size bytes are ever read.
    std::uint8_t m_inline[kInlineCapacity];  // NOLINT(cppcoreguidelines-pro-type-member-init)
};

}  // namespace Quendle::detail
