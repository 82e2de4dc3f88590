// SPDX-License-Identifier: MIT
#pragma once

// Every rule of the script check in one place: its id, level and summary, and for a quality
// rule the limit it judges against, the option that sets it and each profile's value. The
// help, the option parsing, the profiles, the bindings and the README's table are made
// from this catalogue or held to it by tests.

#include <quendle/CScriptCheck.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <utility>

namespace Quendle::detail {

// Builds, at compile time, the tables that give a rule's text, level and quality limit. RuleRow
// keeps the data of each rule in a switch; MakeRuleCatalogue and MakeRuleLimits expand it over the
// index range into two parallel arrays, and MakeRuleIds derives the id texts from the first. An
// enumerator's numeric value is its index in these arrays, so the enumerators must stay contiguous
// from 0, and their order is the order in which CScriptCheck::Rules lists the rules.
enum class RuleId : std::uint8_t {
    BeforeFirstTime,
    LastCueDropped,
    NoCue,
    EmptyText,
    EndBeforeStart,
    StartBeforePrevious,
    Overlap,
    TimeNotNumber,
    WaitNotNumber,
    MissingBracket,
    MarkerTrailing,
    TimeOutOfRange,
    TextTruncated,
    NulByte,
    CrLineDropped,
    InvalidUtf8,
    MarkerCase,
    TimeTimecode,
    WaitUnit,
    LineTooLong,
    TooManyLines,
    ReadingSpeed,
    TooShort,
    TooLong,
    GapTooSmall,
};
// Taken from the last enumerator: GapTooSmall is 24, which makes 25 rules. An enumerator added
// after it must take its place here, or its index would lie past the end of the arrays.
inline constexpr std::size_t kRuleCount = static_cast<std::size_t>(RuleId::GapTooSmall) + 1;

// One rule's row: what Rules() lists, and for a quality rule its limit (an empty one, of
// size 0, for a structural rule).
struct RuleRowData {
    CheckRuleInfo info;
    // The null member pointer is what marks a rule without a limit: CScriptCheck::Limit returns
    // null for it and CheckRules::Profile skips it.
    CheckRuleLimit limit{0, nullptr, nullptr, 0, 0};
};

// The switch makes every id's row its own, in any order.
constexpr RuleRowData RuleRow(RuleId id) noexcept {
    constexpr CheckLevel kError = CheckLevel::Error;
    constexpr CheckLevel kWarning = CheckLevel::Warning;
    // Without a default case, a compiler that warns about unhandled enumerators can point at a
    // rule that has no row.
    switch (id) {
        case RuleId::BeforeFirstTime:
            return {{"before-first-time",
                     "a line before the first \"[TIME \" line, which the conversion drops",
                     kWarning, false}};
        case RuleId::LastCueDropped:
            return {{"last-cue-dropped",
                     "the cue of the last \"[TIME \" line has text or lines, and is never written",
                     kError, false}};
        case RuleId::NoCue:
            return {{"no-cue", "a script from which the conversion writes no cue at all", kError,
                     false}};
        case RuleId::EmptyText:
            return {{"empty-text", "a cue written with no text: its SRT block holds an empty line",
                     kError, false}};
        // Equal times count too: a cue from 1000 to 1000 ms is reported.
        case RuleId::EndBeforeStart:
            return {{"end-before-start", "a cue whose end is not after its start", kError, false}};
        case RuleId::StartBeforePrevious:
            return {{"start-before-previous", "a cue that starts before the cue before it",
                     kWarning, false}};
        case RuleId::Overlap:
            // Reported on the earlier cue of the two; one that ends exactly when the next starts
            // does not overlap.
            return {{"overlap", "a cue that ends after the next cue starts", kWarning, false}};
        case RuleId::TimeNotNumber:
            return {{"time-not-number", "no number after \"[TIME\": the start is taken as 0",
                     kError, false}};
        case RuleId::WaitNotNumber:
            return {{"wait-not-number", "no number after \"[WAIT\": the wait is taken as 0", kError,
                     false}};
        case RuleId::MissingBracket:
            return {{"missing-bracket",
                     "a \"[TIME \" line without \"]\": its caption text is empty", kError, false}};
        // Used only when the more specific time-timecode or wait-unit does not apply, so one
        // marker gets one of them.
        case RuleId::MarkerTrailing:
            return {{"marker-trailing",
                     "characters between the number and \"]\" or \"sec]\", which the conversion "
                     "ignores",
                     kWarning, false}};
        case RuleId::TimeOutOfRange:
            return {{"time-out-of-range",
                     "a time that is negative, not a number, or from 2^31 ms on", kError, false}};
        // Reported once for a written cue, with the dropped bytes of all its lines added up.
        case RuleId::TextTruncated:
            return {{"text-truncated", "caption text beyond the 1023-byte limit, which is dropped",
                     kError, false}};
        case RuleId::NulByte:
            return {{"nul-byte", "a NUL byte in a line: the rest of the line is dropped", kError,
                     false}};
        case RuleId::CrLineDropped:
            return {{"cr-line-dropped", "a line that begins with CR and holds more: it is ignored",
                     kWarning, false}};
        case RuleId::InvalidUtf8:
            return {{"invalid-utf8", "bytes that are not UTF-8 in caption text", kError, false}};
        case RuleId::MarkerCase:
            return {{"marker-case", "a marker in another case or spacing, read as caption text",
                     kError, false}};
        // For "[TIME 00:01:02,500]" the number ends at the first colon, so the start becomes 0 ms.
        case RuleId::TimeTimecode:
            return {{"time-timecode",
                     "a timecode after \"[TIME \" (hh:mm:ss,mmm), read as milliseconds up to its "
                     "first colon",
                     kError, false}};
        // Also covers a number with no unit at all. With "ms", 500 is read as 500 seconds where
        // 0.5 was meant.
        case RuleId::WaitUnit:
            return {{"wait-unit",
                     "a \"[WAIT \" number with a unit other than \"sec\", read as seconds all "
                     "the same",
                     kWarning, false}};
        // The member pointer lets CheckRules::Profile set the option's field without naming it.
        // The check reports only widths above the limit, so 42 passes and 43 does not, and a limit
        // of 0 turns the rule off.
        case RuleId::LineTooLong:
            return {{"line-too-long", "a caption line wider than --max-line-width", kWarning, true},
                    {sizeof(CheckRuleLimit), &CheckRules::maxLineWidth, "max-line-width", 42, 13}};
        case RuleId::TooManyLines:
            return {{"too-many-lines", "a cue with more caption lines than --max-lines", kWarning,
                     true},
                    {sizeof(CheckRuleLimit), &CheckRules::maxLines, "max-lines", 2, 2}};
        // The widths of all the cue's lines are summed and divided by its seconds: 50 wide over
        // 2000 ms is 25, above 20.
        case RuleId::ReadingSpeed:
            return {
                {"reading-speed", "a cue's text wider per second than --max-cps", kWarning, true},
                {sizeof(CheckRuleLimit), &CheckRules::maxCharsPerSecond, "max-cps", 20, 4}};
        case RuleId::TooShort:
            return {{"too-short", "a cue shorter than --min-duration", kWarning, true},
                    {sizeof(CheckRuleLimit), &CheckRules::minDurationMs, "min-duration", 833, 500}};
        case RuleId::TooLong:
            return {
                {"too-long", "a cue longer than --max-duration", kWarning, true},
                {sizeof(CheckRuleLimit), &CheckRules::maxDurationMs, "max-duration", 7000, 7000}};
        // The quotient must be floating point: 2000.0 / 24 is about 83.33, so a gap of 83 ms is
        // reported and 84 passes, while integer division would give 83 and let both pass.
        case RuleId::GapTooSmall:
            // Two frames at 24 frames a second.
            return {
                {"gap-too-small", "a gap between cues above 0 and below --min-gap", kWarning, true},
                {sizeof(CheckRuleLimit), &CheckRules::minGapMs, "min-gap", 2000.0 / 24,
                 2000.0 / 24}};
    }
    return {};
}

// The pack expands to RuleRow(0).info, RuleRow(1).info and so on, so positions follow the
// enumerators whatever the order of the cases.
template <std::size_t... Index>
constexpr std::array<CheckRuleInfo, kRuleCount> MakeRuleCatalogue(
    std::index_sequence<Index...>) noexcept {
    return {RuleRow(static_cast<RuleId>(Index)).info...};
}

template <std::size_t... Index>
constexpr std::array<CheckRuleLimit, kRuleCount> MakeRuleLimits(
    std::index_sequence<Index...>) noexcept {
    return {RuleRow(static_cast<RuleId>(Index)).limit...};
}

/// The catalogue, indexed by RuleId: structural rules first, then the quality rules.
inline constexpr std::array<CheckRuleInfo, kRuleCount> kRuleCatalogue =
    MakeRuleCatalogue(std::make_index_sequence<kRuleCount>{});

/// The quality rules' limits, by RuleId; size 0 for a structural rule.
inline constexpr std::array<CheckRuleLimit, kRuleCount> kRuleLimits =
    MakeRuleLimits(std::make_index_sequence<kRuleCount>{});

// The index is not checked, so the id must be one of the enumerators. The reference is to a
// constant with static storage and stays valid throughout the program.
[[nodiscard]] constexpr const CheckRuleInfo& Rule(RuleId id) noexcept {
    return kRuleCatalogue[static_cast<std::size_t>(id)];
}

// Reads kRuleCatalogue in a constant expression, so it has to come after that array's definition.
template <std::size_t... Index>
constexpr std::array<std::string_view, kRuleCount> MakeRuleIds(
    std::index_sequence<Index...>) noexcept {
    return {std::string_view(kRuleCatalogue[Index].id)...};
}

/// The rules' ids, by RuleId, with their lengths counted once, when compiling.
inline constexpr std::array<std::string_view, kRuleCount> kRuleIds =
    MakeRuleIds(std::make_index_sequence<kRuleCount>{});

[[nodiscard]] constexpr std::string_view RuleIdText(RuleId id) noexcept {
    return kRuleIds[static_cast<std::size_t>(id)];
}

}  // namespace Quendle::detail
