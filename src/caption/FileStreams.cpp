// SPDX-License-Identifier: MIT
#include "FileStreams.h"

#include <cerrno>

namespace Quendle::detail {

// Moves bytes through C streams and keeps a failure as a nonzero errno, with EIO standing in when
// the library sets none.
std::size_t FileSource::Read(char* buffer, std::size_t size) {
    if (m_error != 0) {
        return 0;
    }
    errno = 0;
    const std::size_t count = std::fread(buffer, 1, size, m_file);
    // A short count without the stream's error flag is the end of the file, not a failure.
    if (count < size && std::ferror(m_file) != 0) {
        m_error = errno != 0 ? errno : EIO;
    }
    return count;
}

bool FileSink::Write(const char* data, std::size_t size) {
    errno = 0;
    if (std::fwrite(data, 1, size, m_file) == size) {
        return true;
    }
    m_error = errno != 0 ? errno : EIO;
    return false;
}

}  // namespace Quendle::detail

namespace Quendle::detail {

bool StdoutSink::Write(const char* data, std::size_t size) {
    errno = 0;
    if (std::fwrite(data, 1, size, stdout) == size) {
        return true;
    }
    // Later writes are still tried, but the first failure's errno is kept.
    if (m_error == 0) {
        m_error = errno != 0 ? errno : EIO;
    }
    return false;
}

}  // namespace Quendle::detail
