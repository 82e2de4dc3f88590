// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include <quendle/quendle_export.h>

namespace Quendle {

/// How grave a finding is: an error is something the conversion loses or gets wrong; a
/// warning breaks a quality rule, or is something it ignores.
enum class CheckLevel : std::uint8_t { Error, Warning };

/// One finding of the script check. The strings are valid during the call that hands the
/// finding over.
struct CheckFinding {
    std::string_view rule;  ///< the rule's id, such as "empty-text"
    CheckLevel level = CheckLevel::Error;
    std::uint64_t line = 0;    ///< 1-based
    std::uint64_t column = 0;  ///< 1-based, in Unicode code points of the line
    std::uint64_t cue = 0;     ///< the number of the cue concerned, or 0
    std::string_view message;  ///< one line
    /// 1-based, in display columns as editors and compilers count them: tab stops every 8,
    /// full-width and wide characters (East_Asian_Width F and W) 2, others 1.
    std::uint64_t displayColumn = 0;
};

/// The limits of the quality rules. A limit of 0 turns its rule off; the structural rules
/// are always on. Values exactly at a limit pass.
struct CheckRules {
    double maxLineWidth = 42;       ///< line-too-long: width of one caption line
    double maxLines = 2;            ///< too-many-lines: caption lines in a cue
    double maxCharsPerSecond = 20;  ///< reading-speed: width of the text per second
    double minDurationMs = 833;     ///< too-short
    double maxDurationMs = 7000;    ///< too-long
    double minGapMs = 2000.0 / 24;  ///< gap-too-small: 2 frames at 24 frames a second
    /// Widths count full-width and wide characters (Unicode East_Asian_Width F and W) as
    /// 1 and every other character as 0.5, instead of 1 a code point.
    bool eastAsianWidths = false;

    /// The rules of a profile: "netflix" (the defaults above), "netflix-ja" (13 full-width
    /// characters a line, 4 a second, 500 to 7000 ms, East Asian widths) or "none" (no
    /// quality rule).
    /// @throws std::invalid_argument for any other name.
    QUENDLE_EXPORT static CheckRules Profile(std::string_view name);
};

/// A rule of the check, for listings: its id, its level, what it finds.
///
/// CScriptCheck::Rules() hands these out as an array, whose stride a program fixes when it
/// is compiled: this struct keeps the layout it had in 1.1.0, and whatever later versions
/// tell of a rule comes through functions of CScriptCheck (Limit()).
struct CheckRuleInfo {
    const char* id;
    const char* summary;
    CheckLevel level;
    bool quality;  ///< a quality rule, whose limit a profile sets
};

/// A quality rule's limit in CheckRules, the command-line option that sets it (without the
/// dashes) and its value in the profiles "netflix" and "netflix-ja".
///
/// The library holds these and hands them out one at a time by pointer. Later versions add
/// members at the end only; `size` is the number of bytes the library's struct has, so a
/// program compiled with later headers reads a member only when it ends within `size`.
struct CheckRuleLimit {
    std::size_t size;
    double CheckRules::*limit;
    const char* option;
    double netflix;
    double netflixJa;
};

/// What a whole check found.
struct CheckSummary {
    std::uint64_t cues = 0;  ///< cues the conversion writes
    std::uint64_t errors = 0;
    std::uint64_t warnings = 0;
};

/// Checks a timed caption script before it is converted: what the conversion will lose or
/// get wrong (structural rules, always on), and the quality rules of subtitle guidelines
/// (line length, lines per cue, reading speed, durations, gaps). It reads the script exactly
/// as CQuendle::Conv does, with the same code, in one pass with fixed memory, and hands each
/// finding over as soon as it is found.
///
/// Like CQuendle, an instance holds no state, and may serve any number of checks at once.
class QUENDLE_EXPORT CScriptCheck {
public:
    using FindingHandler = std::function<void(const CheckFinding&)>;

    CScriptCheck() noexcept = default;

    /// @return every rule, structural ones first, and their number in `count`.
    static const CheckRuleInfo* Rules(std::size_t& count) noexcept;

    /// @return the limit of the rule at `index` in Rules(), or null for a structural rule
    ///         and for an index past the last rule.
    static const CheckRuleLimit* Limit(std::size_t index) noexcept;

    /// Checks the script `fileName` (the name forms of CQuendle::Conv).
    /// @return true when the script was read to its end; false when it cannot be opened or
    ///         read (errno tells why), which is not a finding.
    /// @throws std::out_of_range when the name is empty, before anything is opened.
    bool Check(const std::filesystem::path& fileName, const CheckRules& rules,
               const FindingHandler& onFinding, CheckSummary* summary = nullptr) const;

    /// As above, with a UTF-16 name.
    bool Check(std::u16string_view fileName, const CheckRules& rules,
               const FindingHandler& onFinding, CheckSummary* summary = nullptr) const;

    /// As above; keeps calls with `std::u16string` arguments unambiguous.
    bool Check(const std::u16string& fileName, const CheckRules& rules,
               const FindingHandler& onFinding, CheckSummary* summary = nullptr) const {
        return Check(std::u16string_view(fileName), rules, onFinding, summary);
    }

    /// As above, with a NUL-terminated UTF-16 name.
    /// @throws std::invalid_argument when `fileName` is null.
    bool Check(const char16_t* fileName, const CheckRules& rules, const FindingHandler& onFinding,
               CheckSummary* summary = nullptr) const;

    /// Checks the script read from `script`, from where it stands to its end; the stream
    /// is not closed.
    /// @return as above.
    /// @throws std::invalid_argument when `script` is null.
    bool Check(std::FILE* script, const CheckRules& rules, const FindingHandler& onFinding,
               CheckSummary* summary = nullptr) const;

    /// Checks a script held in memory, as the bytes of a file would be.
    void CheckBytes(std::string_view script, const CheckRules& rules,
                    const FindingHandler& onFinding, CheckSummary* summary = nullptr) const;
};

}  // namespace Quendle
