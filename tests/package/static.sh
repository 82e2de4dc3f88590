#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The static library as a distributor builds it (a release build, with GCC's link-time
# optimisation) is linked by every linker: a C program built against the installed archive
# with pkg-config --static, by clang, by GCC, and by GCC with -flto, runs and converts the
# sample as the library's own program does.
set -eu
source=$(cd "$1" && pwd)
sample=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0
passed=0
fail() { echo "FAILED: $*"; failed=$((failed + 1)); }
pass() { passed=$((passed + 1)); }

cmake -S "$source" -B "$work/build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_SHARED_LIBS=OFF \
    -DQUENDLE_TESTS=OFF -DQUENDLE_BENCHMARKS=OFF -DQUENDLE_DOTNET=OFF -DQUENDLE_PYTHON=OFF \
    -DCMAKE_INSTALL_PREFIX="$work/prefix" >"$work/configure.log" 2>&1 ||
    { cat "$work/configure.log"; exit 1; }
cmake --build "$work/build" --parallel "${CMAKE_BUILD_PARALLEL_LEVEL:-4}" >"$work/build.log" 2>&1 ||
    { tail -n 30 "$work/build.log"; exit 1; }
cmake --install "$work/build" >/dev/null
archive=$(find "$work/prefix" -name libquendle.a | head -n 1)
[ -n "$archive" ] || { echo "FAILED: no libquendle.a installed"; exit 1; }
"$work/prefix/bin/quendle" srt "$sample" "$work/tool.srt" >/dev/null

# Machine code in every member that holds code: the converter's functions are defined as
# text, not only as intermediate code for GCC's own linker plugin.
readelf -sW "$archive" 2>/dev/null | grep -q -E 'FUNC +GLOBAL +[A-Z]+ +[0-9]+ quendle_conv_utf8$' &&
    pass || fail "libquendle.a defines no machine code for quendle_conv_utf8"

export PKG_CONFIG_PATH
PKG_CONFIG_PATH=$(dirname "$archive")/pkgconfig
flags=$(pkg-config --static --cflags --libs quendle)
# Compiled with warnings as errors, linked as a build links, without them: with link-time
# optimisation the link compiles the library's own code again, whose warnings are not the
# program's.
for compiler in clang gcc "gcc -flto"; do
    name=${compiler// /}
    # shellcheck disable=SC2086
    if $compiler -std=c99 -Wall -Wextra -Werror $(pkg-config --cflags quendle) \
            -c "$source/tests/package/consumer.c" -o "$work/consumer-$name.o" >"$work/$name.log" 2>&1 &&
        $compiler "$work/consumer-$name.o" -o "$work/consumer-$name" $flags >>"$work/$name.log" 2>&1; then
        "$work/consumer-$name" "$sample" "$work/$name.srt" >/dev/null &&
            cmp -s "$work/$name.srt" "$work/tool.srt" && pass ||
            fail "the program linked by $compiler converted otherwise"
    else
        fail "$compiler cannot link libquendle.a: $(head -n 12 "$work/$name.log")"
    fi
done
echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
