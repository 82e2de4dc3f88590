// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <new>
#include <string>

#include <quendle/quendle_export.h>

namespace Quendle {

/// Reads a stream from a C stream in large blocks, into memory that starts on a page
/// boundary: the kernel copies file data into a destination that is not aligned to a cache
/// line several times slower (4 MiB reads into a buffer 16 bytes past a boundary took four
/// times as long as into an aligned one on the machines measured).
class QUENDLE_EXPORT CBlockReader {
public:
    static constexpr std::size_t kBlockSize = std::size_t{4} << 20;

    /// @param stream open for binary reading; it stays the caller's.
    explicit CBlockReader(std::FILE* stream);
    ~CBlockReader();
    CBlockReader(const CBlockReader&) = delete;
    CBlockReader& operator=(const CBlockReader&) = delete;

    /// Reads the next block.
    /// @return its size; 0 at the end of the stream or after a failed read (see Error()).
    [[nodiscard]] std::size_t Read();
    /// @return the bytes of the block read last.
    [[nodiscard]] const std::uint8_t* Data() const noexcept { return m_block.get(); }
    /// @return the errno of a failed read, or 0.
    [[nodiscard]] int Error() const noexcept { return m_error; }
    /// @return the first bytes of the stream (up to 4 KiB), for NoPacketsMessage().
    [[nodiscard]] const std::uint8_t* Head() const noexcept { return m_head; }
    [[nodiscard]] std::size_t HeadSize() const noexcept { return m_headSize; }

private:
    static constexpr std::size_t kAlignment = 4096;
    struct Free {
        void operator()(std::uint8_t* data) const noexcept {
            ::operator delete (data, std::align_val_t{kAlignment});
        }
    };
    std::FILE* m_stream;
    std::unique_ptr<std::uint8_t, Free> m_block;
    std::uint8_t m_head[4096] = {};
    std::size_t m_headSize = 0;
    bool m_first = true;
    int m_error = 0;
};

/// @return the message for an input in which no transport stream packet was found: "no
///         transport stream packets found", followed, when the input's first bytes say what
///         it is, by that in parentheses (a pcap or pcapng capture, Matroska or WebM, MP4
///         or MOV, an SRT file, a caption script, an empty input).
[[nodiscard]] QUENDLE_EXPORT std::string NoPacketsMessage(const std::uint8_t* head,
                                                          std::size_t size);

}  // namespace Quendle
