// SPDX-License-Identifier: MIT
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <quendle/CPCRAnalyser.h>
#include <quendle/quendle_export.h>

namespace Quendle {

/// @return the clock check of a finished analyser as one JSON document: the stream's
///         figures and own events, then per PID its figures and the events kept (see
///         CPCRAnalyser::KeepEvents), with "file" first when a name is given. Figures with
///         nothing to be computed from are null; names that are not UTF-8 keep their other
///         characters, with U+FFFD for the bytes that are not. The layout is the one the
///         README documents for `quendle pcr --check --json`.
[[nodiscard]] QUENDLE_EXPORT std::string ClockCheckJson(const CPCRAnalyser& analyser,
                                                        std::optional<std::string_view> file);

/// @return whether the report holds anything that counts as an error for a verdict:
///         intervals, accuracy, continuity, transport errors, loss of sync or wrong sync
///         bytes.
[[nodiscard]] QUENDLE_EXPORT bool ClockCheckFailed(const CPCRAnalyser& analyser);

}  // namespace Quendle
