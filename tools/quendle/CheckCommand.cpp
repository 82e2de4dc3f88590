// SPDX-License-Identifier: MIT
#include "CheckCommand.h"

#include <quendle/CScriptCheck.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "FindingWriter.h"
#include "Options.h"
#include "ScriptInput.h"

namespace Quendle::tool {

namespace {

// The forms of the findings; a new one is a writer in a file of its own and a row here.
struct Format {
    const char* name;
    // Builds the writer of this form on the output it is given, which RunCheck keeps alive for
    // longer than the writer.
    std::unique_ptr<FindingWriter> (*make)(Output& out);
};
// The first row is the default format, as Options points at it; the message for an unknown format
// lists these names by hand and must be kept in step.
constexpr Format kFormats[] = {
    {"gnu", MakeGnuWriter}, {"json", MakeJsonWriter}, {"sarif", MakeSarifWriter}};

// The rules of the check, with the options that set their limits.
struct RuleTable {
    // The table points at the rules that CScriptCheck hands out and does not own them; a rule's
    // index here is also its index for CScriptCheck::Limit.
    const CheckRuleInfo* rules;
    std::size_t count;
};
RuleTable AllRules() noexcept {
    RuleTable table{};
    table.rules = CScriptCheck::Rules(table.count);
    return table;
}

// kFirstLimit must stay last: the limit option of rule i has the id kFirstLimit + i, so an option
// added after it would share an id with a limit. With kFirstLimit at 7, the limit of rule 3 has
// the id 10.
enum OptionId { kFormat, kProfile, kStrict, kDisable, kFps, kFromEncoding, kHelp, kFirstLimit };

std::vector<OptionEntry> OptionTable() {
    std::vector<OptionEntry> entries = {
        {"format", 'f', true, kFormat},  {"profile", 'p', true, kProfile},
        {"strict", 's', false, kStrict}, {"disable", 'e', true, kDisable},
        {"fps", 0, true, kFps},          {"from-encoding", 0, true, kFromEncoding},
        {"help", 'h', false, kHelp}};
    const RuleTable table = AllRules();
    for (std::size_t i = 0; i < table.count; ++i) {
        // Rules without a limit get no option but still use up their index, so Parse can turn an
        // id back into a rule by subtraction alone.
        if (const CheckRuleLimit* limit = CScriptCheck::Limit(i)) {
            entries.push_back({limit->option, 0, true, kFirstLimit + static_cast<int>(i)});
        }
    }
    return entries;
}

struct Options {
    CheckRules rules;
    const Format* format = &kFormats[0];
    bool strict = false;
    // The transparent std::less<> lets a rule be looked up by another string type without building
    // a std::string.
    std::set<std::string, std::less<>> disabled;
    std::string encoding;  // of --from-encoding
    // Indexes into the texts and paths of Arguments, not names: the text is for showing and the
    // path for opening.
    std::vector<std::size_t> scripts;
};

bool ParseLimit(const std::string& text, double& value) {
    return ParseNumber(text, value);
}

bool KnownRule(std::string_view id) {
    const RuleTable table = AllRules();
    return std::any_of(table.rules, table.rules + table.count,
                       [id](const CheckRuleInfo& r) { return r.id == id; });
}

// @return the message of a wrong call, or empty.
std::string Parse(const Arguments& args, Options& options, bool& help) {
    const ParsedArguments parsed = ParseOptions(args.texts, OptionTable());
    if (!parsed.error.empty()) {
        return parsed.error;
    }
    // Only the last profile named counts. It is looked up after the loop, since it sets all the
    // limits and would otherwise overwrite those given before it on the command line.
    std::string profile = "netflix";
    const RuleTable table = AllRules();
    // Limits wait here by rule index until the profile is known. The flags beside them are needed
    // because 0 is a real value, which turns a rule off, and cannot stand for "not given".
    std::vector<double> limits(table.count);
    std::vector<bool> given(table.count);
    double fps = 0;
    for (const ParsedOption& option : parsed.options) {
        // Help ends the parsing at once, so nothing after it is looked at; a wrong option before
        // it has already returned its message.
        if (option.id == kHelp) {
            help = true;
            return {};
        }
        if (option.id == kFormat) {
            const auto* format =
                std::find_if(std::begin(kFormats), std::end(kFormats),
                             [&](const Format& f) { return option.value == f.name; });
            if (format == std::end(kFormats)) {
                return "unknown format '" + option.value + "' (gnu, json or sarif)";
            }
            options.format = format;
        } else if (option.id == kProfile) {
            profile = option.value;
        } else if (option.id == kStrict) {
            options.strict = true;
        } else if (option.id == kDisable) {
            // The bound is <= so that an empty piece at the end is seen as well: "a," gives "a"
            // and then "", which is refused as an unknown rule. For "a,b" the starts are 0 and 2,
            // and 4 ends the loop.
            for (std::size_t from = 0; from <= option.value.size();) {
                const std::size_t comma =
                    std::min(option.value.find(',', from), option.value.size());
                const std::string id = option.value.substr(from, comma - from);
                if (!KnownRule(id)) {
                    return "unknown rule '" + id + "' for " + option.name;
                }
                options.disabled.insert(id);
                from = comma + 1;
            }
        } else if (option.id == kFromEncoding) {
            if (!ScriptInput::Known(option.value)) {
                return "unknown encoding '" + option.value + "' for " + option.name +
                       " (see 'iconv --list')";
            }
            options.encoding = option.value;
        } else if (option.id == kFps) {
            // Zero is refused before the division. The last test catches rates so small that the
            // gap of two frames would overflow to infinity.
            if (!ParseLimit(option.value, fps) || fps == 0 || !std::isfinite(2000.0 / fps)) {
                return option.name + " needs a number above 0, not '" + option.value + "'";
            }
        } else {
            // Each id not handled above is that of a limit, so the subtraction gives the index of
            // its rule.
            const auto index = static_cast<std::size_t>(option.id - kFirstLimit);
            if (!ParseLimit(option.value, limits[index])) {
                return option.name + " needs a number of at least 0, not '" + option.value + "'";
            }
            given[index] = true;
        }
    }
    // An unknown profile name is thrown as an exception; here it becomes a message like those of
    // the other wrong calls.
    try {
        options.rules = CheckRules::Profile(profile);
    } catch (const std::invalid_argument& e) {
        return e.what();
    }
    bool gapGiven = false;
    for (std::size_t i = 0; i < table.count; ++i) {
        if (given[i]) {
            // Limit(i) is not null here, because only rules with a limit have an option that can
            // set given[i]. The field is a pointer to the member of CheckRules that the value
            // replaces.
            const auto field = CScriptCheck::Limit(i)->limit;
            options.rules.*field = limits[i];
            gapGiven = gapGiven || field == &CheckRules::minGapMs;
        }
    }
    // Two frames at the frame rate, unless the gap is given in ms.
    if (fps != 0 && !gapGiven) {
        // At 25 frames a second the gap is 2000 / 25 = 80 ms. An fps of 0 means that the option
        // was not given, as the loop refuses that value; a --min-gap of 0 still counts as given
        // and wins.
        options.rules.minGapMs = 2000.0 / fps;
    }
    options.scripts = parsed.operands;
    if (options.scripts.empty()) {
        return "check needs at least one SCRIPT";
    }
    const auto standardInput = [&](std::size_t i) { return args.texts[i] == "-"; };
    // Standard input can be read through only once, so a second '-' would find nothing left.
    if (std::count_if(options.scripts.begin(), options.scripts.end(), standardInput) > 1) {
        return "standard input ('-') can be checked only once";
    }
    return {};
}

std::string Help() {
    std::string text =
        "Usage: quendle check [OPTION]... SCRIPT...\n"
        "Report what the conversion of each timed caption script will lose or get wrong,\n"
        "and the cues that break subtitle quality rules, as they are found. SCRIPT '-'\n"
        "reads standard input. A summary goes to standard error.\n"
        "\n"
        "  -f, --format=FORMAT       gnu (FILE:LINE:COLUMN: LEVEL: MESSAGE [RULE], columns as\n"
        "                            editors count them: tab stops every 8, wide characters\n"
        "                            2), json, or sarif (SARIF 2.1.0, columns in code points)\n"
        "  -p, --profile=NAME        netflix (the default), netflix-ja or none (no quality rule)\n"
        "  -e, --disable=RULE[,RULE] leave out the findings of these rules\n"
        "  -s, --strict              warnings count as errors for the exit status\n"
        "      --max-line-width=N, --max-lines=N, --max-cps=X, --min-duration=MS,\n"
        "      --max-duration=MS, --min-gap=MS\n"
        "                            override the profile's limits; 0 turns a rule off\n"
        "      --fps=X               the smallest gap is 2 frames at X frames a second\n"
        "                            (default 24), unless --min-gap is given\n"
        "      --from-encoding=NAME  read a script without a byte-order mark in the\n"
        "                            encoding NAME (any name iconv knows: cp1252, latin1,\n"
        "                            shift_jis...); one with the mark of UTF-16 is read as\n"
        "                            UTF-16 without it\n"
        "  -h, --help                show this help\n"
        "\n"
        "Exit status: 0 when no error was found (no warning either, with --strict); 1 when\n"
        "one was; 2 for a wrong call, a script that cannot be read, or findings that could\n"
        "not be written.\n"
        "\n"
        "Rules (level; the netflix profile's limit):\n";
    // The rows come from the rule table, so a new rule shows up in the help by itself. The limits
    // are those of the netflix profile, as the heading says, whatever other options were given.
    const RuleTable table = AllRules();
    const CheckRules defaults = CheckRules::Profile("netflix");
    for (std::size_t i = 0; i < table.count; ++i) {
        const CheckRuleInfo& rule = table.rules[i];
        // Stays empty for a rule without a limit, so that its row goes straight from the level to
        // the summary.
        char limit[48] = "";
        if (const CheckRuleLimit* row = CScriptCheck::Limit(i)) {
            std::snprintf(limit, sizeof limit, "; %g, --%s", defaults.*row->limit, row->option);
        }
        char line[320];
        // The row must fit in 319 characters with its newline, as snprintf cuts what is longer. %s
        // also needs the text behind LevelName to end in a NUL, which a string_view does not
        // promise by itself.
        std::snprintf(line, sizeof line, "  %-22s %s%s: %s\n", rule.id,
                      LevelName(rule.level).data(), limit, rule.summary);
        text += line;
    }
    return text;
}

}  // namespace

// Parses the call, checks the scripts one after another while the writer puts out findings as they
// come, then turns the totals into the exit status. A script that cannot be read does not stop the
// others.
int RunCheck(const Arguments& args) {
    Options options;
    bool help = false;
    const std::string wrong = Parse(args, options, help);
    // Help is looked at before the message, which Parse leaves empty in that case.
    if (help) {
        return WriteStandardOutput(Help());
    }
    if (!wrong.empty()) {
        return WrongCall("check", wrong);
    }
    // Declared before the writer so that it is destroyed after it: the writer was made with a
    // reference to this output.
    auto output = std::make_unique<Output>();
    const std::unique_ptr<FindingWriter> writer = options.format->make(*output);
    std::uint64_t errors = 0;
    std::uint64_t warnings = 0;
    std::size_t files = 0;
    bool unreadable = false;
    for (const std::size_t index : options.scripts) {
        const Path& script = args.paths[index];
        // Called before the script is opened, so an unreadable one has its BeginFile too; both
        // ways out of the loop body match it with an EndFile.
        writer->BeginFile(args.texts[index]);
        const Input input(script);
        CheckSummary summary;
        bool read = input.Stream() != nullptr;
        // errno is saved at once, since later calls may change it. The value matters only when
        // read is false.
        int error = errno;
        std::optional<ScriptInput> decoded;
        bool oddBytes = false;  // bytes that are not UTF-8, or NUL bytes
        if (read) {
            // The decoder reads from the stream of input, which is declared earlier and so
            // outlives it.
            decoded.emplace(input.Stream(), options.encoding);
            read = decoded->Stream() != nullptr;
            error = errno;
        }
        if (read) {
            // Cleared so that a failed check does not report an error left from before; if the
            // check then fails without setting errno, EIO stands in.
            errno = 0;
            read = CScriptCheck().Check(
                decoded->Stream(), options.rules,
                [&](const CheckFinding& f) {
                    const std::string_view rule = f.rule;
                    // Noted before the disabled rules are filtered out, so the encoding hint below
                    // still appears when these two rules are turned off.
                    oddBytes = oddBytes || rule == "invalid-utf8" || rule == "nul-byte";
                    // A disabled finding is neither written nor counted, so it cannot change the
                    // exit status.
                    if (options.disabled.count(f.rule) != 0) {
                        return;
                    }
                    ++(f.level == CheckLevel::Error ? errors : warnings);
                    writer->Finding(f);
                },
                &summary);
            error = errno != 0 ? errno : EIO;
        }
        // Such bytes most often mean a script in another encoding: name the likely one.
        const std::string guess = read && oddBytes && decoded->Encoding().empty()
                                      ? GuessEncoding(decoded->Sample())
                                      : std::string();
        if (!guess.empty()) {
            // Flushed first so that, where both streams share a terminal, the hint comes after the
            // findings written so far.
            output->Flush();
            std::fprintf(stderr,
                         "quendle: '%s': bytes that are not UTF-8: the script looks like %s; "
                         "try --from-encoding=%s\n",
                         input.Label().c_str(), guess.c_str(), EncodingOption(guess).c_str());
        }
        if (!read) {
            const std::string message =
                "cannot read '" + input.Label() + "': " + std::strerror(error);
            // Findings made before the error stay in the output, and the writer gets the message
            // as well, so the report itself shows that this script was not read to its end.
            writer->EndFile(summary, &message);
            Fail("cannot read", input.Label(), error);
            unreadable = true;
            continue;
        }
        writer->EndFile(summary, nullptr);
        ++files;
    }
    writer->End();
    // Findings that could not be written give status 2 and no summary, since totals would suggest
    // a complete report.
    if (FinishStandardOutput(output.get()) != kExitOk) {
        return kExitUsage;
    }
    std::fprintf(stderr, "%llu error%s, %llu warning%s in %zu file%s\n",
                 static_cast<unsigned long long>(errors), errors == 1 ? "" : "s",
                 static_cast<unsigned long long>(warnings), warnings == 1 ? "" : "s", files,
                 files == 1 ? "" : "s");
    // An unreadable script outweighs the findings: the status is 2 even when other scripts had
    // errors.
    if (unreadable) {
        return kExitUsage;
    }
    // The condition is everything before the question mark: one error is enough, and a warning
    // only with --strict.
    return errors != 0 || (options.strict && warnings != 0) ? kExitFailure : kExitOk;
}

}  // namespace Quendle::tool
