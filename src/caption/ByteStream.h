// SPDX-License-Identifier: MIT
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string_view>

namespace Quendle::detail {

/// Where the converter reads the script from: a file, or memory in tests and fuzzing.
class ByteSource {
public:
    virtual ~ByteSource() = default;
    /// Reads up to `size` bytes into `buffer`.
    /// @return the number of bytes read; 0 at the end of the data or after a read error.
    virtual std::size_t Read(char* buffer, std::size_t size) = 0;
    /// @return whether a read has failed (as opposed to reaching the end).
    [[nodiscard]] virtual bool Failed() const noexcept = 0;

protected:
    ByteSource() = default;
    ByteSource(const ByteSource&) = default;
    ByteSource& operator=(const ByteSource&) = default;
};

/// A script held in memory, handed out in reads of at most `chunk` bytes (tests take
/// small ones to reach the paths of reads that end anywhere).
class MemorySource final : public ByteSource {
public:
    explicit MemorySource(std::string_view data,
                          std::size_t chunk = std::string_view::npos) noexcept
        : m_data(data), m_chunk(chunk) {}
    std::size_t Read(char* buffer, std::size_t size) override {
        const std::size_t count = std::min({size, m_chunk, m_data.size()});
        if (count != 0) {
            std::memcpy(buffer, m_data.data(), count);
        }
        m_data.remove_prefix(count);
        return count;
    }
    [[nodiscard]] bool Failed() const noexcept override { return false; }

private:
    std::string_view m_data;
    std::size_t m_chunk;
};

/// Where the converter writes the SRT file or the echo.
class ByteSink {
public:
    virtual ~ByteSink() = default;
    /// Writes all `size` bytes of `data`, as one piece.
    /// @return false when they could not all be written.
    virtual bool Write(const char* data, std::size_t size) = 0;

protected:
    ByteSink() = default;
    ByteSink(const ByteSink&) = default;
    ByteSink& operator=(const ByteSink&) = default;
};

}  // namespace Quendle::detail
