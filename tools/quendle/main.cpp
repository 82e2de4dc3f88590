// SPDX-License-Identifier: MIT
// quendle: the command-line host of the Quendle library, a table of subcommands.

#include <quendle/Version.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include "CheckCommand.h"
#include "Host.h"
#include "MonitorCommand.h"
#include "Options.h"
#include "PCRCommands.h"
#include "SrtCommand.h"
#include "TsCommand.h"

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#endif

namespace {

using namespace Quendle::tool;

// One row of the command table. The name is compared with the first argument exactly, the two
// texts serve only the help, and what run returns is passed up unchanged as the exit status of the
// process.
struct Subcommand {
    const char* name;
    const char* synopsis;
    const char* summary;
    int (*run)(const Arguments& args);
};

// Both the help and the dispatch loop walk this table, so a new row makes a command callable and
// listed at once. Row order is the order in the help. No name starts with a dash, which keeps
// commands apart from options.
constexpr Subcommand kSubcommands[] = {
    {"srt", "srt [OPTION]... SCRIPT OUTPUT",
     "convert a timed caption script into a SubRip file, echoing every cue", RunSrt},
    {"vtt", "vtt [OPTION]... SCRIPT OUTPUT",
     "convert a timed caption script into a WebVTT file, echoing every cue", RunVtt},
    {"check", "check [OPTION]... SCRIPT...",
     "report what a script's conversion will lose, and cues that break quality rules", RunCheck},
    {"pcr", "pcr [OPTION]... FILE...",
     "list the PCRs of transport streams, or judge their clock (--check)", RunPCR},
    {"ts", "ts [OPTION]... FILE...",
     "show the programs of transport streams, or judge them by TR 101 290 (--check)", RunTs},
    {"monitor", "monitor [OPTION]... SOURCE...",
     "judge live multicast and unicast streams as they arrive; serve metrics", RunMonitor},
};

std::string ProgramHelp() {
    std::string text =
        "Usage: quendle COMMAND [OPTION]... [ARGUMENT]...\n"
        "       quendle --help | --version\n\nCommands:\n";
    for (const Subcommand& command : kSubcommands) {
        char line[256];
        // A synopsis is padded to 32 columns so the summaries line up. snprintf cuts a line at 255
        // characters, and a cut line would lose its newline too.
        std::snprintf(line, sizeof line, "  %-32s %s\n", command.synopsis, command.summary);
        text += line;
    }
    // These statuses are written by hand, not taken from the table: a command that changes its
    // exit codes needs this text changed with it.
    text +=
        "\n'quendle COMMAND --help' shows a command's options. A long option's value follows\n"
        "'=' or comes as the next argument; '--' ends the options; '-' names standard input.\n"
        "\n"
        "Exit status:\n"
        "  0  success, and no error found\n"
        "  1  srt, vtt, pcr: a file could not be read or written, or no cue was found;\n"
        "     check, pcr --check, ts --check, monitor: errors were found\n"
        "  2  a wrong call; check, pcr --check: a file could not be read, or the report\n"
        "     could not be written; pcr: no transport stream packets were found\n";
    return text;
}

std::string VersionText() {
    return std::string("quendle ") + Quendle::Version() +
           "\nCopyright (c) 2026 The Quendle authors\n"
           "License MIT: <https://opensource.org/licenses/MIT>\n"
           "This is free software: you are free to change and redistribute it.\n"
           "There is NO WARRANTY, to the extent permitted by law.\n";
}

// Picks the action from argv[1] alone: first the global options, then the table, and last the two
// kinds of error. argv[0] is the program's own name, so fewer than two entries means no command
// was given.
int Dispatch(const std::vector<Path>& argv) {
    if (argv.size() < 2) {
        return WrongCall("", "missing command");
    }
    const std::string first = Display(argv[1]);
    if (first == "--help" || first == "-h") {
        return WriteStandardOutput(ProgramHelp());
    }
    if (first == "--version") {
        return WriteStandardOutput(VersionText());
    }
    for (const Subcommand& command : kSubcommands) {
        if (first == command.name) {
            Arguments args;
            // The size check above makes begin() + 2 valid; with nothing after the command the
            // range is empty. For `quendle ts --check a.ts` the command receives `--check` and
            // `a.ts`.
            args.paths.assign(argv.begin() + 2, argv.end());
            // Keeps texts parallel to paths: texts[i] is the displayed form of paths[i].
            for (const Path& path : args.paths) {
                args.texts.push_back(Display(path));
            }
            return command.run(args);
        }
    }
    // The length test lets a lone '-' fall through to the unknown command message, and keeps an
    // empty argument from being indexed.
    if (first.size() > 1 && first[0] == '-') {
        return WrongCall("", "unrecognized option '" + first + "'");
    }
    return WrongCall("", "unknown command '" + first + "'");
}

// Turns a std::exception from any command into a message and a failure status. Anything else
// thrown would meet noexcept and terminate the program.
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
    // Both modes must be set before Run touches the streams: text mode would write each LF as CR
    // LF, and on input drop CRs and take a Ctrl-Z byte as the end.
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stdin), _O_BINARY);
    return Run(std::vector<Path>(argv, argv + argc));
}
#else
int main(int argc, char** argv) {
    OpenStandardDescriptors();
    // A reader that goes away (`| head`) makes writes fail with EPIPE instead of ending the
    // program: a conversion then finishes its SRT file.
    std::signal(SIGPIPE, SIG_IGN);
    // The range ends at argv + argc, which leaves out the null pointer that closes argv.
    return Run(std::vector<Path>(argv, argv + argc));
}
#endif
