#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds Quendle and runs every test: the linters, the suite in a debug build (with the
# .NET tests when mono is there), the suite in an optimised build with clang, the
# exactness tests in an x86-64-v3 build, the same suite with the general loops that
# processors without SSE2 or little-endian words run, the same suite under
# AddressSanitizer and UndefinedBehaviorSanitizer, each fuzz target for a bounded time, and
# the Windows builds under wine.
#
# A failed step does not stop the run: every step runs, each one's output is kept in
# build/test-logs/STEP.log, and a summary at the end names every step that failed; the
# exit status is then 1. Steps whose tools are missing are skipped with a message, and
# the summary says so.
set -eu
cd "$(dirname "$0")/.."
bash scripts/setup.sh

# The tests run in a UTF-8 locale whatever the caller's is (a fresh machine, a container
# or a service often sets none): wine maps the Windows programs' Unicode file names to
# the Unix ones through the locale's character set, so under the C locale a name such
# as 出力.srt cannot be made. Only this run's environment is changed.
utf8_locale=$(locale -a 2>/dev/null | grep -i -m 1 -E '^C\.utf-?8$' ||
    locale -a 2>/dev/null | grep -i -m 1 -E '\.utf-?8$' || true)
if [ -n "$utf8_locale" ]; then
    export LC_ALL=$utf8_locale
    unset LANGUAGE
    echo "test: the tests run with LC_ALL=$utf8_locale"
else
    echo "test: no UTF-8 locale is installed (scripts/setup.sh, run as root, makes one);" \
        "the Windows tests of non-ASCII file names will fail"
fi

logs=build/test-logs
mkdir -p "$logs"
names=()
results=()

# step NAME DESCRIPTION COMMAND...: runs COMMAND, its output shown and kept in
# $logs/NAME.log, and records whether it passed, failed or was skipped (a line
# "NAME: SKIPPED: reason" from the command).
step() {
    local name=$1 description=$2 start status result
    shift 2
    printf '\n=== %s: %s\n' "$name" "$description"
    start=$(date +%s)
    set +e
    "$@" 2>&1 | tee "$logs/$name.log"
    status=${PIPESTATUS[0]}
    set -e
    if [ "$status" -ne 0 ]; then
        result="FAILED (exit status $status)"
    elif grep -q -E '^[A-Za-z0-9-]+: SKIPPED' "$logs/$name.log"; then
        result="skipped"
    else
        result="passed"
    fi
    result="$result in $(($(date +%s) - start)) s"
    echo "=== $name: $result"
    names+=("$name")
    results+=("$result")
}

x86_64_v3() {
    local flag
    for flag in avx2 fma bmi2 movbe f16c; do
        if ! grep -q -w "$flag" /proc/cpuinfo; then
            echo "x86-64-v3: SKIPPED: this processor does not run x86-64-v3 code (no $flag)"
            return 0
        fi
    done
    cmake --workflow --preset x86-64-v3
}

step lint "clang-format and clang-tidy" bash scripts/lint.sh
step dev "debug build and tests" cmake --workflow --preset dev
step clang "an optimised build with clang and its tests" cmake --workflow --preset clang
step x86-64-v3 "an x86-64-v3 build (AVX2, FMA), as distributors build: the golden files, the reference converter and the recorded clock check" \
    x86_64_v3
step portable "the same tests with the general loops of other processors (QUENDLE_PORTABLE)" \
    cmake --workflow --preset portable
step sanitize "the same tests under AddressSanitizer and UndefinedBehaviorSanitizer" \
    cmake --workflow --preset sanitize
step fuzz "fuzz targets, ${QUENDLE_FUZZ_SECONDS:-60} s each" \
    bash scripts/fuzz.sh "${QUENDLE_FUZZ_SECONDS:-60}"
step windows "64-bit Windows build under wine" bash scripts/test-windows.sh windows
step windows-x86 "32-bit Windows build under 32-bit wine" bash scripts/test-windows.sh windows-x86

printf '\n=== summary (logs in %s)\n' "$logs"
failed=()
for i in "${!names[@]}"; do
    printf '  %-12s %s\n' "${names[$i]}" "${results[$i]}"
    case ${results[$i]} in
        FAILED*) failed+=("${names[$i]}") ;;
    esac
done
if [ ${#failed[@]} -gt 0 ]; then
    echo "test: FAILED steps: ${failed[*]}"
    exit 1
fi
echo "test: all tests passed"
