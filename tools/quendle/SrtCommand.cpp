// SPDX-License-Identifier: MIT
#include "SrtCommand.h"

#include <quendle/CQuendle.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "HeldOutput.h"
#include "Options.h"
#include "ScriptInput.h"
#include "TemporaryFile.h"

namespace Quendle::tool {

// Runs the srt and vtt commands from parsed arguments to exit status. Both entry points call
// RunConversion() with a constant OutputKind that supplies the help, the wording of messages, the
// cue format and the header size, so the two formats share one path. That path reads the options,
// opens the script, checks the target, picks a temporary file, held standard output or a direct
// stream, converts, and only then commits. The format probes look just at the first bytes of a
// file. Warnings about lost text come last and change the status only with --strict.
const char kSrtHelp[] =
    "Usage: quendle srt [OPTION]... SCRIPT OUTPUT\n"
    "Convert the timed caption script SCRIPT into the SubRip file OUTPUT, echoing every\n"
    "cue on standard output. SCRIPT '-' reads standard input.\n"
    "\n"
    "OUTPUT is written under a temporary name in its folder and renamed into place only\n"
    "when the conversion succeeded, keeping the owner, group, mode and ACL of the file it\n"
    "replaces where the user may set them: a failure, a signal or a crash leaves an\n"
    "earlier OUTPUT as it was, and one that another program changed meanwhile is kept. An\n"
    "existing OUTPUT that does not look like an SRT file (empty, or a cue number first)\n"
    "is not replaced without --force, and a script that yields no cue is an error.\n"
    "\n"
    "  -f, --force      replace an OUTPUT that does not look like an SRT file\n"
    "  -q, --quiet      do not report what the SRT file leaves out of the script\n"
    "      --no-echo    do not echo the cues; OUTPUT '-' then writes the SRT file to\n"
    "                   standard output\n"
    "      --line-breaks=KIND\n"
    "                   between the lines of a caption: 'separator' (the default),\n"
    "                   the two characters \\N, which the format's hosts show as a\n"
    "                   break; or 'srt', SRT's own line breaks (CR LF), each caption\n"
    "                   line on a line of its own\n"
    "      --from-encoding=NAME\n"
    "                   read a script without a byte-order mark in the encoding NAME\n"
    "                   (cp1252, latin1, shift_jis...: any name iconv knows); a script\n"
    "                   that starts with the mark of UTF-16 is read as UTF-16 without it\n"
    "  -s, --strict     any warning (what the file leaves out, text that is not UTF-8)\n"
    "                   makes the exit status 1\n"
    "  -h, --help       show this help\n"
    "\n"
    "Exit status: 0 on success; 1 when a file cannot be read or written, when the\n"
    "script yields no cue, when an existing OUTPUT is kept, or (with --strict) after a\n"
    "warning; 2 for a wrong call.\n";

const char kVttHelp[] =
    "Usage: quendle vtt [OPTION]... SCRIPT OUTPUT\n"
    "Convert the timed caption script SCRIPT into the WebVTT file OUTPUT, echoing every\n"
    "cue on standard output. SCRIPT '-' reads standard input. The cues are those of\n"
    "'quendle srt', with times as 00:00:01.000, each caption line on a line of its own,\n"
    "and '&', '<' and '>' written as character references.\n"
    "\n"
    "OUTPUT is written as 'quendle srt' writes its SRT file: under a temporary name in\n"
    "its folder, renamed into place only when the conversion succeeded, the replaced\n"
    "file's owner, group, mode and ACL kept where the user may set them. An existing\n"
    "OUTPUT that does not look like a WebVTT file (empty, or \"WEBVTT\" first) is not\n"
    "replaced without --force, and a script that yields no cue is an error.\n"
    "\n"
    "  -f, --force      replace an OUTPUT that does not look like a WebVTT file\n"
    "  -q, --quiet      do not report what the WebVTT file leaves out of the script\n"
    "      --no-echo    do not echo the cues; OUTPUT '-' then writes the WebVTT file\n"
    "                   to standard output\n"
    "      --from-encoding=NAME\n"
    "                   read a script without a byte-order mark in the encoding NAME\n"
    "                   (cp1252, latin1, shift_jis...: any name iconv knows); a script\n"
    "                   that starts with the mark of UTF-16 is read as UTF-16 without it\n"
    "  -s, --strict     any warning (what the file leaves out, text that is not UTF-8)\n"
    "                   makes the exit status 1\n"
    "  -h, --help       show this help\n"
    "\n"
    "Exit status: 0 on success; 1 when a file cannot be read or written, when the\n"
    "script yields no cue, when an existing OUTPUT is kept, or (with --strict) after a\n"
    "warning; 2 for a wrong call.\n";

namespace {

enum OptionId { kForce, kQuiet, kNoEcho, kLineBreaks, kFromEncoding, kStrict, kHelp };

// What the command writes, and how its help and messages name it.
struct OutputKind {
    // Also starts the messages about operands, as in "srt needs a SCRIPT and an OUTPUT".
    const char* command;
    // Carries its article because the messages put it straight after "look like" or "looks like".
    const char* name;  // "an SRT file"
    const char* help;
    CueFormat format;
    std::size_t headerSize;  // the bytes before the first cue: held back on standard output
};
constexpr OutputKind kSrtKind{"srt", "an SRT file", kSrtHelp, CueFormat::Srt, 3};
constexpr OutputKind kVttKind{"vtt", "a WebVTT file", kVttHelp, CueFormat::WebVtt, 8};

// Empty, or (after a byte-order mark) "WEBVTT" and a white space or the line's end first.
bool LooksLikeWebVtt(const Path& name) {
    const File file(OpenForReading(name));
    if (!file) {
        // A file that cannot be opened counts as a match, which lets a target that does not exist
        // yet pass without --force.
        return true;
    }
    char head[16] = {};
    // The view covers only the bytes read, so a short file is never judged by the zero padding of
    // the array. The test needs ten bytes at most: three for the mark, six for the word and one
    // after it.
    const std::size_t size = std::fread(head, 1, sizeof head, file.get());
    std::string_view text(head, size);
    if (text.substr(0, 3) == "\xEF\xBB\xBF") {
        text.remove_prefix(3);
    }
    if (text.empty()) {
        return true;
    }
    // "WEBVTT - x" passes on the space at index 6 and "WEBVTTX" fails. A file of exactly these six
    // letters passes on its size, and the size test has to come first because text[6] does not
    // exist then.
    return text.substr(0, 6) == "WEBVTT" &&
           (text.size() == 6 ||
            std::string_view(" \t\r\n").find(text[6]) != std::string_view::npos);
}

// Empty, or (after a byte-order mark) a cue number line first: what this program writes.
bool LooksLikeSrt(const Path& name) {
    const File file(OpenForReading(name));
    if (!file) {
        return true;  // nothing to lose that can be read
    }
    char head[32] = {};
    const std::size_t size = std::fread(head, 1, sizeof head, file.get());
    std::string_view text(head, size);
    if (text.substr(0, 3) == "\xEF\xBB\xBF") {
        text.remove_prefix(3);
    }
    if (text.empty()) {
        return true;
    }
    const std::size_t digits = text.find_first_not_of("0123456789");
    // Zero means the first byte is no digit; npos means the bytes read are digits only, so no line
    // end was seen. A file holding just "12" therefore fails.
    if (digits == 0 || digits == std::string_view::npos) {
        return false;
    }
    // "1\n" passes with digits at 1, and "12\r\n" passes with digits at 2, while "12 x" fails.
    // substr() stops at the end of the view, so a lone CR there is compared as one character and
    // does not match.
    return text[digits] == '\n' || text.substr(digits, 2) == "\r\n";
}

// The first bytes of a file, after a byte-order mark; empty when it cannot be read.
std::string Head(const Path& name, std::size_t size) {
    const File file(OpenForReading(name));
    if (!file) {
        return {};
    }
    std::string head(size, '\0');
    // Shrinks the string to what was read, so a short file leaves no NUL padding. A byte-order
    // mark counts towards `size`, and the result can then be three bytes shorter than asked for.
    head.resize(std::fread(head.data(), 1, size, file.get()));
    if (head.compare(0, 3, "\xEF\xBB\xBF") == 0) {
        head.erase(0, 3);
    }
    return head;
}

// A "[TIME " line among the first lines.
bool LooksLikeScript(const Path& name) {
    const std::string head = Head(name, 4096);
    // The first test covers a script that opens with a cue, the second a cue on a later line. The
    // newline in the searched text keeps a "[TIME " in the middle of a line from counting. A first
    // cue beyond the bytes read is not noticed.
    return head.compare(0, 6, "[TIME ") == 0 || head.find("\n[TIME ") != std::string::npos;
}

// Whether a script named on the command line holds what this program writes, so that it
// and the target were likely given the other way round.
bool ScriptLooksLikeOutput(const OutputKind& kind, const Path& script) {
    // The format probes answer true for an empty or unreadable file, which here would suggest
    // swapped arguments without any evidence. Such files are ruled out first, and standard input
    // with them.
    if (script == "-" || Head(script, 16).empty()) {
        return false;
    }
    return kind.format == CueFormat::Srt ? LooksLikeSrt(script) : LooksLikeWebVtt(script);
}

void Tell(const std::string& script, const char* what, std::uint64_t count, std::uint64_t line) {
    std::fprintf(stderr, "quendle: '%s': %" PRIu64 " %s (first at line %" PRIu64 ")\n",
                 script.c_str(), count, what, line);
}

// What the SRT file leaves out of the script, and what in it readers may refuse, a line
// each when `say`. @return whether there was any.
bool TellWhatWasLost(bool say, const std::string& script, const std::string& checkName,
                     const ConversionDetails& report, const ScriptInput& input) {
    bool told = false;
    const auto tell = [&](const char* what, std::uint64_t count, std::uint64_t line) {
        if (count != 0 && say) {
            Tell(script, what, count, line);
        }
        // Recorded even when nothing is printed: --quiet silences the messages, but --strict must
        // still see that something was lost.
        told = told || count != 0;
    };
    if (report.lastCueLine != 0 && say) {
        std::fprintf(stderr,
                     "quendle: '%s': the last cue (line %" PRIu64
                     ") was not written: a cue is written when the next \"[TIME \" line "
                     "arrives\n",
                     script.c_str(), report.lastCueLine);
    }
    // A plain assignment, so it has to stand before the tell() calls, which only add to the
    // result. It sits outside the `say` test for the same reason as the tally in the lambda.
    told = report.lastCueLine != 0;
    tell("lines before the first \"[TIME \" line were dropped", report.linesBeforeFirstCue,
         report.firstLineBeforeFirstCue);
    tell("cues had their text cut at 1023 bytes", report.truncatedCues, report.firstTruncatedLine);
    tell("lines were cut short by a NUL byte", report.nulLines, report.firstNulLine);
    tell("cues hold bytes that are not UTF-8, which subtitle readers refuse", report.nonUtf8Cues,
         report.firstNonUtf8Line);
    if (!told || !say) {
        return told;
    }
    // Bytes that are not UTF-8, or NUL bytes, most often mean a script in another encoding.
    const std::string guess = report.nonUtf8Cues != 0 || report.nulLines != 0
                                  ? GuessEncoding(input.Sample())
                                  : std::string();
    // An encoding already in use means that the bytes were transcoded, by option or by mark, and
    // the advice to name one would not help.
    if (!guess.empty() && input.Encoding().empty()) {
        std::fprintf(stderr, "quendle: '%s': the script looks like %s; try --from-encoding=%s\n",
                     script.c_str(), guess.c_str(), EncodingOption(guess).c_str());
    }
    // Uses `checkName` instead of `script`: for standard input the first is "-", which can be
    // typed as an argument, while the second is the phrase "standard input".
    std::fprintf(stderr, "quendle: run 'quendle check %s' for details\n", checkName.c_str());
    return true;
}

// The option and target checks come before an output stream is made. A temporary target gets its
// real name only in Commit(), after the converter succeeded and counted at least one cue. Each
// earlier return leaves the temporary file to its destructor, which removes it, so a new return
// needs no cleanup of its own.
int RunConversion(const Arguments& args, const OutputKind& kind) {
    std::vector<OptionEntry> entries = {
        {"force", 'f', false, kForce},   {"quiet", 'q', false, kQuiet},
        {"no-echo", 0, false, kNoEcho},  {"from-encoding", 0, true, kFromEncoding},
        {"strict", 's', false, kStrict}, {"help", 'h', false, kHelp}};
    // Registered for SRT alone; the WebVTT command keeps the default of `form.lineBreaks`.
    if (kind.format == CueFormat::Srt) {
        entries.push_back({"line-breaks", 0, true, kLineBreaks});
    }
    const ParsedArguments parsed = ParseOptions(args.texts, entries);
    const std::string command = kind.command;
    if (!parsed.error.empty()) {
        return WrongCall(command, parsed.error);
    }
    bool force = false;
    bool quiet = false;
    bool echo = true;
    bool strict = false;
    std::string encoding;
    ConversionOptions form;
    form.format = kind.format;
    // Options take effect in the order listed, so a repeated one overrides its earlier value.
    // --help returns at once, but an invalid value listed before it is reported instead.
    for (const ParsedOption& option : parsed.options) {
        switch (option.id) {
            case kForce:
                force = true;
                break;
            case kQuiet:
                quiet = true;
                break;
            case kNoEcho:
                echo = false;
                break;
            case kLineBreaks:
                if (option.value == "srt") {
                    form.lineBreaks = LineBreaks::Srt;
                } else if (option.value == "separator") {
                    form.lineBreaks = LineBreaks::Separator;
                } else {
                    return WrongCall(command, "invalid argument '" + option.value + "' for '" +
                                                  option.name +
                                                  "' (valid arguments: 'separator', 'srt')");
                }
                break;
            case kFromEncoding:
                // Tested here so that an unknown name is a wrong call, not a read failure after
                // the output was opened.
                if (!ScriptInput::Known(option.value)) {
                    return WrongCall(command, "unknown encoding '" + option.value + "' for " +
                                                  option.name + " (see 'iconv --list')");
                }
                encoding = option.value;
                break;
            case kStrict:
                strict = true;
                break;
            case kHelp:
                return WriteStandardOutput(kind.help);
            default:
                break;
        }
    }
    // The count must be settled before the two operands are indexed below.
    if (parsed.operands.size() != 2) {
        return WrongCall(
            command, command + (parsed.operands.size() < 2 ? " needs a SCRIPT and an OUTPUT"
                                                           : " takes one SCRIPT and one OUTPUT"));
    }
    // The operands are indexes into the argument list, not strings; the same index picks an
    // argument's path.
    const Path& scriptName = args.paths[parsed.operands[0]];
    const Path& targetName = args.paths[parsed.operands[1]];
    const bool fromStandardInput = scriptName == "-";
    const std::string script = fromStandardInput ? "standard input" : Display(scriptName);
    const std::string target = targetName == "-" ? "standard output" : Display(targetName);
    // OUTPUT may name what descriptor 1 already has open, as in `srt s.txt o.srt > o.srt`. It is
    // then treated like '-': it needs --no-echo and is written through standard output instead of
    // being renamed into place.
    const bool toStandardOutput = targetName == "-" || IsOpenAs(targetName, 1);
    if (toStandardOutput && echo) {
        return WrongCall(command, std::string("the ") +
                                      (kind.format == CueFormat::Srt ? "SRT" : "WebVTT") +
                                      " file cannot be standard output while it carries the echo "
                                      "(--no-echo frees it)");
    }

    // Opened before the target is looked at, so an unreadable script is reported without a
    // temporary file having been made.
    const Input input(scriptName);
    if (input.Stream() == nullptr) {
        return Fail("cannot read", script, errno);
    }
    if (!toStandardOutput) {
        std::error_code error;
        const auto status = std::filesystem::status(targetName, error);
        // A missing target is no directory and goes on. Neither this refusal nor the one for the
        // script itself is lifted by --force.
        if (std::filesystem::is_directory(status)) {
            return Fail("cannot write", target, EISDIR);
        }
        // Standard input as the script may be the target too (`srt - s.txt < s.txt`).
        if (fromStandardInput ? IsOpenAs(targetName, 0) : SameFile(scriptName, targetName)) {
            std::fprintf(stderr, "quendle: cannot write '%s': it is the script itself\n",
                         target.c_str());
            return kExitFailure;
        }
        const bool looksRight =
            kind.format == CueFormat::Srt ? LooksLikeSrt(targetName) : LooksLikeWebVtt(targetName);
        if (std::filesystem::is_regular_file(status) && !force && !looksRight) {
            std::fprintf(stderr,
                         "quendle: '%s' exists and does not look like %s: not "
                         "replaced (--force replaces it)\n",
                         target.c_str(), kind.name);
            // Both files must look like the other's kind before a swap is suggested; otherwise the
            // refusal above stands alone.
            if (ScriptLooksLikeOutput(kind, scriptName) && LooksLikeScript(targetName)) {
                std::fprintf(stderr,
                             "quendle: arguments swapped? '%s' looks like %s and '%s' like a "
                             "caption script; the script comes first\n",
                             script.c_str(), kind.name, target.c_str());
            }
            return kExitFailure;
        }
    }

    // A regular file is written aside and renamed into place; a device or a pipe (such as
    // /dev/null) is written as it stands.
    std::error_code ignored;
    // Existence is part of the test because a missing file is not a regular one either, and a new
    // target has to take the temporary route.
    const bool special = !toStandardOutput && std::filesystem::exists(targetName, ignored) &&
                         !std::filesystem::is_regular_file(targetName, ignored);
    // Exactly one of these three is filled, and the choice of `out` below relies on that: without
    // `held` or `special`, `temporary` is dereferenced unchecked.
    std::optional<TemporaryFile> temporary;
    std::optional<HeldOutput> held;
    File direct;
    if (special) {
        direct.reset(OpenForWriting(targetName));
    } else if (toStandardOutput) {
        held.emplace(kind.headerSize);
    } else {
        temporary.emplace(targetName);
    }
    std::FILE* const out = held ? held->Stream() : special ? direct.get() : temporary->Stream();
    // A failed TemporaryFile shows only as a null stream, with the reason in errno. No call that
    // may change errno belongs between its construction and this test.
    if (out == nullptr) {
        return Fail("cannot write", target, errno);
    }
    if (echo) {
        EnlargePipe(1);
    }
    // Reads through the stream of `input`, so it is declared after it and destroyed before it. It
    // stays alive to the end because the warnings still use its sample and encoding.
    const ScriptInput decoded(input.Stream(), encoding);
    if (decoded.Stream() == nullptr) {
        return Fail("cannot read", script, errno);
    }
    ConversionDetails report;
    CQuendle::Failure failure = CQuendle::Failure::None;
    // Cleared so that a value found after the conversion comes from it. That value is saved right
    // afterwards, before flushing the echo can overwrite it, and a zero becomes EIO so that a
    // failure is not reported as success.
    errno = 0;
    form.echo = echo;
    const bool converted = CQuendle().Conv(decoded.Stream(), out, stdout, form, report, failure);
    const int error = errno != 0 ? errno : EIO;
    // The echo goes out before any message, so the two never mix.
    const int echoed = echo ? FinishStandardOutput(nullptr, report.echoError) : kExitOk;
    // An error of the held stream is reported ahead of the converter's own result, with its own
    // number instead of the saved errno.
    if (held && held->Error() != 0) {
        return Fail("cannot write", target, held->Error());
    }
    if (!converted) {
        return failure == CQuendle::Failure::Script ? Fail("cannot read", script, error)
                                                    : Fail("cannot write", target, error);
    }
    // Tested before Commit(), so a script without cues leaves an earlier regular target untouched.
    if (report.cues == 0) {
        std::fprintf(stderr,
                     "quendle: '%s': no cue: a caption script starts cues with \"[TIME \" lines\n",
                     script.c_str());
        if (ScriptLooksLikeOutput(kind, scriptName)) {
            std::fprintf(stderr,
                         "quendle: arguments swapped? '%s' looks like %s; the script comes "
                         "first\n",
                         script.c_str(), kind.name);
        }
        return kExitFailure;
    }
    if (temporary) {
        const int committed = temporary->Commit();
        // kTargetChanged is a result of its own, not an errno value, and must be sorted out before
        // the number reaches Fail().
        if (committed == TemporaryFile::kTargetChanged) {
            std::fprintf(stderr,
                         "quendle: '%s' was created, replaced or changed by another program "
                         "during the conversion: not replaced\n",
                         target.c_str());
            return kExitFailure;
        }
        if (committed != 0) {
            return Fail("cannot write", target, committed);
        }
        // Filled during Commit(), so they are read only after it. An owner, group, mode or ACL
        // that could not be kept is only noted and does not change the exit status, even with
        // --strict.
        for (const std::string& note : temporary->Notes()) {
            std::fprintf(stderr, "quendle: '%s': note: %s\n", target.c_str(), note.c_str());
        }
    } else if (direct) {
        // release() gives up ownership first, or `direct` would close the stream a second time.
        // The result matters because closing writes out what is still buffered, and an error may
        // show only here.
        if (std::fclose(direct.release()) != 0) {
            return Fail("cannot write", target, errno);
        }
    }
    const std::string checkName = fromStandardInput ? "-" : Display(scriptName);
    const bool warned = TellWhatWasLost(!quiet, script, checkName, report, decoded);
    // The target is already in place at this point: status 1 from a failed echo or a strict
    // warning does not mean that the file was not written.
    return echoed != kExitOk || (strict && warned) ? kExitFailure : kExitOk;
}

}  // namespace

int RunSrt(const Arguments& args) {
    return RunConversion(args, kSrtKind);
}

int RunVtt(const Arguments& args) {
    return RunConversion(args, kVttKind);
}

}  // namespace Quendle::tool
