// SPDX-License-Identifier: MIT
#include "Options.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <string_view>

#include "Host.h"

namespace Quendle::tool {

namespace {

// The entry a long name (or an unambiguous prefix of one) names; null with `error` set.
const OptionEntry* FindLong(std::string_view name, const std::vector<OptionEntry>& entries,
                            std::string& error) {
    const OptionEntry* found = nullptr;
    std::string candidates;
    std::size_t count = 0;
    // An exact match ends the search at once, so a name that also begins a longer one is not
    // ambiguous. Otherwise the prefix matches are gathered: in the table of the pcr command, 'he'
    // matches both header and help and is refused.
    for (const OptionEntry& entry : entries) {
        const std::string_view candidate = entry.longName;
        if (candidate == name) {
            return &entry;
        }
        if (candidate.substr(0, name.size()) == name) {
            found = found == nullptr ? &entry : found;
            candidates += " '--" + std::string(candidate) + "'";
            ++count;
        }
    }
    if (found == nullptr) {
        error = "unrecognized option '--" + std::string(name) + "'";
    } else if (count > 1) {
        // As GNU getopt_long lists them.
        error = "option '--" + std::string(name) + "' is ambiguous; possibilities:" + candidates;
        found = nullptr;
    }
    return found;
}

}  // namespace

// Stops at the first error and leaves the options and operands found so far in the result, so a
// caller has to look at `error` before using them.
ParsedArguments ParseOptions(const std::vector<std::string>& arguments,
                             const std::vector<OptionEntry>& entries) {
    ParsedArguments parsed;
    bool optionsEnded = false;
    for (std::size_t i = 0; i < arguments.size() && parsed.error.empty(); ++i) {
        const std::string& arg = arguments[i];
        // An empty argument and a lone '-' are shorter than two characters and so count as
        // operands, as does whatever follows '--'.
        if (optionsEnded || arg.size() < 2 || arg[0] != '-') {
            parsed.operands.push_back(i);
        } else if (arg == "--") {
            optionsEnded = true;
        } else if (arg[1] == '-') {
            // Only the first '=' splits, so '--flow=a=b' has the value 'a=b'. In '--json=x' the
            // '=' is at index 6, and substr(2, 4) gives 'json'.
            const std::size_t equals = arg.find('=');
            const std::string_view name = std::string_view(arg).substr(
                2, equals == std::string::npos ? std::string::npos : equals - 2);
            const OptionEntry* entry = FindLong(name, entries, parsed.error);
            if (entry == nullptr) {
                break;
            }
            ParsedOption option{entry->id, std::string("--") + entry->longName, {}};
            if (equals != std::string::npos) {
                if (!entry->takesValue) {
                    parsed.error = "option '" + option.name + "' doesn't allow an argument";
                    break;
                }
                option.value = arg.substr(equals + 1);
            } else if (entry->takesValue) {
                if (i + 1 == arguments.size()) {
                    parsed.error = "option '" + option.name + "' requires an argument";
                    break;
                }
                // The next argument becomes the value whatever it looks like: '--flow --json'
                // gives flow the value '--json'. The increment keeps the outer loop from reading
                // it again.
                option.value = arguments[++i];
            }
            parsed.options.push_back(std::move(option));
        } else {
            for (std::size_t at = 1; at < arg.size(); ++at) {
                const OptionEntry* entry = nullptr;
                for (const OptionEntry& candidate : entries) {
                    if (candidate.shortName != 0 && candidate.shortName == arg[at]) {
                        entry = &candidate;
                    }
                }
                if (entry == nullptr) {
                    parsed.error = std::string("invalid option -- '") + arg[at] + "'";
                    break;
                }
                ParsedOption option{entry->id, std::string("-") + arg[at], {}};
                if (entry->takesValue) {
                    // An option that takes a value ends its group: in '-qx12', with x taking one,
                    // q stands alone and x gets '12'. An '=' is kept here, so '-x=5' gives '=5'.
                    if (at + 1 < arg.size()) {
                        option.value = arg.substr(at + 1);
                    } else if (i + 1 < arguments.size()) {
                        option.value = arguments[++i];
                    } else {
                        parsed.error =
                            std::string("option requires an argument -- '") + arg[at] + "'";
                        break;
                    }
                    parsed.options.push_back(std::move(option));
                    break;
                }
                parsed.options.push_back(std::move(option));
            }
        }
    }
    return parsed;
}

bool ParseNumber(const std::string& text, double& value, double least) {
    const char* const end = text.data() + text.size();
    // from_chars stops at the first character it cannot use and accepts no leading space or '+';
    // the comparison with `end` then refuses '40ms'. `value` may be overwritten even when the
    // result is false: '40ms' leaves 40 in it.
    const auto result = std::from_chars(text.data(), end, value);
    // A subnormal number holds too few digits to mean what was typed, and its inverse, as
    // the frame rate's is taken, is infinite.
    return result.ec == std::errc() && result.ptr == end && std::isfinite(value) &&
           value >= least && (value == 0.0 || std::isnormal(value));
}

int WrongCall(const std::string& command, const std::string& message) {
    // With an empty command the hint reads 'quendle --help', without a doubled space.
    std::fprintf(stderr, "quendle: %s\nTry 'quendle%s%s --help'.\n", message.c_str(),
                 command.empty() ? "" : " ", command.c_str());
    return kExitUsage;
}

bool ParsePositive(const std::string& text, double& value) {
    // ParseNumber lets 0 through, since `least` defaults to 0, so the comparison here has to turn
    // it away.
    return ParseNumber(text, value) && value > 0.0;
}

}  // namespace Quendle::tool
