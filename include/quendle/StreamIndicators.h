// SPDX-License-Identifier: MIT
#pragma once

// The indicators of the whole stream check, each in one row: its number and name in ETSI
// TR 101 290, its priority, what it finds, and the limit it judges against with the option
// that sets it. The table's columns, the JSON keys, the help, the manual, the bindings and
// the README's table are made from this catalogue or held to it by tests.

#include <array>
#include <cstddef>
#include <cstdint>
#include <utility>

namespace Quendle {

/// The indicators, in the order of their numbers.
enum class StreamIndicator : std::uint8_t {
    // The values run from 0 without gaps and serve as array indexes, and the C interface numbers
    // its indicators by the same places, 0 for 1.1 up to 18 for 3.8. Inserting or moving an
    // enumerator therefore renumbers those after it for C callers too.
    TsSyncLoss,        ///< 1.1
    SyncByte,          ///< 1.2
    Pat,               ///< 1.3
    ContinuityCount,   ///< 1.4
    Pmt,               ///< 1.5
    Pid,               ///< 1.6
    Transport,         ///< 2.1
    Crc,               ///< 2.2
    PcrRepetition,     ///< 2.3a
    // 2.3 takes two places, and the numbers jump from 3.1 to 3.4, so a place cannot be worked out
    // from the document's number: 2.4 stands at 10 and 3.4 at 14.
    PcrDiscontinuity,  ///< 2.3b
    PcrAccuracy,       ///< 2.4
    Pts,               ///< 2.5
    Cat,               ///< 2.6
    Nit,               ///< 3.1
    UnreferencedPid,   ///< 3.4
    Sdt,               ///< 3.5
    Eit,               ///< 3.6
    Rst,               ///< 3.7
    Tdt,               ///< 3.8
};

// Counted from the last enumerator: Tdt is 18, which gives 19. An indicator added after Tdt must
// take its place here, or the catalogue ends one row short and Indicator() reads past it.
inline constexpr std::size_t kStreamIndicatorCount =
    static_cast<std::size_t>(StreamIndicator::Tdt) + 1;

/// One indicator's row.
struct StreamIndicatorInfo {
    const char* number;  ///< "1.3", "2.3a"
    const char* name;    ///< "PAT_error", as the document names it
    int priority;        ///< 1, 2 or 3
    // Kept apart from the priority so that a reader need not infer one from the other, though in
    // the rows below it is true exactly for those of priority 3.
    bool dvbOnly;        ///< judged only for DVB deliveries (--dvb); else information
    const char* finds;   ///< what is counted as an error, in one sentence
    // Means nothing without `unit`: 500 is half a second in the PAT row but half a microsecond in
    // the PCR accuracy row. A 0 marks a rule without a limit here, not a limit of zero.
    double limit;        ///< the default limit in `unit`; 0 where there is none
    // Empty exactly in the rows whose limit is 0, and never null there, unlike `option`.
    const char* unit;    ///< "ms", "ns" or ""
    // Written without the leading dashes. Test it for null before using it as a string, since only
    // three rows have one.
    const char* option;  ///< the long option that sets the limit, or null when fixed
};

/// One indicator's row; the switch makes every id's row its own, in any order.
constexpr StreamIndicatorInfo StreamIndicatorRow(StreamIndicator id) noexcept {
    // There is no default case, so a compiler that warns about unhandled enumerators can point out
    // an indicator without a row.
    switch (id) {
        case StreamIndicator::TsSyncLoss:
            // The values are matched to the members by position. The compiler would accept two
            // swapped strings, such as number and name, so the order of the struct has to be kept
            // by hand.
            return {"1.1",
                    "TS_sync_loss",
                    1,
                    false,
                    "two or more wrong sync bytes in a row; sync is found again after five",
                    0,
                    "",
                    nullptr};
        case StreamIndicator::SyncByte:
            return {
                "1.2",  "Sync_byte_error", 1, false, "a sync byte other than 0x47, in sync", 0, "",
                nullptr};
        case StreamIndicator::Pat:
            return {"1.3",
                    "PAT_error",
                    1,
                    false,
                    "no PAT section (table_id 0x00 on PID 0) within the limit, another table_id "
                    "on PID 0, or PID 0 scrambled",
                    500,
                    "ms",
                    nullptr};
        case StreamIndicator::ContinuityCount:
            // One repeat of a packet is allowed: by this rule a counter running 5, 5, 6 is in
            // order, while a third 5 is an error.
            return {"1.4",
                    "Continuity_count_error",
                    1,
                    false,
                    "a continuity_counter out of order: a lost packet, or one more than twice",
                    0,
                    "",
                    nullptr};
        case StreamIndicator::Pmt:
            return {"1.5",
                    "PMT_error",
                    1,
                    false,
                    "no PMT section (table_id 0x02) of a program of the PAT within the limit, or "
                    "a PMT PID scrambled",
                    500,
                    "ms",
                    nullptr};
        case StreamIndicator::Pid:
            return {"1.6",
                    "PID_error",
                    1,
                    false,
                    "a PID that a PMT names without a packet for longer than the limit",
                    5000,
                    "ms",
                    "max-pid-gap"};
        case StreamIndicator::Transport:
            return {"2.1",
                    "Transport_error",
                    2,
                    false,
                    "a packet with transport_error_indicator set",
                    0,
                    "",
                    nullptr};
        case StreamIndicator::Crc:
            return {"2.2",
                    "CRC_error",
                    2,
                    false,
                    "a CRC_32 that does not check, in a PAT, CAT, PMT, NIT, SDT, BAT, EIT or TOT "
                    "section",
                    0,
                    "",
                    nullptr};
        case StreamIndicator::PcrRepetition:
            // The option belongs to this row alone. The next row, 2.3b, has the same default of
            // 100 ms but a null option, so its limit is described as fixed.
            return {"2.3a",
                    "PCR_repetition_error",
                    2,
                    false,
                    "an interval between two PCRs of a PID above the limit",
                    100,
                    "ms",
                    "max-interval"};
        case StreamIndicator::PcrDiscontinuity:
            return {"2.3b",
                    "PCR_discontinuity_indicator_error",
                    2,
                    false,
                    "an interval between two PCRs below 0 or above the limit without a "
                    "discontinuity_indicator",
                    100,
                    "ms",
                    nullptr};
        case StreamIndicator::PcrAccuracy:
            // The only limit in nanoseconds: 500 ns is 0.0005 ms, or 13.5 ticks of the 27 MHz
            // clock. Code that compares or prints limits has to go by the unit rather than assume
            // milliseconds.
            return {"2.4",
                    "PCR_accuracy_error",
                    2,
                    false,
                    "a PCR farther than the limit from the fitted clock, where the bitrate is "
                    "constant",
                    500,
                    "ns",
                    nullptr};
        case StreamIndicator::Pts:
            return {"2.5",
                    "PTS_error",
                    2,
                    false,
                    "an interval between two PTSs of an elementary stream above the limit",
                    700,
                    "ms",
                    "max-pts-interval"};
        case StreamIndicator::Cat:
            // No limit, because the rule depends on order and not on time: what matters is whether
            // a CAT section came before the scrambled packet.
            return {"2.6",
                    "CAT_error",
                    2,
                    false,
                    "a scrambled packet of a PID before any CAT section (table_id 0x01), or "
                    "another table_id on PID 1",
                    0,
                    "",
                    nullptr};
        case StreamIndicator::Nit:
            // The row has room for one limit, the longest wait of 10 s. The shortest spacing of 25
            // ms stands only in the text, so a change to it has to be made there as well.
            return {"3.1",
                    "NIT_error",
                    3,
                    true,
                    "no NIT_actual (0x40) on PID 0x10 within the limit, another table on it, or "
                    "the same section again within 25 ms",
                    10000,
                    "ms",
                    nullptr};
        case StreamIndicator::UnreferencedPid:
            return {"3.4",
                    "Unreferenced_PID",
                    3,
                    true,
                    "a PID that no PMT or CAT names within the limit of its first packet (PSI/SI "
                    "and null packets aside)",
                    500,
                    "ms",
                    nullptr};
        case StreamIndicator::Sdt:
            return {"3.5",
                    "SDT_error",
                    3,
                    true,
                    "no SDT_actual (0x42) on PID 0x11 within the limit, another table on it, or "
                    "the same section again within 25 ms",
                    2000,
                    "ms",
                    nullptr};
        case StreamIndicator::Eit:
            // Both sections are named because one alone does not satisfy the rule: section 0
            // arriving in time does not make up for a missing section 1.
            return {"3.6",
                    "EIT_error",
                    3,
                    true,
                    "no EIT present/following actual (0x4E) sections 0 and 1 on PID 0x12 within "
                    "the limit, or another table on it",
                    2000,
                    "ms",
                    nullptr};
        case StreamIndicator::Rst:
            // The limit is 0 although the text names 25 ms: that is a least spacing between
            // repeats, and there is no longest wait for this table.
            return {"3.7",
                    "RST_error",
                    3,
                    true,
                    "another table than the RST (0x71) on PID 0x13, or the same section again "
                    "within 25 ms",
                    0,
                    "",
                    nullptr};
        case StreamIndicator::Tdt:
            return {"3.8",
                    "TDT_error",
                    3,
                    true,
                    "no TDT (0x70) on PID 0x14 within the limit, another table on it, or the "
                    "same section again within 25 ms",
                    30000,
                    "ms",
                    nullptr};
    }
    // Reached only by a value without a case, such as a cast 19. The row is then all zeros, with
    // priority 0 and null strings, so its text must not be printed. An enumerator left out of the
    // switch would put such a row into the catalogue.
    return {};
}

namespace detail {
// Index is deduced from the sequence argument as 0 to 18, which lets the array be filled at
// compile time without a loop.
template <std::size_t... Index>
constexpr std::array<StreamIndicatorInfo, kStreamIndicatorCount> MakeIndicatorCatalogue(
    std::index_sequence<Index...>) noexcept {
    // Expands to one call for each index in rising order, so row i belongs to the enumerator of
    // value i however the cases above are arranged. More indexes than the array holds would not
    // compile; fewer would leave empty rows at the end.
    return {StreamIndicatorRow(static_cast<StreamIndicator>(Index))...};
}
}  // namespace detail

/// The catalogue, indexed by StreamIndicator.
inline constexpr std::array<StreamIndicatorInfo, kStreamIndicatorCount> kStreamIndicators =
    detail::MakeIndicatorCatalogue(std::make_index_sequence<kStreamIndicatorCount>{});

/// @return the row of `id`.
[[nodiscard]] constexpr const StreamIndicatorInfo& Indicator(StreamIndicator id) noexcept {
    // The index is not checked, so an id cast from an integer must first be tested against
    // kStreamIndicatorCount. The reference is to the constant catalogue and stays valid for the
    // whole run.
    return kStreamIndicators[static_cast<std::size_t>(id)];
}

}  // namespace Quendle
