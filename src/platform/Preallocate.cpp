// SPDX-License-Identifier: MIT
#include "platform/Preallocate.h"

#if defined(__linux__)
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace Quendle::detail {

namespace {

// Reserved in steps this large: few calls, and little held past the end meanwhile.
constexpr std::uint64_t kStep = std::uint64_t{64} << 20;

}  // namespace

#if defined(__linux__) && defined(FALLOC_FL_KEEP_SIZE)

Preallocation::Preallocation(std::FILE* file) noexcept {
    const int descriptor = file == nullptr ? -1 : fileno(file);
    struct stat status {};
    if (descriptor < 0 || fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode)) {
        return;
    }
    const off_t position = ftello(file);
    if (position < 0) {
        return;
    }
    m_descriptor = descriptor;
    m_position = static_cast<std::uint64_t>(position);
    m_allocated = m_position;
}

void Preallocation::Ahead(std::uint64_t size) noexcept {
    if (m_descriptor < 0) {
        return;
    }
    m_position += size;
    if (m_position <= m_allocated) {
        return;
    }
    const std::uint64_t to = (m_position / kStep + 1) * kStep;
    if (fallocate(m_descriptor, FALLOC_FL_KEEP_SIZE, static_cast<off_t>(m_allocated),
                  static_cast<off_t>(to - m_allocated)) != 0) {
        m_descriptor = -1;  // not offered here: the writes find their blocks themselves
        return;
    }
    m_allocated = to;
}

void Preallocation::Release() noexcept {
    struct stat status {};
    if (m_descriptor < 0 || fstat(m_descriptor, &status) != 0) {
        return;
    }
    // Truncating to the size the file has gives back the blocks past it, and changes nothing.
    // Should it fail, the blocks stay allocated, which costs space only; the result is kept
    // in a variable because glibc's fortified declaration refuses a cast to void.
    [[maybe_unused]] const int truncated = ftruncate(m_descriptor, status.st_size);
    m_descriptor = -1;
}

#else

Preallocation::Preallocation(std::FILE*) noexcept {
}
void Preallocation::Ahead(std::uint64_t) noexcept {
}
void Preallocation::Release() noexcept {
}

#endif

}  // namespace Quendle::detail
