#include "Host.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <sys/stat.h>

namespace Quendle::tool {

std::FILE* OpenForReading(const Path& path) {
#if defined(_WIN32)
    return _wfopen(path.c_str(), L"rb");
#else
    return std::fopen(path.c_str(), "rb");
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
    const bool written = std::fwrite(m_buffer, 1, m_size, stdout) == m_size;
    m_size = 0;
    m_failed = m_failed || !written;
    return !m_failed;
}

int WriteStandardOutput(const std::string& text) {
    errno = 0;
    if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size()) {
        return Fail("cannot write", "standard output", errno != 0 ? errno : EIO);
    }
    return FinishStandardOutput();
}

int FinishStandardOutput(Output* output) {
    errno = 0;
    const bool held = output == nullptr || output->Flush();
    if (!held || std::fflush(stdout) != 0 || std::ferror(stdout) != 0) {
        return Fail("cannot write", "standard output", errno != 0 ? errno : EIO);
    }
    return kExitOk;
}

}  // namespace Quendle::tool
