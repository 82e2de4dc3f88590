#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The code passes clang-format and clang-tidy, with the project's settings.
set -eu
cd "$(dirname "$0")/.."
if ! command -v clang-format >/dev/null || ! command -v run-clang-tidy >/dev/null; then
    echo "lint: SKIPPED: clang-format and clang-tidy are not installed"
    exit 0
fi
files=$(git ls-files 'include/*.h' 'src/*.h' 'src/*.cpp' 'tools/*.h' 'tools/*.cpp' 'tests/*.h' \
    'tests/*.cpp' 'tests/*.c' 'bench/*.h' 'bench/*.cpp')
# shellcheck disable=SC2086
clang-format --dry-run -Werror $files
cmake -S . -B build/lint -G Ninja -DCMAKE_EXPORT_COMPILE_COMMANDS=ON -DCMAKE_BUILD_TYPE=Debug \
    -DQUENDLE_DOTNET=OFF -DQUENDLE_BENCHMARKS=OFF >/dev/null
cmake --build build/lint >/dev/null
run-clang-tidy -p build/lint -quiet 'src/|tools/|tests/' >build/lint/tidy.log 2>&1 && ! grep -q -E 'warning:|error:' build/lint/tidy.log ||
    { grep -E 'warning:|error:' build/lint/tidy.log | sort -u; exit 1; }
echo "lint: clean"
