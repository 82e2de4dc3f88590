// SPDX-License-Identifier: MIT
#include "TemporaryFile.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>
#if defined(__linux__)
#include <sys/xattr.h>
#endif
#endif

namespace Quendle::tool {

#if defined(_WIN32)

TemporaryFile::TemporaryFile(const Path& target) : m_target(target) {
    const Path folder = target.has_parent_path() ? target.parent_path() : Path(".");
    const Path stem = Path(".") += target.filename();
    static unsigned counter = 0;
    for (int attempt = 0; attempt < 100 && m_stream == nullptr; ++attempt) {
        m_name = folder / (stem.native() + L"." + std::to_wstring(GetCurrentProcessId()) + L"-" +
                           std::to_wstring(++counter) + L".tmp");
        const int file = _wopen(m_name.c_str(), _O_CREAT | _O_EXCL | _O_WRONLY | _O_BINARY,
                                _S_IREAD | _S_IWRITE);
        if (file >= 0) {
            m_stream = _wfdopen(file, L"wb");
        } else if (errno != EEXIST) {
            break;
        }
    }
}

TemporaryFile::~TemporaryFile() {
    if (m_stream != nullptr) {
        std::fclose(m_stream);
    }
    if (!m_name.empty()) {
        std::error_code ignored;
        std::filesystem::remove(m_name, ignored);
    }
}

int TemporaryFile::Commit() {
    errno = 0;
    const int closed = std::fclose(m_stream);
    m_stream = nullptr;
    if (closed != 0) {
        return errno != 0 ? errno : EIO;
    }
    if (MoveFileExW(m_name.c_str(), m_target.c_str(),
                    MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) == 0) {
        return EACCES;
    }
    m_name.clear();
    return 0;
}

#else

namespace {

// The one temporary file that a signal removes: the program writes one at a time. Its
// folder and name are plain data here, for unlinkat() is all a handler may call.
volatile std::sig_atomic_t g_pending = 0;
int g_folder = -1;
char g_base[NAME_MAX + 1];

constexpr int kCleanedSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

extern "C" void RemoveAndRaise(int signalNumber) {
    if (g_pending != 0) {
        (void)unlinkat(g_folder, g_base, 0);
    }
    // Back to the default action, which takes effect as the handler returns (the signal is
    // blocked while it runs): the program ends as the signal would have ended it.
    std::signal(signalNumber, SIG_DFL);
    std::raise(signalNumber);
}

void InstallHandlers() noexcept {
    static bool installed = false;
    if (installed) {
        return;
    }
    installed = true;
    for (const int signalNumber : kCleanedSignals) {
        struct sigaction previous {};
        if (sigaction(signalNumber, nullptr, &previous) == 0 && previous.sa_handler == SIG_IGN) {
            continue;  // ignored on purpose, as under nohup
        }
        struct sigaction action {};
        action.sa_handler = RemoveAndRaise;
        sigemptyset(&action.sa_mask);
        for (const int other : kCleanedSignals) {
            sigaddset(&action.sa_mask, other);
        }
        (void)sigaction(signalNumber, &action, nullptr);
    }
}

// Blocks the cleaned signals for its lifetime: a handler then never sees the shared state
// half changed.
class SignalsHeld {
public:
    SignalsHeld() noexcept {
        sigset_t set;
        sigemptyset(&set);
        for (const int signalNumber : kCleanedSignals) {
            sigaddset(&set, signalNumber);
        }
        (void)sigprocmask(SIG_BLOCK, &set, &m_previous);
    }
    ~SignalsHeld() { (void)sigprocmask(SIG_SETMASK, &m_previous, nullptr); }
    SignalsHeld(const SignalsHeld&) = delete;
    SignalsHeld& operator=(const SignalsHeld&) = delete;

private:
    sigset_t m_previous{};
};

// The first `size` bytes of `name` or fewer, ending on a UTF-8 character boundary.
std::string CutAtCharacter(const std::string& name, std::size_t size) {
    if (name.size() <= size) {
        return name;
    }
    while (size > 0 && (static_cast<unsigned char>(name[size]) & 0xC0) == 0x80) {
        --size;
    }
    return name.substr(0, size);
}

std::string Errno(int error) {
    return std::strerror(error);
}

}  // namespace

TemporaryFile::TemporaryFile(const Path& target) : m_target(target) {
    const Path folder = target.has_parent_path() ? target.parent_path() : Path(".");
    m_targetBase = target.filename().native();
    m_folder = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (m_folder < 0) {
        return;
    }
    m_identity = TargetIdentity();

    // "." + the target's name + ".XXXXXX", with the name shortened when the whole would be
    // longer than the folder allows.
    constexpr std::size_t kSuffix = 7;
    long limit = fpathconf(m_folder, _PC_NAME_MAX);
    if (limit <= 0 || limit > NAME_MAX) {
        limit = NAME_MAX;
    }
    const std::string base =
        "." + CutAtCharacter(m_targetBase, static_cast<std::size_t>(limit) - 1 - kSuffix) +
        ".XXXXXX";
    std::string pattern = (folder / base).native();

    InstallHandlers();
    const SignalsHeld held;
    const int file = mkostemp(pattern.data(), O_CLOEXEC);
    if (file < 0) {
        return;
    }
    m_name = pattern;
    m_base = Path(pattern).filename().native();
    std::memcpy(g_base, m_base.c_str(), m_base.size() + 1);
    g_folder = m_folder;
    g_pending = 1;
    m_stream = fdopen(file, "wb");
    if (m_stream == nullptr) {
        const int error = errno;
        ::close(file);
        ::unlinkat(m_folder, m_base.c_str(), 0);
        g_pending = 0;
        m_name.clear();
        errno = error;
    }
}

TemporaryFile::~TemporaryFile() {
    if (m_stream != nullptr) {
        std::fclose(m_stream);
    }
    if (!m_name.empty()) {
        const SignalsHeld held;
        ::unlinkat(m_folder, m_base.c_str(), 0);
        g_pending = 0;
    }
    if (m_folder >= 0) {
        ::close(m_folder);
    }
}

TemporaryFile::Identity TemporaryFile::TargetIdentity() const noexcept {
    Identity identity;
    struct stat status {};
    if (fstatat(m_folder, m_targetBase.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0) {
        identity.exists = true;
        identity.device = static_cast<std::uint64_t>(status.st_dev);
        identity.inode = static_cast<std::uint64_t>(status.st_ino);
        identity.size = static_cast<std::uint64_t>(status.st_size);
        identity.modifiedSeconds = static_cast<std::int64_t>(status.st_mtim.tv_sec);
        identity.modifiedNanoseconds = static_cast<std::int64_t>(status.st_mtim.tv_nsec);
    }
    return identity;
}

// What the user may set of the replaced file's owner, group, mode and access control list;
// a sentence in Notes() for each part that stays as the new file has it.
void TemporaryFile::KeepAttributes() {
    const int file = fileno(m_stream);
    struct stat replaced {};
    if (fstatat(m_folder, m_targetBase.c_str(), &replaced, 0) != 0 || !S_ISREG(replaced.st_mode)) {
        // A new file gets what the umask leaves of rw-rw-rw-.
        const mode_t mask = umask(0);
        umask(mask);
        (void)fchmod(file, 0666 & ~mask);
        return;
    }
    struct stat written {};
    (void)fstat(file, &written);
    if (written.st_uid != replaced.st_uid || written.st_gid != replaced.st_gid) {
        if (fchown(file, replaced.st_uid, replaced.st_gid) != 0) {
            const int error = errno;
            // Only root gives a file away; a group of one's own is for anyone to set.
            if (written.st_gid != replaced.st_gid &&
                fchown(file, static_cast<uid_t>(-1), replaced.st_gid) != 0) {
                m_notes.push_back("its group (" + std::to_string(replaced.st_gid) +
                                  ") could not be kept: " + Errno(errno));
            }
            if (written.st_uid != replaced.st_uid) {
                m_notes.push_back("its owner (" + std::to_string(replaced.st_uid) +
                                  ") could not be kept: " + Errno(error));
            }
        }
    }
    // After the owner: a change of owner clears the set-user-ID and set-group-ID bits.
    if (fchmod(file, replaced.st_mode & 07777) != 0) {
        m_notes.push_back("its mode could not be kept: " + Errno(errno));
    }
#if defined(__linux__)
    // The access control list beyond the mode bits, as the file system keeps it.
    static const char kAccessList[] = "system.posix_acl_access";
    const std::string path = m_target.native();
    const ssize_t size = getxattr(path.c_str(), kAccessList, nullptr, 0);
    if (size > 0) {
        std::vector<char> list(static_cast<std::size_t>(size));
        const ssize_t read = getxattr(path.c_str(), kAccessList, list.data(), list.size());
        if (read < 0 ||
            fsetxattr(file, kAccessList, list.data(), static_cast<std::size_t>(read), 0) != 0) {
            m_notes.push_back("its access control list could not be kept: " + Errno(errno));
        }
    }
#endif
}

int TemporaryFile::Rename() {
    if (m_identity.exists) {
        return renameat(m_folder, m_base.c_str(), m_folder, m_targetBase.c_str()) == 0 ? 0 : errno;
    }
    // Nothing was there: the rename must not replace what appeared since the check.
#if defined(RENAME_NOREPLACE)
    if (renameat2(m_folder, m_base.c_str(), m_folder, m_targetBase.c_str(), RENAME_NOREPLACE) ==
        0) {
        return 0;
    }
    if (errno != EINVAL && errno != ENOSYS) {
        return errno == EEXIST ? kTargetChanged : errno;
    }
#endif
    // A hard link fails when the name exists, as a rename cannot be told to.
    if (linkat(m_folder, m_base.c_str(), m_folder, m_targetBase.c_str(), 0) != 0) {
        return errno == EEXIST ? kTargetChanged : errno;
    }
    (void)unlinkat(m_folder, m_base.c_str(), 0);
    return 0;
}

int TemporaryFile::Commit() {
    errno = 0;
    // The bytes reach the disk before the name does: after a crash the target is the old
    // file or the whole new one, never a new name over missing blocks.
    if (std::fflush(m_stream) != 0 || (fsync(fileno(m_stream)) != 0 && errno != EINVAL)) {
        return errno != 0 ? errno : EIO;
    }
    const SignalsHeld held;
    if (!(TargetIdentity() == m_identity)) {
        return kTargetChanged;
    }
    KeepAttributes();
    const int closed = std::fclose(m_stream);
    m_stream = nullptr;
    if (closed != 0) {
        return errno != 0 ? errno : EIO;
    }
    const int renamed = Rename();
    if (renamed != 0) {
        return renamed;
    }
    m_name.clear();
    g_pending = 0;
    (void)fsync(m_folder);
    return 0;
}

#endif

}  // namespace Quendle::tool
