// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>
#include <memory>

#include "ByteStream.h"

namespace Quendle::detail {

/// Collects small writes into large blocks for a ByteSink. The caller reserves room for a
/// whole record before appending its pieces, so a block always ends on a record boundary:
/// a record reaches the sink in one Write, never split.
class BufferedWriter {
public:
    BufferedWriter(ByteSink& sink, std::size_t capacity);

    /// Makes room for `size` more bytes; `size` must not exceed the capacity.
    /// @return false when the sink has failed; the writer has then stopped, and the room
    ///         is there all the same, so appending stays safe.
    bool Reserve(std::size_t size) { return m_capacity - m_size >= size || Flush(); }

    /// Where the reserved room begins, to be written in place.
    [[nodiscard]] char* Cursor() noexcept { return m_buffer.get() + m_size; }

    /// Takes the bytes written in place, up to `end`.
    void Commit(const char* end) noexcept {
        m_size = static_cast<std::size_t>(end - m_buffer.get());
    }

    /// Hands what is buffered to the sink.
    /// @return false when the sink failed, now or before.
    bool Flush();

    [[nodiscard]] bool Failed() const noexcept { return m_failed; }

private:
    ByteSink& m_sink;
    std::unique_ptr<char[]> m_buffer;
    std::size_t m_capacity;
    std::size_t m_size = 0;
    bool m_failed = false;
};

}  // namespace Quendle::detail
