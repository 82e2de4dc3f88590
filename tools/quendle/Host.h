// SPDX-License-Identifier: MIT
#pragma once

// What the commands of the quendle program share: exit codes, file names, opening and
// reading files, messages.

#include <quendle/detail/FileHandle.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <new>
#include <string>
#include <vector>

namespace Quendle::tool {

constexpr int kExitOk = 0;
constexpr int kExitFailure = 1;  // a failure, or findings
constexpr int kExitUsage = 2;    // a wrong call

using Path = std::filesystem::path;

/// The arguments after a subcommand's name: as paths, which open the files they name, and
/// as UTF-8 text, for options and messages.
struct Arguments {
    std::vector<Path> paths;
    std::vector<std::string> texts;
};

using File = detail::FileHandle;

/// Gives each of the descriptors 0, 1 and 2 that is closed a file before the program opens
/// any: /dev/null, opened the other way round (write-only for 0, read-only for 1 and 2), so
/// that a read or write through it still fails with EBADF, as through the closed one. A
/// file opened later can then never take a standard descriptor's number and receive what
/// was meant for standard output.
void OpenStandardDescriptors() noexcept;

/// Opens a file for binary reading; Windows names open only through the wide call.
std::FILE* OpenForReading(const Path& path);
/// Opens a file for binary writing, truncated.
std::FILE* OpenForWriting(const Path& path);

/// @return the name in UTF-8, for messages.
std::string Display(const Path& path);

/// Prints "quendle: WHAT 'NAME': REASON" on standard error.
/// @return kExitFailure.
int Fail(const char* what, const std::string& name, int error);

/// @return whether the file `name` is the one open as descriptor `descriptor` (standard
///         output under another name: /dev/stdout, /proc/self/fd/1, or the file it was
///         redirected to).
[[nodiscard]] bool IsOpenAs(const Path& name, int descriptor) noexcept;

/// Gives a pipe open as `descriptor` room for 1 MiB, where the system allows it: a writer
/// whose writes are larger than the pipe waits for the reader at every write.
void EnlargePipe(int descriptor) noexcept;

/// @return whether both names lead to one existing file.
[[nodiscard]] bool SameFile(const Path& first, const Path& second) noexcept;

/// An input named on the command line: a file, or standard input for "-".
class Input {
public:
    /// Opens the input; on failure File() is null and errno tells why.
    explicit Input(const Path& name);
    [[nodiscard]] std::FILE* Stream() const noexcept { return m_stream; }
    /// @return the name for messages: the file's, or "standard input".
    [[nodiscard]] const std::string& Label() const noexcept { return m_label; }
    /// @return the size of a regular file, or 0.
    [[nodiscard]] std::uint64_t Size() const noexcept;

private:
    File m_opened;
    std::FILE* m_stream = nullptr;
    std::string m_label;
};

/// A block of memory for large reads, starting on a page boundary. The kernel copies file
/// data into a destination that is not aligned to a cache line several times slower: on
/// the machines measured, 4 MiB reads into a buffer 16 bytes past a boundary took four times
/// as long as into an aligned one.
class ReadBuffer {
public:
    static constexpr std::size_t kAlignment = 4096;
    explicit ReadBuffer(std::size_t size)
        : m_data(static_cast<std::uint8_t*>(::operator new (size, std::align_val_t{kAlignment}))),
          m_size(size) {}
    [[nodiscard]] std::uint8_t* Data() const noexcept { return m_data.get(); }
    [[nodiscard]] std::size_t Size() const noexcept { return m_size; }

private:
    struct Free {
        void operator()(std::uint8_t* data) const noexcept {
            ::operator delete (data, std::align_val_t{kAlignment});
        }
    };
    std::unique_ptr<std::uint8_t, Free> m_data;
    std::size_t m_size;
};

/// Collects output and writes it to standard output in large blocks.
class Output {
public:
    static constexpr std::size_t kCapacity = 1 << 16;

    ~Output() { Flush(); }
    /// @return room for `size` bytes, at most kCapacity, to be committed by Commit().
    char* Reserve(std::size_t size) {
        if (sizeof m_buffer - m_size < size) {
            Flush();
        }
        return m_buffer + m_size;
    }
    void Commit(char* end) { m_size = static_cast<std::size_t>(end - m_buffer); }
    void Append(const char* text, std::size_t size);
    void Append(const std::string& text) { Append(text.data(), text.size()); }
    /// Writes what is held. @return false once any write has failed.
    bool Flush();
    /// @return the errno of the first failed write, or 0.
    [[nodiscard]] int Error() const noexcept { return m_error; }

private:
    char m_buffer[kCapacity];
    std::size_t m_size = 0;
    int m_error = 0;
};

/// A figure of a table with `decimals` digits after the point, or "-" for one with nothing
/// to be computed from (not finite).
std::string Figure(double value, int decimals);

/// Writes `text` to standard output and flushes it.
/// @return kExitOk, or kExitFailure with a message when it could not be written.
int WriteStandardOutput(const std::string& text);

/// Flushes standard output.
/// @param earlierError the errno of a write to `stdout` that failed before, where the caller
///        knows it: the stream keeps only that one failed, not why.
/// @return kExitOk, or kExitFailure with a message when it could not be written.
int FinishStandardOutput(Output* output = nullptr, int earlierError = 0);

}  // namespace Quendle::tool
