#!/usr/bin/env bash
# Runs a Windows program under wine for the tests, with a wine prefix of its own inside the
# build tree and wine's own messages off.
set -eu
build=${QUENDLE_WINE_BUILD_DIR:-$PWD}
while [ "$build" != "/" ] && [ ! -f "$build/CMakeCache.txt" ]; do
    build=$(dirname "$build")
done
[ -f "$build/CMakeCache.txt" ] || build=$PWD
export WINEPREFIX="$build/wineprefix"
export WINEDEBUG=-all
# No dialogs offering to install wine's .NET and HTML engines.
export WINEDLLOVERRIDES="mscoree,mshtml="
wine=$(command -v wine64 || command -v wine || echo /usr/lib/wine/wine64)
exec "$wine" "$@"
