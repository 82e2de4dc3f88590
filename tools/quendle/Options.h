// SPDX-License-Identifier: MIT
#pragma once

// Command-line options in the forms of GNU getopt_long: "--name=value" and "--name value",
// an unambiguous prefix of a long name, "-x value", "-xvalue" and "-xy" for short ones,
// options and operands in any order, "--" ending the options and "-" an operand.

#include <cstddef>
#include <string>
#include <vector>

namespace Quendle::tool {

struct OptionEntry {
    const char* longName;  ///< without the dashes
    char shortName;        ///< 0 for none
    bool takesValue;
    int id;
};

struct ParsedOption {
    int id;
    std::string name;  ///< as given, for messages: "--format" or "-f"
    std::string value;
};

struct ParsedArguments {
    std::vector<ParsedOption> options;  ///< in the order given
    std::vector<std::size_t> operands;  ///< indices into the arguments
    std::string error;                  ///< empty when the call was well-formed
};

/// Parses `arguments` (UTF-8, the subcommand's own, without the program and subcommand).
[[nodiscard]] ParsedArguments ParseOptions(const std::vector<std::string>& arguments,
                                           const std::vector<OptionEntry>& entries);

/// Reads a whole option value as a decimal number (as in the C locale): finite, at least
/// `least`, and 0 or a normal number (a subnormal one overflows to infinity when inverted).
[[nodiscard]] bool ParseNumber(const std::string& text, double& value, double least = 0.0);

/// As ParseNumber, and the value must be above 0.
[[nodiscard]] bool ParsePositive(const std::string& text, double& value);

/// Prints "quendle: MESSAGE" and "Try 'quendle COMMAND --help'." on standard error.
/// @return the exit status of a wrong call.
int WrongCall(const std::string& command, const std::string& message);

}  // namespace Quendle::tool
