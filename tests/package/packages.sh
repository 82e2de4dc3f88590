#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The packages as a distributor makes and a user installs them: a release build in /usr,
# cpack -G DEB, lintian on every package (no errors), the dependencies held to what the
# files need, and the packages unpacked into a scratch root, where the program, a C
# consumer built against libquendle-dev, `import quendle` and a .NET host all run; then the
# source archive, unpacked and built on its own.
#
#   packages.sh SOURCE_FOLDER SAMPLE
set -eu
source=$(cd "$1" && pwd)
sample=$(cd "$(dirname "$2")" && pwd)/$(basename "$2")
multiarch=$(gcc -print-multiarch 2>/dev/null || echo x86_64-linux-gnu)
for tool in dpkg-deb lintian dpkg-shlibdeps readelf pkg-config; do
    if ! command -v "$tool" >/dev/null; then
        echo "SKIPPED: $tool is not installed (Debian: dpkg-dev, lintian, binutils, pkg-config)"
        exit 0
    fi
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0
passed=0
fail() { echo "FAILED: $*"; failed=$((failed + 1)); }
pass() { passed=$((passed + 1)); }

cmake -S "$source" -B "$work/build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
    -DQUENDLE_TESTS=OFF -DQUENDLE_BENCHMARKS=OFF >/dev/null
cmake --build "$work/build" >/dev/null
(cd "$work/build" && cpack -G DEB >"$work/cpack.log" 2>&1) || { cat "$work/cpack.log"; exit 1; }
packages=$(cd "$work/build" && ls ./*.deb)
for expected in libquendle1 libquendle-dev quendle; do
    ls "$work/build/${expected}_"*.deb >/dev/null 2>&1 && pass || fail "no package $expected"
done

root="$work/root"
for deb in $packages; do
    deb="$work/build/$deb"
    name=$(dpkg-deb -f "$deb" Package)
    errors=$(lintian --no-tag-display-limit "$deb" 2>&1 | grep -E '^E:' || true)
    [ -z "$errors" ] && pass || fail "lintian on $name: $errors"
    contents=$(dpkg-deb -c "$deb")
    for doc in copyright changelog.gz; do
        grep -q "usr/share/doc/$name/$doc\$" <<<"$contents" && pass || fail "$name has no $doc"
    done
    dpkg-deb -x "$deb" "$root"
    # Every shared library an ELF file of the package needs is met by its dependencies: our
    # own by libquendle1, the others by the package that holds them on this system.
    depends=$(dpkg-deb -f "$deb" Depends)
    unpacked="$work/one-$name"
    dpkg-deb -x "$deb" "$unpacked"
    while IFS= read -r -d '' file; do
        readelf -h "$file" >/dev/null 2>&1 || continue
        for needed in $(readelf -d "$file" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p'); do
            if [ "$needed" == libquendle.so.1 ]; then
                holder=libquendle1
            else
                holder=$( (dpkg -S "/usr/lib/$multiarch/$needed" || dpkg -S "/lib/$multiarch/$needed") \
                    2>/dev/null | head -n 1 | cut -d: -f1)
            fi
            if [ -n "$holder" ] && grep -q -F -e "$holder (" -e "$holder," <<<"$depends, "; then
                pass
            else
                fail "$name: ${file#"$unpacked"} needs $needed (from ${holder:-?}), not in Depends: $depends"
            fi
        done
    done < <(find "$unpacked" -type f -print0)
done

libdir=$(dirname "$(find "$root" -name 'libquendle.so.1' | head -n 1)")
export LD_LIBRARY_PATH="$libdir"
"$root/usr/bin/quendle" srt "$sample" "$work/tool.srt" >/dev/null && pass || fail "the packaged program failed"
[ -f "$root/usr/share/man/man1/quendle.1.gz" ] && pass || fail "no manual page"
[ -f "$root/usr/share/bash-completion/completions/quendle" ] && pass || fail "no completion"

export PKG_CONFIG_PATH="$libdir/pkgconfig"
# shellcheck disable=SC2046
if cc -std=c99 -Wall -Wextra -Werror "$source/tests/package/consumer.c" -o "$work/consumer" \
        $(pkg-config --cflags --libs quendle); then
    "$work/consumer" "$sample" "$work/c.srt" >/dev/null && cmp -s "$work/c.srt" "$work/tool.srt" &&
        pass || fail "the C consumer of libquendle-dev failed"
else
    fail "a C consumer does not build against libquendle-dev"
fi

python_dir="$root/usr/lib/python3/dist-packages"
if [ -d "$python_dir/quendle" ]; then
    out=$(cd "$work" && PYTHONPATH="$python_dir" /usr/bin/python3 -c \
        'import importlib.metadata as m, quendle, sys
quendle.convert(sys.argv[1], "python.srt")
# The library says 1.2.0-dev where Python says 1.2.0.dev0.
same = m.version("quendle") == quendle.__version__.replace("-dev", ".dev0")
print(quendle.__version__ if same else "metadata " + m.version("quendle"))' \
        "$sample" | tail -n 1)
    # 1.2.0~dev for Debian, where the library says 1.2.0-dev.
    packaged=$(dpkg-deb -f "$work/build/"python3-quendle_*.deb Version)
    [ "$out" == "${packaged/\~/-}" ] &&
        cmp -s "$work/python.srt" "$work/tool.srt" && pass || fail "import quendle from python3-quendle: $out"
fi

cli="$root/usr/lib/cli/quendle"
if [ -f "$cli/Quendle.dll" ] && command -v mcs >/dev/null && command -v mono >/dev/null; then
    mcs -nologo -sdk:2 -langversion:ISO-2 -r:"$cli/Quendle.dll" -out:"$work/Host.exe" \
        "$source/tests/package/dotnet-consumer/Host.cs"
    out=$(MONO_PATH="$cli" mono "$work/Host.exe" "$sample" "$work/dotnet.srt" | grep -E "^converted ")
    [ "$out" == "converted 1" ] && cmp -s "$work/dotnet.srt" "$work/tool.srt" && pass ||
        fail "the .NET host against libquendle-cil: $out"
fi

# The source archive builds on its own.
(cd "$work/build" && cpack --config CPackSourceConfig.cmake >"$work/cpack-source.log" 2>&1) ||
    fail "cpack of the source: $(cat "$work/cpack-source.log")"
archive=$(ls "$work/build/"quendle-*.tar.gz 2>/dev/null | head -n 1)
if [ -n "$archive" ]; then
    mkdir -p "$work/source"
    tar -xzf "$archive" -C "$work/source"
    unpacked=$(ls -d "$work/source/"quendle-*)
    [ -f "$unpacked/LICENSE" ] && [ ! -e "$unpacked/build" ] && [ ! -e "$unpacked/.git" ] && pass ||
        fail "the source archive holds what it should not, or lacks the licence"
    if cmake -S "$unpacked" -B "$work/source-build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
            -DQUENDLE_TESTS=OFF -DQUENDLE_BENCHMARKS=OFF -DQUENDLE_PYTHON=OFF -DQUENDLE_DOTNET=OFF \
            >/dev/null && cmake --build "$work/source-build" >/dev/null &&
            "$work/source-build/tools/quendle" srt "$sample" "$work/source.srt" >/dev/null &&
            cmp -s "$work/source.srt" "$work/tool.srt"; then
        pass
    else
        fail "the source archive does not build on its own"
    fi
fi

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
