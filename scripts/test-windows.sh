#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Cross-builds Quendle for 64-bit and for 32-bit (x86) Windows and runs the test suite and
# the program of each under wine, 32-bit programs under Debian's 32-bit wine. A part whose
# toolchain or wine is missing is skipped with a message.
#
#   test-windows.sh                        both builds
#   test-windows.sh windows|windows-x86    only that one
#
# Both run even when the first fails; the exit status is 1 when either failed.
set -eu
cd "$(dirname "$0")/.."

failed=()
run() {  # PRESET
    local start
    start=$(date +%s)
    if cmake --workflow --preset "$1"; then
        echo "$1: done in $(( $(date +%s) - start )) s"
    else
        echo "$1: FAILED after $(( $(date +%s) - start )) s"
        failed+=("$1")
    fi
}

windows() {
    if ! command -v x86_64-w64-mingw32-g++-posix >/dev/null; then
        echo "windows: SKIPPED: the mingw-w64 toolchain (g++-mingw-w64-x86-64) is not installed"
    elif ! command -v wine64 >/dev/null && [ ! -x /usr/lib/wine/wine64 ]; then
        echo "windows: SKIPPED: wine (wine64) is not installed"
    else
        run windows
    fi
}

windows_x86() {
    if ! command -v i686-w64-mingw32-g++-posix >/dev/null; then
        echo "windows-x86: SKIPPED: the 32-bit mingw-w64 toolchain (g++-mingw-w64-i686) is not installed"
    elif ! dpkg-query -W -f='${Status}' wine32:i386 2>/dev/null | grep -q 'install ok installed'; then
        echo "windows-x86: SKIPPED: 32-bit wine (wine32 of the i386 architecture) is not installed;" \
            "scripts/setup.sh installs it when run as root"
    else
        run windows-x86
    fi
}

case "${1:-both}" in
    windows) windows ;;
    windows-x86) windows_x86 ;;
    both) windows; windows_x86 ;;
    *) echo "usage: test-windows.sh [windows|windows-x86]" >&2; exit 2 ;;
esac
if [ ${#failed[@]} -gt 0 ]; then
    echo "windows: FAILED: ${failed[*]}"
    exit 1
fi
