// SPDX-License-Identifier: MIT
#include "Host.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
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
    // Goes upwards because open() returns the lowest free number: once 0 is filled, a closed 1 is
    // the next to be taken.
    for (int descriptor = 0; descriptor <= 2; ++descriptor) {
        if (fcntl(descriptor, F_GETFD) == -1 && errno == EBADF) {
            // The lowest free number is taken, which is this one: the lower ones are open.
            const int opened = open("/dev/null", descriptor == 0 ? O_WRONLY : O_RDONLY);
            // A file that landed on some other number fills no gap here, so it is closed again
            // rather than leaked.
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
    // Under C++20 u8string() yields char8_t elements, which do not convert to std::string; copying
    // by iterators works with either element type.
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
    // Device and inode together identify a file whatever its name. stat() follows symbolic links,
    // and a failure of either call counts as no match.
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
    // The error_code overload keeps a missing file from throwing out of a noexcept function; it
    // gives false instead.
    std::error_code error;
    return std::filesystem::equivalent(first, second, error) && !error;
}

Input::Input(const Path& name) {
    if (name == "-") {
        // m_opened stays empty here: it holds just a file opened by this object, while stdin is
        // borrowed.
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
    // Pipes, terminals and failed opens all give 0, the same as an empty file, so 0 means that no
    // size is known.
    if (m_stream == nullptr || fstat(fileno(m_stream), &status) != 0 || !S_ISREG(status.st_mode)) {
        return 0;
    }
    return static_cast<std::uint64_t>(status.st_size);
}

void Output::Append(const char* text, std::size_t size) {
    while (size != 0) {
        // Asking for one byte flushes only a full buffer, so each round copies at least one byte.
        // 70000 bytes into an empty buffer go as 65536, then 4464.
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
    // Emptied even after a failed write, because Reserve() counts on having the whole buffer free
    // after a flush. The bytes are dropped, and m_error keeps the first failure, so later calls
    // return false too.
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
    // Output's own buffer must reach stdout before fflush() can pass it on. The fflush() below
    // runs even if this step failed.
    const bool held = output == nullptr || output->Flush();
    errno = 0;
    const bool flushed = std::fflush(stdout) == 0;
    // Saved at once, before later calls can change errno.
    const int flushError = errno;
    if (!held) {
        return Fail("cannot write", "standard output", output->Error());
    }
    // ferror() also catches a write that failed earlier, when the flush itself succeeds; without a
    // known errno the message falls back to EIO.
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

std::string Figure(double value, int decimals) {
    // Catches NaN and both infinities, such as a 0/0 average, which printf would spell out as
    // words.
    if (!std::isfinite(value)) {
        return "-";
    }
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

}  // namespace Quendle::tool
