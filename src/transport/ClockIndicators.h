// SPDX-License-Identifier: MIT
#pragma once

#include <quendle/CPCRAnalyser.h>
#include <quendle/PacketInput.h>

#include <cstdint>
#include <utility>

#include "transport/StreamCheckParts.h"

namespace Quendle::detail {

/// The indicators the clock check already judges, taken from it rather than judged twice:
/// TS_sync_loss (1.1) and Sync_byte_error (1.2) from the packet splitter's counts,
/// Continuity_count_error (1.4), Transport_error (2.1), PCR_repetition_error (2.3a),
/// PCR_discontinuity_indicator_error (2.3b) and PCR_accuracy_error (2.4) from the events of
/// a CPCRAnalyser that every packet goes through.
class ClockIndicators final : public StreamCheckPart {
public:
    ClockIndicators(const PartContext& context, CPCRAnalyser& analyser);

    /// Hands any packet, damaged ones included, to the clock check. `lasting`: its bytes
    /// stay valid until Settle().
    /// @return whether its continuity counter says packets of its PID were lost before it.
    bool TakeAny(const std::uint8_t* packet, const PacketPlace& place, const PacketArrival* arrival,
                 const StreamPlace& at, bool lasting);
    /// The bytes of the packets taken as lasting are about to go.
    void Settle() { m_analyser.SettlePackets(); }
    /// Reports the sync errors the input layer met just after the packet at `at`.
    void TakeSync(const InputSync& sync, const StreamPlace& at);
    /// Hands each event of the clock check on to `tap` too, after judging it.
    void Tap(CPCRAnalyser::EventHandler tap) { m_tap = std::move(tap); }

    void Take(const PacketContext&) override {}
    void Finish(const StreamPlace& end) override;
    void Report(StreamCheckResult& result) const override;

private:
    void OnEvent(const PCREvent& event);
    [[nodiscard]] StreamPlace PlaceOf(std::uint64_t packet) const noexcept;

    PartContext m_context;
    CPCRAnalyser& m_analyser;
    CPCRAnalyser::EventHandler m_tap;
    StreamPlace m_current;
    bool m_broken = false;
    // Packets from `packet` on lie `stride` apart from `position`: the places of events the
    // analyser reports after their packet (accuracy) are found from the run they fall in.
    struct Run {
        std::uint64_t packet = StreamPlace::kUnknown;
        std::uint64_t position = 0;
        std::size_t stride = 188;
    };
    Run m_run;
    Run m_runBefore;
};

}  // namespace Quendle::detail
