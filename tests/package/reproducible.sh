#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the same sources twice, each copy in a folder of its own name and built in another,
# installs each, and compares the files the packages hold byte for byte: the library, the
# program and Quendle.dll (when mono is there).
#
#   reproducible.sh SOURCE_FOLDER
set -eu
source=$(cd "$1" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export SOURCE_DATE_EPOCH=${SOURCE_DATE_EPOCH:-$(git -C "$source" log -1 --format=%ct 2>/dev/null || echo 0)}
for build in first second-build; do
    copy="$work/source-of-$build"
    mkdir -p "$copy"
    (cd "$source" && git ls-files -z --cached --others --exclude-standard 2>/dev/null ||
        find . -type f -not -path './build/*' -print0) |
        (cd "$source" && xargs -0 cp --parents -t "$copy")
    cmake -S "$copy" -B "$work/$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
        -DCMAKE_INSTALL_PREFIX=/usr -DQUENDLE_TESTS=OFF -DQUENDLE_BENCHMARKS=OFF \
        -DQUENDLE_PYTHON=OFF >/dev/null
    cmake --build "$work/$build" >/dev/null
    DESTDIR="$work/root-$build" cmake --install "$work/$build" >/dev/null
done
failed=0
compared=0
for file in $(cd "$work/root-first" && find . -type f \( -name 'libquendle.so*' -o -name quendle \
        -o -name Quendle.dll \) | sort); do
    compared=$((compared + 1))
    if ! cmp -s "$work/root-first/$file" "$work/root-second-build/$file"; then
        echo "FAILED: $file differs between the two builds"
        failed=$((failed + 1))
    fi
done
[ "$compared" -ge 2 ] || { echo "FAILED: only $compared files compared"; failed=$((failed + 1)); }
echo "$((compared - failed)) passed, $failed failed"
[ "$failed" -eq 0 ]
