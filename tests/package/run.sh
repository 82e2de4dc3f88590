#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs the build into a scratch prefix, then builds and runs two consumers against it:
# one through find_package (C++), one through pkg-config (C99). Also checks what the shared
# library exports and what it is called.
set -eu
build=$1
here=$2
sample=$3
cmake=$4
generator=$5

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix="$work/prefix"
"$cmake" --install "$build" --prefix "$prefix" >/dev/null
libdir=$(dirname "$(find "$prefix" -name 'libquendle.so.1' | head -n 1)")
version=$("$prefix/bin/quendle" --version | head -n 1 | cut -d' ' -f2)
failed=0
fail() { echo "FAILED: $*"; failed=1; }

# The manual page and the completion go with the program.
[ -f "$prefix/share/man/man1/quendle.1.gz" ] || fail "no manual page installed"
[ -f "$prefix/share/bash-completion/completions/quendle" ] || fail "no bash completion installed"

expected="version $version
pcr 1 1
converted 1"

"$cmake" -S "$here/cmake-consumer" -B "$work/cmake-build" -G "$generator" \
    -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_BUILD_RPATH="$libdir" >/dev/null
"$cmake" --build "$work/cmake-build" >/dev/null
out=$("$work/cmake-build/consumer" "$sample" "$work/cmake.srt" | tail -n 3) || fail "find_package consumer failed"
[ "$out" == "$expected" ] || fail "find_package consumer printed: $out"

export PKG_CONFIG_PATH="$libdir/pkgconfig"
# The release numbers, also of a tree on its way to the release (1.2.0 of 1.2.0-dev).
release=${version%-dev}
[ "$(pkg-config --modversion quendle)" == "$release" ] || fail "pkg-config version"
# shellcheck disable=SC2046
cc -std=c99 -Wall -Wextra -Wpedantic -Werror "$here/consumer.c" -o "$work/c-consumer" \
    $(pkg-config --cflags --libs quendle) -Wl,-rpath,"$libdir"
out=$("$work/c-consumer" "$sample" "$work/c.srt" | tail -n 3) || fail "pkg-config consumer failed"
[ "$out" == "$expected" ] || fail "pkg-config consumer printed: $out"
cmp -s "$work/cmake.srt" "$work/c.srt" || fail "the two consumers wrote different files"

soname=$(readelf -d "$libdir/libquendle.so.1" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')
[ "$soname" == "libquendle.so.1" ] || fail "SONAME is $soname"
[ -f "$libdir/libquendle.so.$release" ] || fail "no libquendle.so.$release"
"$prefix/bin/quendle" srt "$sample" "$work/tool.srt" >/dev/null || fail "installed quendle failed"
cmp -s "$work/tool.srt" "$work/c.srt" || fail "the installed program wrote another file"

# A .NET host against the installed assembly, which finds the native library beside it.
if [ -f "$libdir/Quendle.dll" ] && command -v mcs >/dev/null && command -v mono >/dev/null; then
    mcs -nologo -sdk:2 -langversion:ISO-2 -r:"$libdir/Quendle.dll" -out:"$work/Host.exe" "$here/dotnet-consumer/Host.cs"
    out=$(MONO_PATH="$libdir" mono "$work/Host.exe" "$sample" "$work/dotnet.srt" | grep -E "^(pcr|converted) ") ||
        fail ".NET consumer failed"
    [ "$out" == "pcr 1 1
converted 1" ] || fail ".NET consumer printed: $out"
    cmp -s "$work/dotnet.srt" "$work/c.srt" || fail "the .NET consumer wrote another file"
    # Built with quendle-sharp.pc, and run with the assembly registered in a cache of its own
    # (as `gacutil -i` of the installed file registers it in the system's): no MONO_PATH.
    if command -v gacutil >/dev/null; then
        mcs -nologo -sdk:2 -langversion:ISO-2 -pkg:quendle-sharp -out:"$work/GacHost.exe" \
            "$here/dotnet-consumer/Host.cs" || fail "mcs -pkg:quendle-sharp failed"
        gacutil -i "$libdir/Quendle.dll" -root "$work/gac/lib" >/dev/null || fail "gacutil -i failed"
        out=$(cd "$work" && env -u MONO_PATH MONO_GAC_PREFIX="$work/gac" LD_LIBRARY_PATH="$libdir" \
            mono "$work/GacHost.exe" "$sample" "$work/gac.srt" | grep -E "^(converted|gac) ") ||
            fail ".NET consumer of the registered assembly failed"
        [ "$out" == "converted 1
gac 1" ] || fail ".NET consumer of the registered assembly printed: $out"
        cmp -s "$work/gac.srt" "$work/c.srt" || fail "the .NET consumer of the cache wrote another file"
    fi
fi

# The Python package, from where cmake --install put it.
python_dir=$(find "$prefix/lib" -path '*-packages/quendle' -type d | head -n 1)
if [ -n "$python_dir" ]; then
    out=$(cd "$work" && PYTHONPATH=$(dirname "$python_dir") /usr/bin/python3 -c \
        'import quendle, sys; quendle.convert(sys.argv[1], "python.srt"); print("python", quendle.__version__)' \
        "$sample" | tail -n 1) || fail "the installed Python package failed"
    [ "$out" == "python $version" ] || fail "the installed Python package printed: $out"
    cmp -s "$work/python.srt" "$work/c.srt" || fail "the installed Python package wrote another file"
fi

# Everything of ours that the library exports belongs to the public interface: each C
# function is declared in a public header, each C++ symbol is a member of a class or a
# function that a public header declares.
headers=("$here/../../include/quendle/"*.h)
strays=$(nm -D --defined-only "$libdir/libquendle.so.1" | awk '{print $3}' | c++filt |
    grep -i quendle | while read -r symbol; do
        case $symbol in
            Quendle::detail::*) echo "$symbol"; continue ;;
            quendle_*) name=$symbol ;;
            "typeinfo for Quendle::"* | "typeinfo name for Quendle::"* | "vtable for Quendle::"*)
                name=${symbol##* Quendle::} ;;  # of a public class with virtual members
            Quendle::*) name=${symbol#Quendle::}; name=${name%%[(:\[]*} ;;
            *) name=$symbol ;;
        esac
        grep -q -w -F -- "$name" "${headers[@]}" || echo "$symbol"
    done)
[ -z "$strays" ] || fail "exported beyond the public interface: $strays"

if [ "$failed" -eq 0 ]; then echo "1 passed, 0 failed"; else echo "0 passed, 1 failed"; fi
exit "$failed"
