// SPDX-License-Identifier: MIT
#pragma once

#include <cstdio>
#include <cstdlib>

namespace Quendle::fuzz {

/// Stops the fuzzer on a broken invariant, so that the input is kept as a finding.
[[noreturn]] inline void Fail(const char* what) {
    std::fprintf(stderr, "invariant broken: %s\n", what);
    std::abort();
}

}  // namespace Quendle::fuzz
