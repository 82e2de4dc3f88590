// SPDX-License-Identifier: MIT
#pragma once

#include <cstdio>

#include "ByteStream.h"
#include "platform/Preallocate.h"

namespace Quendle::detail {

/// Reads a C stream. After a failed read, Error() holds its errno.
class FileSource final : public ByteSource {
public:
    explicit FileSource(std::FILE* file) noexcept : m_file(file) {}
    std::size_t Read(char* buffer, std::size_t size) override;
    [[nodiscard]] bool Failed() const noexcept override { return m_error != 0; }
    [[nodiscard]] int Error() const noexcept { return m_error; }

private:
    std::FILE* m_file;
    int m_error = 0;
};

/// Writes a C stream. After a failed write, Error() holds its errno.
class FileSink final : public ByteSink {
public:
    explicit FileSink(std::FILE* file) noexcept : m_file(file) {}
    bool Write(const char* data, std::size_t size) override;
    [[nodiscard]] int Error() const noexcept { return m_error; }

private:
    std::FILE* m_file;
    int m_error = 0;
};

/// Writes the SRT file: as FileSink, with its disk blocks reserved ahead of the writes where
/// the platform offers it. Release() gives back what was reserved past the end.
class SrtFileSink final : public ByteSink {
public:
    explicit SrtFileSink(std::FILE* file) noexcept : m_file(file), m_preallocation(file) {}
    bool Write(const char* data, std::size_t size) override {
        m_preallocation.Ahead(size);
        return m_file.Write(data, size);
    }
    [[nodiscard]] int Error() const noexcept { return m_file.Error(); }
    void Release() noexcept { m_preallocation.Release(); }

private:
    FileSink m_file;
    Preallocation m_preallocation;
};

}  // namespace Quendle::detail

namespace Quendle::detail {

/// Takes every byte and keeps none: the echo of a conversion that is not to echo.
class NullSink final : public ByteSink {
public:
    bool Write(const char*, std::size_t) override { return true; }
};

/// Writes the C `stdout` stream, each piece in one call, so that the stream's lock keeps a
/// piece together when other threads write to it at the same time. After a failed write,
/// Error() holds its errno.
class StdoutSink final : public ByteSink {
public:
    bool Write(const char* data, std::size_t size) override;
    [[nodiscard]] int Error() const noexcept { return m_error; }

private:
    int m_error = 0;
};

}  // namespace Quendle::detail
