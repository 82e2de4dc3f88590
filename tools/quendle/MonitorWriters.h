// SPDX-License-Identifier: MIT
#pragma once

// What `quendle monitor` writes of a live check: a status line per flow, JSON Lines
// records of errors and intervals, and the Prometheus text exposition page.

#include <quendle/CLiveCheck.h>
#include <quendle/CLiveSource.h>

#include <cstdint>
#include <string>
#include <vector>

namespace Quendle::tool {

struct RecordNote;

/// A source as the writers see it: its name, and its socket's status at the report.
struct MonitorSource {
    std::string name;
    LiveSourceStatus status;
    std::uint64_t dropsBefore = 0;  ///< kernelDrops at the previous report
};

/// @return "2026-12-25T17:50:10.123Z" for a time in ns since 1970.
[[nodiscard]] std::string UtcTime(std::int64_t ns);

/// @return one line (no line end) for a flow's interval: rate, delay factor, loss, RTP
///         counts, errors, and the probe's own drops of its source.
[[nodiscard]] std::string StatusLine(const LiveFlowReport& flow, const MonitorSource& source,
                                     double intervalS, bool final);

/// @return the JSON Lines record of an error (its line end included).
[[nodiscard]] std::string EventRecord(const LiveEvent& event, std::int64_t nowNs);
/// @return the record of the probe's own drops on a source.
[[nodiscard]] std::string ProbeDropRecord(const MonitorSource& source, std::uint64_t dropped,
                                          std::int64_t nowNs);
/// @return the records of an interval's report, one per flow, "interval" and "total" in
///         each ("final" marks the last).
[[nodiscard]] std::string IntervalRecords(const LiveReport& report,
                                          const std::vector<MonitorSource>& sources, bool final);

/// @return the record of a recording written (see MonitorRecorder), its line end included.
[[nodiscard]] std::string RecordingRecord(const RecordNote& note);

/// @return the metrics page of the latest report (text exposition format 0.0.4).
[[nodiscard]] std::string MetricsPage(const LiveReport& report,
                                      const std::vector<MonitorSource>& sources, double intervalS);

}  // namespace Quendle::tool
