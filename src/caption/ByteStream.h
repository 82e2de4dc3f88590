#pragma once

#include <cstddef>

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
