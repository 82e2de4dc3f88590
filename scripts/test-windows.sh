#!/usr/bin/env bash
# Cross-builds Quendle for 64-bit Windows and runs the test suite and the program under
# wine. Skipped, with a message, when the toolchain or wine is missing.
set -eu
cd "$(dirname "$0")/.."
if ! command -v x86_64-w64-mingw32-g++-posix >/dev/null; then
    echo "windows: SKIPPED: the mingw-w64 toolchain (g++-mingw-w64-x86-64) is not installed"
    exit 0
fi
if ! command -v wine64 >/dev/null && ! command -v wine >/dev/null && [ ! -x /usr/lib/wine/wine64 ]; then
    echo "windows: SKIPPED: wine (wine64) is not installed"
    exit 0
fi
start=$(date +%s)
cmake --workflow --preset windows
echo "windows: done in $(( $(date +%s) - start )) s"
