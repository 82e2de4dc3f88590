// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <cstdio>

namespace Quendle::detail {

/// Reserves disk blocks for a file written from the front, ahead of what is written, where
/// the platform offers it (Linux fallocate, keeping the size): a file system that allocates
/// lazily then writes into blocks it has, instead of finding them write by write. The file's
/// size and content never change: the blocks past its end are given back by Release().
class Preallocation {
public:
    /// @param file open for writing; nothing is done unless it is a regular file.
    explicit Preallocation(std::FILE* file) noexcept;

    /// `size` more bytes are about to be written.
    void Ahead(std::uint64_t size) noexcept;

    /// Gives back the blocks reserved past the file's end; the stream must be flushed.
    void Release() noexcept;

private:
    int m_descriptor = -1;
    std::uint64_t m_position = 0;   // where the next byte goes
    std::uint64_t m_allocated = 0;  // reserved up to here
};

}  // namespace Quendle::detail
