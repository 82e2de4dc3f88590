#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Runs a Windows program under wine for the tests, with a wine prefix of its own inside the
# build tree and wine's own messages off. With --win32 first, the prefix is a 32-bit one
# (WINEARCH=win32), which 32-bit programs need from Debian's wine32.
set -eu
arch=win64
if [ "${1:-}" == "--win32" ]; then
    arch=win32
    shift
fi
build=${QUENDLE_WINE_BUILD_DIR:-$PWD}
while [ "$build" != "/" ] && [ ! -f "$build/CMakeCache.txt" ]; do
    build=$(dirname "$build")
done
[ -f "$build/CMakeCache.txt" ] || build=$PWD
export WINEPREFIX="$build/wineprefix"
export WINEARCH=$arch
export WINEDEBUG=-all
# No dialogs offering to install wine's .NET and HTML engines.
export WINEDLLOVERRIDES="mscoree,mshtml="
if [ "$arch" == "win32" ]; then
    wine=$(command -v wine || echo /usr/lib/wine/wine)
else
    wine=$(command -v wine64 || command -v wine || echo /usr/lib/wine/wine64)
fi
exec "$wine" "$@"
