// SPDX-License-Identifier: MIT
#include "EventLines.h"

namespace Quendle::tool {

bool EventLines::Take(const PCREvent& event, std::size_t flow) {
    // The kind fills bits 0-7, the PID bits 8-23 and the flow the bits above, the layout
    // WriteLeftOut unpacks: flow 1, PID 0x100 and kind 2 give 0x1010002.
    const std::uint64_t key = std::uint64_t{flow} << 24 | std::uint64_t{event.pid} << 8 |
                              static_cast<std::uint64_t>(event.kind);
    // Counting goes on past the limit, since WriteLeftOut subtracts it: 5 events under a limit of
    // 3 leave "2 more".
    const std::uint64_t count = ++m_counts[key];
    return m_limit == 0 || count <= m_limit;
}

void EventLines::WriteLine(Output& out, const std::string& flow, std::uint16_t pid,
                           PCREventKind kind, std::uint64_t more) const {
    std::string line = flow.empty() ? std::string() : "flow " + flow + ": ";
    line += pid == PCREvent::kWholeStream ? std::string("stream") : "PID " + std::to_string(pid);
    line += ": " + std::to_string(more) + " more " + PCREventKindName(kind) +
            (more == 1 ? " event" : " events") + " not shown (the first " +
            std::to_string(m_limit) + " are; --max-events)\n";
    out.Append(line);
}

}  // namespace Quendle::tool
