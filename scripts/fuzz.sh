#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the libFuzzer targets and runs each for the given number of seconds (default 60),
# starting from the seed corpus in tests/fuzz/corpus. A finding stops the run with the
# crashing input saved under build/fuzz/findings.
set -eu
cd "$(dirname "$0")/.."
seconds=${1:-60}
if ! command -v clang++ >/dev/null || ! ls /usr/lib/llvm-*/lib/clang/*/lib/linux/libclang_rt.fuzzer-x86_64.a >/dev/null 2>&1; then
    echo "fuzz: SKIPPED: clang++ with libFuzzer (Debian's clang and libclang-rt-14-dev) is not installed"
    exit 0
fi
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz >/dev/null
mkdir -p build/fuzz/findings
for target in Script Packet Clock Check Capture; do
    corpus=build/fuzz/corpus-$target
    mkdir -p "$corpus"
    lower=$(echo "$target" | tr '[:upper:]' '[:lower:]')
    cp -n tests/fuzz/corpus/"$lower"/* "$corpus"/
    echo "fuzz: $target for $seconds s"
    ASAN_OPTIONS=halt_on_error=1:detect_leaks=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
        build/fuzz/tests/fuzz/quendle_fuzz_$target "$corpus" -max_total_time="$seconds" \
        -max_len=65536 -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
        -artifact_prefix=build/fuzz/findings/"$lower"- 2>&1 |
        grep -E '^(stat::number_of_executed_units|stat::peak_rss_mb|#[0-9]+ +DONE)|ERROR|SUMMARY|invariant' || true
    if ls build/fuzz/findings/"$lower"-* >/dev/null 2>&1; then
        echo "fuzz: $target FOUND a failing input: $(ls build/fuzz/findings/"$lower"-*)"
        exit 1
    fi
done
echo "fuzz: no findings"
