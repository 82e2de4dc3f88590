#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# How Quendle configures where packagers and embedding projects meet it:
#  1. a plain configure without GoogleTest and Google Benchmark succeeds and says what it
#     skips;
#  2. the same for a cross build with only the toolchain file, when mingw-w64 is installed;
#  3. a project that embeds the source tree with add_subdirectory builds the library and
#     nothing else, and runs.
set -eu
source_dir=$1
here=$2
sample=$3
cmake=$4
generator=$5

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0
fail() { echo "FAILED: $*"; failed=1; }

if "$cmake" -S "$source_dir" -B "$work/plain" -G "$generator" \
        -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON -DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON \
        >"$work/plain.log" 2>&1; then
    grep -q "GoogleTest not found.*unit tests are skipped" "$work/plain.log" ||
        fail "a configure without GoogleTest does not say that the tests are skipped"
    grep -q "Google Benchmark not found.*benchmarks are skipped" "$work/plain.log" ||
        fail "a configure without Google Benchmark does not say that the benchmarks are skipped"
    "$cmake" --build "$work/plain" >"$work/plain-build.log" 2>&1 ||
        fail "the build without GoogleTest and Google Benchmark failed: $(tail -n 5 "$work/plain-build.log")"
else
    fail "a configure without GoogleTest and Google Benchmark failed: $(tail -n 5 "$work/plain.log")"
fi

if command -v x86_64-w64-mingw32-g++-posix >/dev/null; then
    "$cmake" -S "$source_dir" -B "$work/cross" -G "$generator" \
        -DCMAKE_TOOLCHAIN_FILE="$source_dir/cmake/mingw-w64-x86_64.cmake" \
        -DQUENDLE_GTEST_SOURCE_DIR="$work/no-googletest" >"$work/cross.log" 2>&1 ||
        fail "a cross configure with only the toolchain file failed: $(tail -n 5 "$work/cross.log")"
else
    echo "cross configure: SKIPPED: the mingw-w64 toolchain is not installed"
fi

if "$cmake" -S "$here/subdirectory-consumer" -B "$work/embedded" -G "$generator" \
        -DQUENDLE_SOURCE_DIR="$source_dir" >"$work/embedded.log" 2>&1 &&
    "$cmake" --build "$work/embedded" >>"$work/embedded.log" 2>&1; then
    built=$(find "$work/embedded" -type f -perm -u+x -name 'quendle*' ! -name '*.so*' | wc -l)
    [ "$built" -eq 0 ] || fail "embedding built programs: $(find "$work/embedded" -type f -perm -u+x -name 'quendle*' ! -name '*.so*')"
    out=$("$work/embedded/consumer" "$sample" "$work/embedded.srt" | tail -n 2) ||
        fail "the embedding consumer failed"
    [ "$out" == "pcr 1 1
converted 1" ] || fail "the embedding consumer printed: $out"
else
    fail "embedding with add_subdirectory failed: $(tail -n 5 "$work/embedded.log")"
fi

[ "$failed" -eq 0 ] && echo "configure and embedding: passed"
exit "$failed"
