// SPDX-License-Identifier: MIT
#pragma once
// The parts of a clock check report that a stream's and a capture's documents share.

#include <quendle/CPCRAnalyser.h>

#include <string>
#include <vector>

namespace Quendle::detail {

/// Appends `"pids": [...]`, the figures of every PID of a finished analyser with its events
/// from `event` on (moved past them), and with "arrival" when arrival was judged, naming
/// `arrivalClock` as the clock its figures are relative to.
void AppendClockPids(std::string& out, const CPCRAnalyser& analyser, const char* arrivalClock,
                     std::vector<PCREvent>::const_iterator& event,
                     std::vector<PCREvent>::const_iterator end);

/// @return whether any PID's figures hold an error for a verdict.
[[nodiscard]] bool ClockFailed(const CPCRAnalyser& analyser);

}  // namespace Quendle::detail
