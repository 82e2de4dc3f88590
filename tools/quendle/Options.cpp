// SPDX-License-Identifier: MIT
#include "Options.h"

#include <cstdio>
#include <string_view>

#include "Host.h"

namespace Quendle::tool {

namespace {

// The spec a long name (or an unambiguous prefix of one) names; null with `error` set.
const OptionSpec* FindLong(std::string_view name, const std::vector<OptionSpec>& specs,
                           std::string& error) {
    const OptionSpec* found = nullptr;
    bool ambiguous = false;
    for (const OptionSpec& spec : specs) {
        const std::string_view candidate = spec.longName;
        if (candidate == name) {
            return &spec;
        }
        if (candidate.substr(0, name.size()) == name) {
            ambiguous = found != nullptr;
            found = found == nullptr ? &spec : found;
        }
    }
    if (found == nullptr) {
        error = "unrecognized option '--" + std::string(name) + "'";
    } else if (ambiguous) {
        error = "option '--" + std::string(name) + "' is ambiguous";
        found = nullptr;
    }
    return found;
}

}  // namespace

ParsedArguments ParseOptions(const std::vector<std::string>& arguments,
                             const std::vector<OptionSpec>& specs) {
    ParsedArguments parsed;
    bool optionsEnded = false;
    for (std::size_t i = 0; i < arguments.size() && parsed.error.empty(); ++i) {
        const std::string& arg = arguments[i];
        if (optionsEnded || arg.size() < 2 || arg[0] != '-') {
            parsed.operands.push_back(i);
        } else if (arg == "--") {
            optionsEnded = true;
        } else if (arg[1] == '-') {
            const std::size_t equals = arg.find('=');
            const std::string_view name = std::string_view(arg).substr(
                2, equals == std::string::npos ? std::string::npos : equals - 2);
            const OptionSpec* spec = FindLong(name, specs, parsed.error);
            if (spec == nullptr) {
                break;
            }
            ParsedOption option{spec->id, std::string("--") + spec->longName, {}};
            if (equals != std::string::npos) {
                if (!spec->takesValue) {
                    parsed.error = "option '" + option.name + "' doesn't allow an argument";
                    break;
                }
                option.value = arg.substr(equals + 1);
            } else if (spec->takesValue) {
                if (i + 1 == arguments.size()) {
                    parsed.error = "option '" + option.name + "' requires an argument";
                    break;
                }
                option.value = arguments[++i];
            }
            parsed.options.push_back(std::move(option));
        } else {
            for (std::size_t at = 1; at < arg.size(); ++at) {
                const OptionSpec* spec = nullptr;
                for (const OptionSpec& candidate : specs) {
                    if (candidate.shortName != 0 && candidate.shortName == arg[at]) {
                        spec = &candidate;
                    }
                }
                if (spec == nullptr) {
                    parsed.error = std::string("invalid option -- '") + arg[at] + "'";
                    break;
                }
                ParsedOption option{spec->id, std::string("-") + arg[at], {}};
                if (spec->takesValue) {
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

int WrongCall(const std::string& command, const std::string& message) {
    std::fprintf(stderr, "quendle: %s\nTry 'quendle%s%s --help'.\n", message.c_str(),
                 command.empty() ? "" : " ", command.c_str());
    return kExitUsage;
}

}  // namespace Quendle::tool
