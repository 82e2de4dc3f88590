#pragma once

#include <cstdint>

#include "Host.h"

namespace Quendle::tool {

struct ClockCheckOptions {
    bool json = false;
    bool quiet = false;
    double maxIntervalMs = 100.0;
    std::uint64_t maxEvents = 100;  // kept in JSON for each PID and kind; 0: all
};

/// quendle pcr FILE: one tab-separated line for every packet that carries a PCR.
int ListClockReferences(const Path& name);

/// quendle pcr --check FILE: the clock check's report, as a table or as JSON.
int CheckClock(const Path& name, const ClockCheckOptions& options);

}  // namespace Quendle::tool
