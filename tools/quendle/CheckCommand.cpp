#include "CheckCommand.h"

#include <quendle/CScriptCheck.h>
#include <quendle/Version.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "Json.h"

namespace Quendle::tool {

namespace {

enum class Format { Gnu, Json, Sarif };

struct Options {
    CheckRules rules;
    Format format = Format::Gnu;
    bool strict = false;
    std::vector<Path> scripts;
};

void AppendCount(std::string& out, std::uint64_t value) {
    char digits[24];
    out.append(digits, std::to_chars(digits, digits + sizeof digits, value).ptr);
}

const char* LevelName(CheckLevel level) {
    return level == CheckLevel::Error ? "error" : "warning";
}

bool ParseNumber(const std::string& text, double& value) {
    const char* const end = text.data() + text.size();
    const auto result = std::from_chars(text.data(), end, value);
    return result.ec == std::errc() && result.ptr == end && std::isfinite(value) && value >= 0.0;
}

// Parses the options; prints the reason and returns false for a wrong call.
bool Parse(const std::vector<Path>& args, Options& options) {
    std::string profile = "netflix";
    struct Limit {
        const char* option;
        double value;
        bool given;
    };
    Limit limits[] = {{"--max-line-width", 0, false},
                      {"--max-lines", 0, false},
                      {"--max-cps", 0, false},
                      {"--min-duration", 0, false},
                      {"--max-duration", 0, false},
                      {"--min-gap", 0, false},
                      {"--fps", 0, false}};
    for (std::size_t i = 2; i < args.size(); ++i) {
        const std::string arg = Display(args[i]);
        const bool hasValue = i + 1 < args.size();
        if (arg == "--strict") {
            options.strict = true;
        } else if (arg == "--profile" && hasValue) {
            profile = Display(args[++i]);
        } else if (arg == "--format" && hasValue) {
            const std::string format = Display(args[++i]);
            if (format == "gnu") {
                options.format = Format::Gnu;
            } else if (format == "json") {
                options.format = Format::Json;
            } else if (format == "sarif") {
                options.format = Format::Sarif;
            } else {
                std::fprintf(stderr, "quendle: unknown format '%s' (gnu, json or sarif)\n",
                             format.c_str());
                return false;
            }
        } else if (arg == "-" || arg.empty() || arg[0] != '-') {
            options.scripts.push_back(args[i]);
        } else {
            bool known = false;
            for (Limit& limit : limits) {
                if (arg == limit.option) {
                    known = true;
                    if (!hasValue || !ParseNumber(Display(args[++i]), limit.value) ||
                        (arg == "--fps" && limit.value == 0)) {
                        std::fprintf(stderr, "quendle: %s needs a number of at least 0%s\n",
                                     limit.option, arg == "--fps" ? ", not 0" : "");
                        return false;
                    }
                    limit.given = true;
                }
            }
            if (!known) {
                std::fprintf(stderr, "quendle: unknown option or missing value: '%s'\n",
                             arg.c_str());
                return false;
            }
        }
    }
    try {
        options.rules = CheckRules::Profile(profile);
    } catch (const std::invalid_argument& e) {
        std::fprintf(stderr, "quendle: %s\n", e.what());
        return false;
    }
    double* const targets[] = {&options.rules.maxLineWidth,      &options.rules.maxLines,
                               &options.rules.maxCharsPerSecond, &options.rules.minDurationMs,
                               &options.rules.maxDurationMs,     &options.rules.minGapMs};
    for (std::size_t i = 0; i < std::size(targets); ++i) {
        if (limits[i].given) {
            *targets[i] = limits[i].value;
        }
    }
    // Two frames at the frame rate, unless the gap is given in ms.
    if (limits[6].given && !limits[5].given) {
        options.rules.minGapMs = 2000.0 / limits[6].value;
    }
    if (options.scripts.empty()) {
        std::fprintf(stderr, "quendle: check needs at least one SCRIPT\n");
        return false;
    }
    return true;
}

// Writes the findings of every script as they come, in the chosen format.
class Report {
public:
    Report(Format format, Output& out) : m_format(format), m_out(out) {}

