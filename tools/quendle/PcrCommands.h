#pragma once

#include "Host.h"

namespace Quendle::tool {

struct ClockCheckOptions {
    bool json = false;
    bool quiet = false;
    double maxIntervalMs = 100.0;
};

/// quendle pcr FILE: one tab-separated line for every packet that carries a PCR.
int ListClockReferences(const Path& name);

/// quendle pcr --check FILE: the clock check's report, as a table or as JSON.
int CheckClock(const Path& name, const ClockCheckOptions& options);

}  // namespace Quendle::tool
