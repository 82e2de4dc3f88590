// SPDX-License-Identifier: MIT
#pragma once

#include <quendle/detail/FileHandle.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string_view>

namespace Quendle::detail {

enum class FileMode {
    ReadBinary,   // an existing file, read as it is
    WriteBinary,  // created, or truncated when it exists; written as it is
};

/// Opens the file named by UTF-16 code units, in binary mode: no byte is ever translated.
/// Where the file system takes wide names, the code units go to it as they are; elsewhere
/// they become UTF-8, and a name that is not valid UTF-16 cannot be opened (EILSEQ). A name
/// holding a NUL code unit cannot be opened either (EINVAL): it would name another file.
/// @return the open stream, or null with errno set.
[[nodiscard]] FileHandle OpenFile(std::u16string_view name, FileMode mode) noexcept;

/// As above, with a name in the platform's own path form.
[[nodiscard]] FileHandle OpenFile(const std::filesystem::path& name, FileMode mode) noexcept;

/// Whether both names lead to one existing file (through links, too).
[[nodiscard]] bool SameFile(std::u16string_view first, std::u16string_view second) noexcept;
[[nodiscard]] bool SameFile(const std::filesystem::path& first,
                            const std::filesystem::path& second) noexcept;

/// Whether two open streams lead to one file: the same descriptor, a copy of it, or the file
/// opened twice (such as a standard output left closed, whose descriptor a later open
/// took). Streams that cannot be examined count as different files.
[[nodiscard]] bool SameOpenFile(std::FILE* first, std::FILE* second) noexcept;

/// Closes the stream and reports whether everything written to it reached the file.
/// @return 0, or the errno of the failed close.
[[nodiscard]] int CloseFile(FileHandle file) noexcept;

}  // namespace Quendle::detail