    void Begin() {
        if (m_format == Format::Json) {
            m_out.Append("{\"files\": [");
        } else if (m_format == Format::Sarif) {
            std::size_t count = 0;
            const CheckRuleInfo* rules = CScriptCheck::Rules(count);
            std::string head =
                "{\"$schema\": \"https://json.schemastore.org/sarif-2.1.0.json\", \"version\": "
                "\"2.1.0\", \"runs\": [{\"tool\": {\"driver\": {\"name\": \"quendle\", "
                "\"version\": " +
                JsonString(Version()) + ", \"rules\": [";
            for (std::size_t i = 0; i < count; ++i) {
                head += (i == 0 ? "\n  " : ",\n  ");
                head += "{\"id\": " + JsonString(rules[i].id) +
                        ", \"shortDescription\": {\"text\": " + JsonString(rules[i].summary) +
                        "}, \"defaultConfiguration\": {\"level\": \"" + LevelName(rules[i].level) +
                        "\"}}";
            }
            head += "]}}, \"results\": [";
            m_out.Append(head);
        }
    }

    void BeginFile(const std::string& file) {
        m_file = file;
        m_fileJson = JsonString(file);
        m_firstFinding = true;
        if (m_format == Format::Json) {
            m_out.Append((m_firstFile ? "\n  {\"file\": " : ",\n  {\"file\": ") + JsonString(file) +
                         ", \"findings\": [");
        }
        m_firstFile = false;
    }

    // One finding. A GNU line, the common case, is written straight into the output; the
    // other formats are built in a buffer kept from finding to finding.
    void Finding(const CheckFinding& f) {
        switch (m_format) {
            case Format::Gnu:
                GnuLine(f);
                return;
            case Format::Json:
                JsonFinding(f);
                break;
            case Format::Sarif:
                SarifResult(f);
                break;
        }
        m_firstFinding = false;
        m_out.Append(m_text);
    }

    void EndFile(const CheckSummary& summary) {
        if (m_format == Format::Json) {
            m_out.Append("], \"cues\": " + std::to_string(summary.cues) + "}");
        }
    }

    void End() {
        if (m_format == Format::Json) {
            m_out.Append("]}\n");
        } else if (m_format == Format::Sarif) {
            m_out.Append("]}]}\n");
        }
    }

private:
    // FILE:LINE:COLUMN: LEVEL: MESSAGE [RULE]
    void GnuLine(const CheckFinding& f) {
        const std::string_view level = LevelName(f.level);
        const std::string_view rule = f.rule;
        const std::size_t most =
            m_file.size() + f.message.size() + level.size() + rule.size() + 2 * kDigits + 8;
        // A line longer than the output's buffer (a very long file name) is built aside.
        char* const begin =
            most <= Output::kCapacity ? m_out.Reserve(most) : (m_text.resize(most), m_text.data());
        char* out = Put(begin, m_file);
        *out++ = ':';
        out = std::to_chars(out, out + kDigits, f.line).ptr;
        *out++ = ':';
        out = std::to_chars(out, out + kDigits, f.column).ptr;
        out = Put(out, ": ");
        out = Put(out, level);
        out = Put(out, ": ");
        out = Put(out, f.message);
        out = Put(out, " [");
        out = Put(out, rule);
        out = Put(out, "]\n");
        if (begin == m_text.data()) {
            m_out.Append(begin, static_cast<std::size_t>(out - begin));
        } else {
            m_out.Commit(out);
        }
    }

    void JsonFinding(const CheckFinding& f) {
        std::string& out = m_text;
        out.clear();
        out += m_firstFinding ? "\n    {\"line\": " : ",\n    {\"line\": ";
        AppendCount(out, f.line);
        out += ", \"column\": ";
        AppendCount(out, f.column);
        out += ", \"level\": \"";
        out += LevelName(f.level);
        out += "\", \"rule\": ";
        AppendJsonString(out, f.rule);
        out += ", \"cue\": ";
        if (f.cue == 0) {
            out += "null";
        } else {
            AppendCount(out, f.cue);
        }
        out += ", \"message\": ";
        AppendJsonString(out, f.message);
        out += '}';
    }

