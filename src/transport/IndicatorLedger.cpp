// SPDX-License-Identifier: MIT
#include "transport/StreamCheckParts.h"

namespace Quendle::detail {

// Books one error in every tally it belongs to: the indicator's, the PID's and the program's. The
// same error then goes as an event to the callback, if one is set, and into the result while there
// is room. OfProgram() reads the program tallies back.
void IndicatorLedger::Error(StreamIndicator indicator, const StreamPlace& place, unsigned pid,
                            std::int32_t program, const char* cause, double value) {
    const auto index = static_cast<std::size_t>(indicator);
    IndicatorTally& tally = m_result.indicators[index];
    if (tally.errors++ == 0) {
        tally.first = place;
    }
    tally.last = place;
    if (pid < kPidCount) {
        std::uint16_t& slot = m_pidSlot[pid];
        // Slots hold the index plus one, 0 meaning none yet: the first PID with an error gets slot
        // 1 and m_pidErrors[0].
        if (slot == 0) {
            m_pidErrors.emplace_back();
            slot = static_cast<std::uint16_t>(m_pidErrors.size());
        }
        ++m_pidErrors[slot - 1U][index];
    }
    // A negative program books the error to no program.
    if (program >= 0) {
        auto found = m_programErrors.begin();
        while (found != m_programErrors.end() && found->first != program) {
            ++found;
        }
        if (found == m_programErrors.end()) {
            m_programErrors.emplace_back(program,
                                         std::array<std::uint64_t, kStreamIndicatorCount>{});
            found = m_programErrors.end() - 1;
        }
        ++found->second[index];
    }
    StreamCheckEvent event;
    event.indicator = indicator;
    event.place = place;
    event.pid = pid < kPidCount ? static_cast<std::uint16_t>(pid) : StreamCheckEvent::kNoPid;
    event.program = program;
    event.cause = cause;
    event.value = value;
    if (m_onEvent) {
        m_onEvent(event);
    }
    // The limit counts for each indicator apart, and 0 keeps every event. The callback above has
    // had the dropped ones too.
    const std::uint64_t limit = m_result.options.keepEvents;
    if (limit == 0 || m_kept[index] < limit) {
        ++m_kept[index];
        m_result.events.push_back(event);
    } else {
        ++m_result.eventsDropped;
    }
}

const std::array<std::uint64_t, kStreamIndicatorCount>* IndicatorLedger::OfProgram(
    std::int32_t program) const noexcept {
    for (const auto& entry : m_programErrors) {
        if (entry.first == program) {
            return &entry.second;
        }
    }
    return nullptr;
}

}  // namespace Quendle::detail
