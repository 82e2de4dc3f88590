// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "Host.h"

namespace Quendle::tool {

/// A file written beside its target under a name of its own and renamed over it once
/// complete, so that the target is either what it was or the whole new file.
///
/// What the target name leads to (a file, told by device, inode, size and modification
/// time, or nothing) is taken when the temporary file is made and checked again just before
/// the rename, which does not happen when it changed: a file that another program created
/// or replaced meanwhile is kept. Until the rename, SIGINT, SIGTERM, SIGHUP and SIGQUIT
/// remove the temporary file before they end the program as they would have; it is removed
/// as well when the object goes without Commit().
class TemporaryFile {
public:
    /// Commit()'s result when the target changed while the file was written.
    static constexpr int kTargetChanged = -1;

    /// Creates the file in the folder of `target`, under a hidden name that fits the
    /// folder's limit on name length whatever the target's name. On failure Stream() is
    /// null and errno tells why.
    explicit TemporaryFile(const Path& target);
    ~TemporaryFile();
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;

    [[nodiscard]] std::FILE* Stream() const noexcept { return m_stream; }

    /// Writes the file to the disk, gives it the owner, group, mode and access control list
    /// of the file it replaces (what of them the user may set; Notes() tells what could not
    /// be kept), or the mode of a new file, and renames it over the target; the folder is
    /// then written to the disk too, so that the new name outlasts a crash.
    /// @return 0, kTargetChanged, or the errno of what failed.
    [[nodiscard]] int Commit();

    /// @return what of the replaced file's attributes could not be kept, a sentence each.
    [[nodiscard]] const std::vector<std::string>& Notes() const noexcept { return m_notes; }

private:
    struct Identity {
        bool exists = false;
        std::uint64_t device = 0;
        std::uint64_t inode = 0;
        std::uint64_t size = 0;
        std::int64_t modifiedSeconds = 0;
        std::int64_t modifiedNanoseconds = 0;
        friend bool operator==(const Identity& a, const Identity& b) noexcept {
            return a.exists == b.exists && a.device == b.device && a.inode == b.inode &&
                   a.size == b.size && a.modifiedSeconds == b.modifiedSeconds &&
                   a.modifiedNanoseconds == b.modifiedNanoseconds;
        }
    };
    [[nodiscard]] Identity TargetIdentity() const noexcept;
    void KeepAttributes();
    [[nodiscard]] int Rename();

    Path m_target;
    Path m_name;
    std::FILE* m_stream = nullptr;
    int m_folder = -1;   // the folder, open, where both names are looked up
    std::string m_base;  // the temporary file's name in it
    std::string m_targetBase;
    Identity m_identity;
    std::vector<std::string> m_notes;
};

}  // namespace Quendle::tool
