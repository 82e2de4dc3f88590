// quendle: the command-line host of the Quendle library.
//
//   quendle srt SCRIPT OUTPUT   convert a timed caption script into an SRT file
//   quendle pcr FILE            list the PCRs of a transport stream ('-': standard input)

#include <quendle/CPacket.h>
#include <quendle/CQuendle.h>
#include <quendle/Version.h>

#include <cerrno>
#include <charconv>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "PacketStream.h"

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#endif

namespace {

constexpr int kExitOk = 0;
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

constexpr char kUsage[] =
    "usage: quendle srt SCRIPT OUTPUT\n"
    "       quendle pcr FILE\n"
    "       quendle --help | --version\n";

constexpr char kHelp[] =
    "\n"
    "  srt SCRIPT OUTPUT  Convert the timed caption script SCRIPT into the SubRip file\n"
    "                     OUTPUT, echoing every cue on standard output.\n"
    "  pcr FILE           Print index, PID and PCR (milliseconds) of every packet of the\n"
    "                     MPEG-2 transport stream FILE that carries a program clock\n"
    "                     reference, tab-separated; FILE '-' reads standard input.\n"
    "                     Packets of 188, 192 and 204 bytes are recognised.\n"
    "  --help             Show this help.\n"
    "  --version          Show the library's version.\n"
    "\n"
    "Exit status: 0 on success, 1 when a file cannot be read or written, 2 for a wrong call.\n";

using Path = std::filesystem::path;

struct FileCloser {
    void operator()(std::FILE* file) const noexcept { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// Windows names are wide, and open only through the wide call.
std::FILE* OpenForReading(const Path& path) {
#if defined(_WIN32)
    return _wfopen(path.c_str(), L"rb");
#else
    return std::fopen(path.c_str(), "rb");
#endif
}

// A name for messages, in UTF-8.
std::string Display(const Path& path) {
    const auto text = path.u8string();
    return {text.begin(), text.end()};
}

int Fail(const char* what, const std::string& name, int error) {
    std::fprintf(stderr, "quendle: %s '%s': %s\n", what, name.c_str(), std::strerror(error));
    return kExitFailure;
}

// Conv tells only that it failed, and errno why; which of the two files failed is found by
// reading the script again, which is cheap next to the conversion itself.
int ExplainFailedConversion(const Path& script, const Path& output, int error) {
    File file(OpenForReading(script));
    if (!file) {
        return Fail("cannot read", Display(script), errno);
    }
    char block[1 << 16];
    while (std::fread(block, 1, sizeof block, file.get()) == sizeof block) {
    }
    if (std::ferror(file.get()) != 0) {
        return Fail("cannot read", Display(script), errno != 0 ? errno : EIO);
    }
    std::error_code ignored;
    if (std::filesystem::equivalent(script, output, ignored)) {
        std::fprintf(stderr, "quendle: cannot write '%s': it is the script itself\n",
                     Display(output).c_str());
        return kExitFailure;
    }
    return Fail("cannot write", Display(output), error != 0 ? error : EIO);
}

int ConvertScript(const Path& script, const Path& output) {
    errno = 0;
    const bool converted = Quendle::CQuendle().Conv(script, output);
    const int error = errno;
    // The echo goes out before any message, so the two never mix.
    std::fflush(stdout);
    return converted ? kExitOk : ExplainFailedConversion(script, output, error);
}

// Collects output lines and writes them in large blocks.
class Output {
public:
    ~Output() { Flush(); }
    char* Reserve(std::size_t size) {
        if (sizeof m_buffer - m_size < size) {
            Flush();
        }
        return m_buffer + m_size;
    }
    void Commit(char* end) { m_size = static_cast<std::size_t>(end - m_buffer); }
    bool Flush() {
        const bool written = std::fwrite(m_buffer, 1, m_size, stdout) == m_size;
        m_size = 0;
        m_failed = m_failed || !written;
        return !m_failed;
    }

private:
    char m_buffer[1 << 16];
    std::size_t m_size = 0;
    bool m_failed = false;
};

int ListClockReferences(const Path& name) {
    const bool standardInput = name == "-";
    File opened(standardInput ? nullptr : OpenForReading(name));
    if (!standardInput && !opened) {
        return Fail("cannot read", Display(name), errno);
    }
    std::FILE* const file = standardInput ? stdin : opened.get();
    const std::string label = standardInput ? "standard input" : Display(name);

    Quendle::tool::PacketStream stream(file, [&](std::uint64_t lostAt, std::uint64_t foundAt) {
        if (lostAt == 0) {
            std::fprintf(stderr,
                         "quendle: '%s': skipped %" PRIu64 " bytes before the first packet\n",
                         label.c_str(), foundAt);
        } else {
            std::fprintf(stderr,
                         "quendle: '%s': no sync byte at byte %" PRIu64
                         "; packets found again at byte %" PRIu64 "\n",
                         label.c_str(), lostAt, foundAt);
        }
    });
    auto output = std::make_unique<Output>();
    std::uint64_t index = 0;
    while (const std::uint8_t* bytes = stream.Next()) {
        const Quendle::CPacket packet(bytes, Quendle::tool::PacketStream::kPacketSize);
        if (packet.HasPCR()) {
            char* out = output->Reserve(64);
            out = std::to_chars(out, out + 20, index).ptr;
            *out++ = '\t';
            out = std::to_chars(out, out + 5, ((bytes[1] & 0x1FU) << 8) | bytes[2]).ptr;
            *out++ = '\t';
            out = std::to_chars(out, out + 32, packet.GetPCR()).ptr;
            *out++ = '\n';
            output->Commit(out);
        }
        ++index;
    }
    if (stream.TrailingBytes() != 0) {
        std::fprintf(stderr, "quendle: '%s': ignored %zu trailing bytes, not a whole packet\n",
                     label.c_str(), stream.TrailingBytes());
    }
    if (stream.ReadError() != 0) {
        return Fail("cannot read", label, stream.ReadError());
    }
    if (!output->Flush() || std::fflush(stdout) != 0) {
        return Fail("cannot write", "standard output", errno != 0 ? errno : EIO);
    }
    return kExitOk;
}

int Usage() {
    std::fputs(kUsage, stderr);
    return kExitUsage;
}

int Dispatch(const std::vector<Path>& args) {
    const std::string command = args.size() > 1 ? Display(args[1]) : "";
    if (args.size() == 2 && (command == "--help" || command == "-h")) {
        std::printf("%s%s", kUsage, kHelp);
        return kExitOk;
    }
    if (args.size() == 2 && command == "--version") {
        std::printf("quendle %s\n", Quendle::Version());
        return kExitOk;
    }
    if (args.size() == 4 && command == "srt") {
        return ConvertScript(args[2], args[3]);
    }
    if (args.size() == 3 && command == "pcr") {
        return ListClockReferences(args[2]);
    }
    return Usage();
}

int Run(const std::vector<Path>& args) noexcept {
    try {
        return Dispatch(args);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "quendle: %s\n", e.what());
        return kExitFailure;
    }
}

}  // namespace

#if defined(_WIN32)
// Windows hands over the arguments as UTF-16 only through wmain. The streams go to binary
// mode: the echo's CR LF and a transport stream on standard input pass unchanged.
int wmain(int argc, wchar_t** argv) {
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stdin), _O_BINARY);
    return Run(std::vector<Path>(argv, argv + argc));
}
#else
int main(int argc, char** argv) {
    return Run(std::vector<Path>(argv, argv + argc));
}
#endif
