#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds Quendle and runs every test: the linters, the suite in a debug build (with the
# .NET tests when mono is there), the suite in an optimised build with clang, the
# exactness tests in an x86-64-v3 build, the same suite with the general loops that
# processors without SSE2 or little-endian words run, the same suite under
# AddressSanitizer and UndefinedBehaviorSanitizer, each fuzz target for a bounded time, and
# the Windows builds under wine.
# Steps whose tools are missing are skipped with a message.
set -eu
cd "$(dirname "$0")/.."
bash scripts/setup.sh

step() { printf '\n=== %s\n' "$*"; }

step "clang-format and clang-tidy"
bash scripts/lint.sh

step "debug build and tests"
cmake --workflow --preset dev

step "an optimised build with clang and its tests"
cmake --workflow --preset clang

step "an x86-64-v3 build (AVX2, FMA), as distributors build: the golden files, the reference converter and the recorded clock check"
if grep -q -w avx2 /proc/cpuinfo && grep -q -w fma /proc/cpuinfo && grep -q -w bmi2 /proc/cpuinfo &&
    grep -q -w movbe /proc/cpuinfo && grep -q -w f16c /proc/cpuinfo; then
    cmake --workflow --preset x86-64-v3
else
    echo "x86-64-v3: SKIPPED: this processor does not run x86-64-v3 code"
fi

step "the same tests with the general loops of other processors (QUENDLE_PORTABLE)"
cmake --workflow --preset portable

step "the same tests under AddressSanitizer and UndefinedBehaviorSanitizer"
cmake --workflow --preset sanitize

if [ -f scripts/fuzz.sh ]; then
    step "fuzz targets, ${QUENDLE_FUZZ_SECONDS:-60} s each"
    bash scripts/fuzz.sh "${QUENDLE_FUZZ_SECONDS:-60}"
fi
if [ -f scripts/test-windows.sh ]; then
    step "Windows builds, 64-bit and 32-bit, under wine"
    bash scripts/test-windows.sh
fi
step "all tests passed"
