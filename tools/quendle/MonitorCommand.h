// SPDX-License-Identifier: MIT
#pragma once

#include "Host.h"

namespace Quendle::tool {

/// quendle monitor [options] SOURCE...: a live probe of multicast and unicast streams.
int RunMonitor(const Arguments& args);

}  // namespace Quendle::tool
