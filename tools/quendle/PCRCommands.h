// SPDX-License-Identifier: MIT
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

enum class ListFormat { Tsv, Csv, Json };

struct ListOptions {
    ListFormat format = ListFormat::Tsv;
    bool header = false;
};

/// quendle pcr [options] FILE...: the PCR listing, or with --check the clock check.
int RunPCR(const Arguments& args);

/// The help of `quendle pcr`.
extern const char kPCRHelp[];

}  // namespace Quendle::tool
