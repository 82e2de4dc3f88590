// SPDX-License-Identifier: MIT
#pragma once

#include <quendle/CPCRAnalyser.h>
#include <quendle/CStreamCheck.h>

namespace Quendle::detail {

/// The clock check inside a whole stream check, for a judge that runs the stream check as
/// part of its own work on each flow (the live check's): the judge reads the same run of
/// the clock check, its PCRs, jitter and events, rather than running a second one over the
/// same packets.
struct StreamCheckClock {
    /// @return the clock check every packet fed to `check` goes through. Its PCR and jitter
    ///         handlers, its limits against arrival time, its kept events and its segments
    ///         are the caller's to set, before the first packet; its events go to Tap(). Its
    ///         repetition limit is the stream check's (StreamCheckOptions::maxPcrIntervalMs).
    [[nodiscard]] static CPCRAnalyser& Of(CStreamCheck& check) noexcept;
    /// Hands every event of the clock check to `tap` as well, once the stream check has
    /// taken it.
    static void Tap(CStreamCheck& check, CPCRAnalyser::EventHandler tap);
};

}  // namespace Quendle::detail
