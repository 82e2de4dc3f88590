// SPDX-License-Identifier: MIT
#include "HeldOutput.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#if defined(__GLIBC__)
#include <unistd.h>
#endif

namespace Quendle::tool {

#if defined(__GLIBC__)

namespace {

// All of `size` bytes to descriptor 1, through interruptions and short writes.
bool WriteAll(const char* data, std::size_t size) noexcept {
    while (size != 0) {
        const ssize_t written = ::write(1, data, size);
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        data += written;
        size -= static_cast<std::size_t>(written);
    }
    return true;
}

}  // namespace

struct HeldOutputAccess {
    // Every write counts as taken, and a failure is kept for Error(): the C library (glibc
    // 2.36) mishandles a cookie stream's short write, reading past the caller's bytes.
    static ssize_t Write(void* cookie, const char* data, std::size_t size) noexcept {
        static_cast<HeldOutput*>(cookie)->Write(data, size);
        return static_cast<ssize_t>(size);
    }
};

HeldOutput::HeldOutput(std::size_t hold) noexcept : m_hold(std::min(hold, kMaxHold)) {
    cookie_io_functions_t functions{};
    functions.write = &HeldOutputAccess::Write;
    m_stream = fopencookie(this, "wb", functions);
    if (m_stream != nullptr) {
        // The converter writes in large blocks of its own.
        std::setvbuf(m_stream, nullptr, _IONBF, 0);
    }
}

HeldOutput::~HeldOutput() {
    if (m_stream != nullptr) {
        std::fclose(m_stream);
    }
}

void HeldOutput::Write(const char* data, std::size_t size) noexcept {
    if (m_error != 0) {
        return;
    }
    if (!m_released) {
        if (m_heldSize + size <= m_hold) {
            std::memcpy(m_held + m_heldSize, data, size);
            m_heldSize += size;
            return;
        }
        m_released = true;
        // What waits in the standard stream's buffer goes out first.
        errno = 0;
        if (std::fflush(stdout) != 0 || !WriteAll(m_held, m_heldSize)) {
            m_error = errno != 0 ? errno : EIO;
            return;
        }
    }
    if (!WriteAll(data, size)) {
        m_error = errno;
    }
}

#else

HeldOutput::HeldOutput(std::size_t hold) noexcept : m_hold(hold) {
}
HeldOutput::~HeldOutput() = default;
void HeldOutput::Write(const char*, std::size_t) noexcept {
}

#endif

}  // namespace Quendle::tool
