// SPDX-License-Identifier: MIT
#include "Host.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <sys/stat.h>

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

namespace Quendle::tool {

void OpenStandardDescriptors() noexcept {
#if !defined(_WIN32)
    for (int descriptor = 0; descriptor <= 2; ++descriptor) {
        if (fcntl(descriptor, F_GETFD) == -1 && errno == EBADF) {
            // The lowest free number is taken, which is this one: the lower ones are open.
            const int opened = open("/dev/null", descriptor == 0 ? O_WRONLY : O_RDONLY);
            if (opened != descriptor && opened >= 0) {
                ::close(opened);
            }
        }
    }
#endif
}

std::FILE* OpenForReading(const Path& path) {
#if defined(_WIN32)
    return _wfopen(path.c_str(), L"rb");
#else
    return std::fopen(path.c_str(), "rb");
#endif
}

std::FILE* OpenForWriting(const Path& path) {
#if defined(_WIN32)
    return _wfopen(path.c_str(), L"wb");
#else
    return std::fopen(path.c_str(), "wb");
#endif
}

std::string Display(const Path& path) {
    const auto text = path.u8string();
    return {text.begin(), text.end()};
}

int Fail(const char* what, const std::string& name, int error) {
    std::fprintf(stderr, "quendle: %s '%s': %s\n", what, name.c_str(), std::strerror(error));
    return kExitFailure;
}

bool IsOpenAs(const Path& name, int descriptor) noexcept {
#if defined(_WIN32)
    (void)name, (void)descriptor;
    return false;
#else
    struct stat open {};
    struct stat named {};
    return fstat(descriptor, &open) == 0 && ::stat(name.c_str(), &named) == 0 &&
           open.st_dev == named.st_dev && open.st_ino == named.st_ino;
#endif
}

void EnlargePipe(int descriptor) noexcept {
#if defined(F_SETPIPE_SZ)
    struct stat status {};
    if (fstat(descriptor, &status) == 0 && S_ISFIFO(status.st_mode)) {
        (void)fcntl(descriptor, F_SETPIPE_SZ, 1 << 20);  // refused beyond pipe-max-size
    }
#else
    (void)descriptor;
#endif
}

bool SameFile(const Path& first, const Path& second) noexcept {
    std::error_code error;
    return std::filesystem::equivalent(first, second, error) && !error;
}

TemporaryFile::TemporaryFile(const Path& target) : m_target(target) {
    const Path folder = target.has_parent_path() ? target.parent_path() : Path(".");
    const Path stem = Path(".") += target.filename();
#if defined(_WIN32)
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
#else
    std::string pattern = (folder / stem).native() + ".XXXXXX";
    const int file = mkstemp(pattern.data());
    if (file < 0) {
        return;
    }
    m_name = pattern;
    m_stream = fdopen(file, "wb");
    if (m_stream == nullptr) {
        const int error = errno;
        ::close(file);
        ::unlink(pattern.c_str());
        errno = error;
    }
#endif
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
#if !defined(_WIN32)
    // A new file gets what the umask leaves of rw-rw-rw-; a replaced one keeps its mode.
    struct stat existing {};
    mode_t mode = 0;
    if (::stat(m_target.c_str(), &existing) == 0) {
        mode = existing.st_mode & 07777;
    } else {
        const mode_t mask = umask(0);
        umask(mask);
        mode = 0666 & ~mask;
    }
    if (fchmod(fileno(m_stream), mode) != 0) {
        return errno;
    }
#endif
    const int closed = std::fclose(m_stream);
    m_stream = nullptr;
    if (closed != 0) {
        return errno != 0 ? errno : EIO;
    }
#if defined(_WIN32)
    if (MoveFileExW(m_name.c_str(), m_target.c_str(), MOVEFILE_REPLACE_EXISTING) == 0) {
        return EACCES;
    }
#else
    if (std::rename(m_name.c_str(), m_target.c_str()) != 0) {
        return errno;
    }
#endif
    m_name.clear();
    return 0;
}

Input::Input(const Path& name) {
    if (name == "-") {
        m_stream = stdin;
        m_label = "standard input";
        return;
    }
    m_opened.reset(OpenForReading(name));
    m_stream = m_opened.get();
    m_label = Display(name);
}

std::uint64_t Input::Size() const noexcept {
    struct stat status {};
    if (m_stream == nullptr || fstat(fileno(m_stream), &status) != 0 || !S_ISREG(status.st_mode)) {
        return 0;
    }
    return static_cast<std::uint64_t>(status.st_size);
}

void Output::Append(const char* text, std::size_t size) {
    while (size != 0) {
        char* const room = Reserve(1);
        const std::size_t take = std::min(size, sizeof m_buffer - m_size);
        std::memcpy(room, text, take);
        Commit(room + take);
        text += take;
        size -= take;
    }
}

bool Output::Flush() {
    errno = 0;
    const bool written = std::fwrite(m_buffer, 1, m_size, stdout) == m_size;
    m_size = 0;
    if (!written && m_error == 0) {
        m_error = errno != 0 ? errno : EIO;
    }
    return m_error == 0;
}

int WriteStandardOutput(const std::string& text) {
    errno = 0;
    if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size()) {
        return Fail("cannot write", "standard output", errno != 0 ? errno : EIO);
    }
    return FinishStandardOutput();
}

int FinishStandardOutput(Output* output, int earlierError) {
    const bool held = output == nullptr || output->Flush();
    errno = 0;
    const bool flushed = std::fflush(stdout) == 0;
    const int flushError = errno;
    if (!held) {
        return Fail("cannot write", "standard output", output->Error());
    }
    if (!flushed || std::ferror(stdout) != 0) {
        // The first failure says most: a flush after it may fail for its own reason, or
        // find nothing left to write.
        const int error = earlierError != 0             ? earlierError
                          : !flushed && flushError != 0 ? flushError
                                                        : EIO;
        return Fail("cannot write", "standard output", error);
    }
    return kExitOk;
}

}  // namespace Quendle::tool
