// SPDX-License-Identifier: MIT
#pragma once

#include <quendle/CPCRAnalyser.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

#include "Host.h"

namespace Quendle::tool {

/// The limit of the clock check's event lines: the first N of each kind for each PID (and
/// for the stream's own events), of each flow of a capture, as `--max-events` keeps them in
/// JSON; then, once the stream is read, one line for each PID and kind that had more.
class EventLines {
public:
    /// @param perPidAndKind 0: every line.
    explicit EventLines(std::uint64_t perPidAndKind) : m_limit(perPidAndKind) {}

    /// @return whether the event's line is to be written.
    bool Take(const PCREvent& event, std::size_t flow = 0);

    /// Writes a line for each PID and kind whose lines were left out: how many, and what for
    /// the first. `flowName` names a capture's flow, or is null for a stream.
    template <class FlowName>
    void WriteLeftOut(Output& out, FlowName&& flowName) const {
        for (const auto& [key, count] : m_counts) {
            if (m_limit == 0 || count <= m_limit) {
                continue;
            }
            const auto flow = static_cast<std::size_t>(key >> 24);
            const auto pid = static_cast<std::uint16_t>((key >> 8) & 0xFFFFU);
            const auto kind = static_cast<PCREventKind>(key & 0xFFU);
            WriteLine(out, flowName(flow), pid, kind, count - m_limit);
        }
    }

private:
    void WriteLine(Output& out, const std::string& flow, std::uint16_t pid, PCREventKind kind,
                   std::uint64_t more) const;

    std::uint64_t m_limit;
    // (flow << 24 | pid << 8 | kind) -> the events found; ordered, so that the lines come by
    // flow, PID and kind.
    std::map<std::uint64_t, std::uint64_t> m_counts;
};

}  // namespace Quendle::tool
