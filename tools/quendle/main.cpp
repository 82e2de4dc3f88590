// quendle: the command-line host of the Quendle library.
//
//   quendle srt SCRIPT OUTPUT   convert a timed caption script into an SRT file
//   quendle pcr FILE            list the PCRs of a transport stream ('-': standard input)

#include <quendle/CQuendle.h>
#include <quendle/Version.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <string>
#include <vector>

#include "CheckCommand.h"
#include "Host.h"
#include "PcrCommands.h"

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#endif

namespace {

using namespace Quendle::tool;

constexpr char kUsage[] =
    "usage: quendle srt SCRIPT OUTPUT\n"
    "       quendle check [options] SCRIPT...\n"
    "       quendle pcr FILE\n"
    "       quendle pcr --check [--json] [--quiet] [--max-interval MS] [--max-events N] FILE\n"
    "       quendle --help | --version\n";

constexpr char kHelp[] =
    "\n"
    "  srt SCRIPT OUTPUT  Convert the timed caption script SCRIPT into the SubRip file\n"
    "                     OUTPUT, echoing every cue on standard output.\n"
    "  check SCRIPT...    Report what the conversion of each script will lose or get wrong,\n"
    "                     and the cues that break subtitle quality rules, one finding a\n"
    "                     line: FILE:LINE:COLUMN: LEVEL: MESSAGE [RULE] (columns count code\n"
    "                     points); SCRIPT '-' reads standard input. A summary goes to\n"
    "                     standard error.\n"
    "      --format F         gnu (the default), json or sarif (SARIF 2.1.0)\n"
    "      --profile NAME     netflix (the default), netflix-ja or none (structural only)\n"
    "      --max-line-width N, --max-lines N, --max-cps X, --min-duration MS,\n"
    "      --max-duration MS, --min-gap MS, --fps X (the gap is 2 frames; default 24)\n"
    "                         override the profile's limits; 0 turns a rule off\n"
    "      --strict           warnings count as errors for the exit status\n"
    "  pcr FILE           Print index, PID and PCR (milliseconds) of every packet of the\n"
    "                     MPEG-2 transport stream FILE that carries a program clock\n"
    "                     reference, tab-separated; FILE '-' reads standard input.\n"
    "                     Packets of 188, 192 and 204 bytes are recognised.\n"
    "  pcr --check FILE   Judge the stream's sync, continuity counters and transport\n"
    "                     errors, and the PCRs of every PID: intervals (repetition error\n"
    "                     above the limit, discontinuity error below 0 or above 100 ms),\n"
    "                     declared discontinuities, mean bitrate and, where the bitrate\n"
    "                     is constant, accuracy (error beyond +-500 ns). Prints one line\n"
    "                     per error as it is found, then a table.\n"
    "      --json             print one JSON document instead\n"
    "      --quiet            leave out the lines (or the JSON lists) of the errors\n"
    "      --max-interval MS  repetition limit in ms (default 100; 40 is the older limit)\n"
    "      --max-events N     JSON: keep the first N events of each kind for each PID\n"
    "                         (default 100; 0 keeps all); the others are counted\n"
    "  --help             Show this help.\n"
    "  --version          Show the library's version.\n"
    "\n"
    "Exit status: 0 on success; 1 when a file cannot be read or written, or when the\n"
    "script check or the clock check found errors; 2 for a wrong call, a script or\n"
    "stream the checks cannot read, an input with no transport stream packets, or a\n"
    "report that could not be written.\n";

int Usage() {
    std::fputs(kUsage, stderr);
    return kExitUsage;
}

int ConvertScript(const Path& script, const Path& output) {
    if (output == "-") {
        std::fprintf(stderr,
                     "quendle: the SRT file cannot be standard output: it carries the echo\n");
        return kExitUsage;
    }
    const bool fromStandardInput = script == "-";
#if defined(_WIN32)
    if (fromStandardInput) {
        std::fprintf(stderr, "quendle: a script on standard input is not read on Windows\n");
        return kExitUsage;
    }
    const Path& source = script;
#else
    const Path source = fromStandardInput ? Path("/dev/stdin") : script;
#endif
    using Failure = Quendle::CQuendle::Failure;
    Failure failure = Failure::None;
    errno = 0;
    const bool converted = Quendle::CQuendle().Conv(source, output, failure);
    const int error = errno != 0 ? errno : EIO;
    // The echo goes out before any message, so the two never mix.
    const int echoed = FinishStandardOutput();
    if (converted) {
        return echoed;
    }
    switch (failure) {
        case Failure::Script:
            return Fail("cannot read", fromStandardInput ? "standard input" : Display(script),
                        error);
        case Failure::SameFile:
            std::fprintf(stderr, "quendle: cannot write '%s': it is the script itself\n",
                         Display(output).c_str());
            return kExitFailure;
        case Failure::Target:
        case Failure::None:
            break;
    }
    return Fail("cannot write", Display(output), error);
}

bool ParsePositive(const std::string& text, double& value) {
    const char* const end = text.data() + text.size();
    const auto result = std::from_chars(text.data(), end, value);
    return result.ec == std::errc() && result.ptr == end && std::isfinite(value) && value > 0.0;
}

int Pcr(const std::vector<Path>& args) {
    bool check = false;
    ClockCheckOptions options;
    bool optionsGiven = false;
    std::vector<Path> files;
    for (std::size_t i = 2; i < args.size(); ++i) {
        const std::string arg = Display(args[i]);
        if (arg == "--check") {
            check = true;
        } else if (arg == "--json") {
            options.json = optionsGiven = true;
        } else if (arg == "--quiet") {
            options.quiet = optionsGiven = true;
        } else if (arg == "--max-interval") {
            optionsGiven = true;
            if (i + 1 == args.size() ||
                !ParsePositive(Display(args[i + 1]), options.maxIntervalMs)) {
                std::fprintf(stderr, "quendle: --max-interval needs a positive number of ms\n");
                return kExitUsage;
            }
            ++i;
        } else if (arg == "--max-events") {
            optionsGiven = true;
            const std::string value = i + 1 == args.size() ? "" : Display(args[i + 1]);
            const char* const end = value.data() + value.size();
            const auto read = std::from_chars(value.data(), end, options.maxEvents);
            if (value.empty() || read.ec != std::errc() || read.ptr != end) {
                std::fprintf(stderr, "quendle: --max-events needs a whole number (0: all)\n");
                return kExitUsage;
            }
            ++i;
        } else if (arg.size() > 1 && arg[0] == '-') {
            std::fprintf(stderr, "quendle: unknown option '%s'\n", arg.c_str());
            return Usage();
        } else {
            files.push_back(args[i]);
        }
    }
    if (files.size() != 1 || (optionsGiven && !check)) {
        return Usage();
    }
    return check ? CheckClock(files[0], options) : ListClockReferences(files[0]);
}

int Dispatch(const std::vector<Path>& args) {
    const std::string command = args.size() > 1 ? Display(args[1]) : "";
    if (args.size() == 2 && (command == "--help" || command == "-h")) {
        return WriteStandardOutput(std::string(kUsage) + kHelp + CheckHelp());
    }
    if (args.size() == 2 && command == "--version") {
        return WriteStandardOutput(std::string("quendle ") + Quendle::Version() + "\n");
    }
    if (args.size() == 4 && command == "srt") {
        return ConvertScript(args[2], args[3]);
    }
    if (command == "pcr") {
        return Pcr(args);
    }
    if (command == "check") {
        return CheckScripts(args);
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
