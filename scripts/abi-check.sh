#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The shared library's binary interface (C and C++), as libabigail's abidw reads it from a
# GCC build with debug information (BUILD: its folder, default build/dev).
#
#   abi-check.sh [BUILD]          compares it with the recorded interfaces: those of the
#                                 releases (abi/libquendle-VERSION.abi, from the first
#                                 1.1.0 on), which every libquendle.so.1 keeps, and that of
#                                 the last compatible addition (abi/libquendle.abi); fails
#                                 on a removed symbol or a changed type, except the growth
#                                 at their end of the structs that abi/suppressions.abignore
#                                 names
#   abi-check.sh --record [BUILD] records it in abi/libquendle.abi
#
# Both sides are compared as abidw writes them, with the same options: the types of the
# public headers only, without source lines, parameter names or folders, which may change
# freely.
set -u
cd "$(dirname "$0")/.."
record=0
if [ "${1:-}" == "--record" ]; then
    record=1
    shift
fi
build=${1:-build/dev}

dump() {
    abidw --no-corpus-path --no-comp-dir-path --no-show-locs --no-parameter-names \
        --type-id-style hash --drop-private-types --headers-dir include \
        --header-file "$build/include/quendle/quendle_export.h" --out-file "$1" \
        "$build/libquendle.so"
}

if [ $record -eq 1 ]; then
    cmake --build "$build" --target quendle >/dev/null || exit 1
    dump abi/libquendle.abi || exit 1
    echo "abi/libquendle.abi recorded from $build/libquendle.so"
    exit 0
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
dump "$work/current.abi" || { echo "FAILED: abidw could not read $build/libquendle.so"; exit 1; }
status=0
for baseline in abi/libquendle-[0-9]*.abi abi/libquendle.abi; do
    report=$(abidiff --no-added-syms --suppressions abi/suppressions.abignore \
        "$baseline" "$work/current.abi" 2>&1)
    rc=$?
    if [ $rc -ne 0 ]; then
        echo "FAILED: the library's interface is incompatible with $baseline (abidiff exit $rc):"
        echo "$report"
        status=1
    else
        echo "compatible with $baseline"
    fi
done
# Additions pass, but belong in the record of the commit that makes them.
added=$(abidiff --suppressions abi/suppressions.abignore abi/libquendle.abi "$work/current.abi" 2>&1 |
    sed -n 's/.*, \([0-9][0-9]*\) Added functions*$/\1/p; s/.*, \([0-9][0-9]*\) Added variables*$/\1/p' |
    awk '{ n += $1 } END { print n + 0 }')
if [ "$added" -ne 0 ]; then
    echo "note: $added additions are not yet in abi/libquendle.abi: record them with scripts/abi-baseline.sh"
fi
exit $status
