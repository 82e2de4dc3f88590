#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Cross-builds Quendle for 64-bit and for 32-bit (x86) Windows and runs the test suite and
# the program of each under wine, 32-bit programs under Debian's 32-bit wine. A part whose
# toolchain or wine is missing is skipped with a message.
set -eu
cd "$(dirname "$0")/.."

run() {  # PRESET
    local start
    start=$(date +%s)
    cmake --workflow --preset "$1"
    echo "$1: done in $(( $(date +%s) - start )) s"
}

if ! command -v x86_64-w64-mingw32-g++-posix >/dev/null; then
    echo "windows: SKIPPED: the mingw-w64 toolchain (g++-mingw-w64-x86-64) is not installed"
elif ! command -v wine64 >/dev/null && [ ! -x /usr/lib/wine/wine64 ]; then
    echo "windows: SKIPPED: wine (wine64) is not installed"
else
    run windows
fi

if ! command -v i686-w64-mingw32-g++-posix >/dev/null; then
    echo "windows-x86: SKIPPED: the 32-bit mingw-w64 toolchain (g++-mingw-w64-i686) is not installed"
elif ! dpkg-query -W -f='${Status}' wine32:i386 2>/dev/null | grep -q 'install ok installed'; then
    echo "windows-x86: SKIPPED: 32-bit wine (wine32 of the i386 architecture) is not installed;" \
        "scripts/setup.sh installs it when run as root"
else
    run windows-x86
fi