    void SarifResult(const CheckFinding& f) {
        std::string& out = m_text;
        out.clear();
        out += m_firstResult ? "\n  {\"ruleId\": " : ",\n  {\"ruleId\": ";
        AppendJsonString(out, f.rule);
        out += ", \"level\": \"";
        out += LevelName(f.level);
        out += "\", \"message\": {\"text\": ";
        AppendJsonString(out, f.message);
        out += "}, \"locations\": [{\"physicalLocation\": {\"artifactLocation\": {\"uri\": ";
        out += m_fileJson;
        out += "}, \"region\": {\"startLine\": ";
        AppendCount(out, f.line);
        out += ", \"startColumn\": ";
        AppendCount(out, f.column);
        out += "}}}]}";
        m_firstResult = false;
    }

    static constexpr std::size_t kDigits = 20;  // of the largest 64-bit count

    static char* Put(char* out, std::string_view text) noexcept {
        std::memcpy(out, text.data(), text.size());
        return out + text.size();
    }

    Format m_format;
    Output& m_out;
    std::string m_file;
    std::string m_fileJson;
    std::string m_text;
    bool m_firstFile = true;
    bool m_firstFinding = true;
    bool m_firstResult = true;
};

}  // namespace

std::string CheckHelp() {
    std::size_t count = 0;
    const CheckRuleInfo* rules = CScriptCheck::Rules(count);
    const CheckRules defaults;
    const double limits[] = {defaults.maxLineWidth,      defaults.maxLines,
                             defaults.maxCharsPerSecond, defaults.minDurationMs,
                             defaults.maxDurationMs,     defaults.minGapMs};
    std::string text = "\nRules of check (level; the netflix profile's limit):\n";
    std::size_t quality = 0;
    for (std::size_t i = 0; i < count; ++i) {
        char line[256];
        char limit[32] = "";
        if (rules[i].quality && quality < std::size(limits)) {
            std::snprintf(limit, sizeof limit, "; %g", limits[quality++]);
        }
        std::snprintf(line, sizeof line, "  %-22s %s%s: %s\n", rules[i].id,
                      LevelName(rules[i].level), limit, rules[i].summary);
        text += line;
    }
    return text;
}

int CheckScripts(const std::vector<Path>& args) {
    Options options;
    if (!Parse(args, options)) {
        return kExitUsage;
    }
    auto output = std::make_unique<Output>();
    Report report(options.format, *output);
    report.Begin();
    CheckSummary total;
    std::size_t files = 0;
    bool unreadable = false;
    for (const Path& script : options.scripts) {
        const std::string label = Display(script);
        report.BeginFile(label);
        CheckSummary summary;
#if defined(_WIN32)
        const Path source = script;
#else
        const Path source = script == "-" ? Path("/dev/stdin") : script;
#endif
        errno = 0;
        const bool read = CScriptCheck().Check(
            source, options.rules, [&](const CheckFinding& f) { report.Finding(f); }, &summary);
        report.EndFile(summary);
        if (!read) {
            Fail("cannot read", script == "-" ? "standard input" : label, errno != 0 ? errno : EIO);
            unreadable = true;
            continue;
        }
        ++files;
        total.errors += summary.errors;
        total.warnings += summary.warnings;
    }
    report.End();
    if (FinishStandardOutput(output.get()) != kExitOk) {
        return kExitFailure;
    }
    std::fprintf(stderr, "%llu error%s, %llu warning%s in %zu file%s\n",
                 static_cast<unsigned long long>(total.errors), total.errors == 1 ? "" : "s",
                 static_cast<unsigned long long>(total.warnings), total.warnings == 1 ? "" : "s",
                 files, files == 1 ? "" : "s");
    if (unreadable) {
        return kExitUsage;
    }
    return total.errors != 0 || (options.strict && total.warnings != 0) ? kExitFailure : kExitOk;
}

}  // namespace Quendle::tool
