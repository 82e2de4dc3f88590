// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <limits>
#include <string>

#include "Host.h"

namespace Quendle::tool {

struct ClockCheckOptions {
    bool json = false;
    bool quiet = false;
    double maxIntervalMs = 100.0;
    std::uint64_t maxEvents = 100;  // kept in JSON for each PID and kind; 0: all
    // Against arrival time: captures and 192-byte packets.
    double maxJitterNs = std::numeric_limits<double>::infinity();
    // Captures only.
    std::string flow;
    std::size_t maxFlows = 1024;  // media flows judged
    double mediaRateBps = 0.0;
    double maxDelayFactorMs = std::numeric_limits<double>::infinity();
};

enum class ListFormat { Tsv, Csv, Json };

struct ListOptions {
    ListFormat format = ListFormat::Tsv;
    bool header = false;
    std::string flow;  // captures: only this destination's PCRs
    std::size_t maxFlows = 1024;
};

/// quendle pcr [options] FILE...: the PCR listing, or with --check the clock check.
int RunPCR(const Arguments& args);

/// The help of `quendle pcr`.
extern const char kPCRHelp[];

}  // namespace Quendle::tool
