#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The packages as a distributor makes and a user installs them: a release build in /usr
# with Debian's build flags (dpkg-buildflags, warnings as errors), cpack -G DEB, lintian
# -EvIL +pedantic on every package (no error or warning but those the packages' overrides
# explain), the control fields (a synopsis of its own, Multi-Arch, Homepage), the symbols
# file against the library's exports, the hardening and the split debug information, the
# dependencies held to what the files need, and the packages unpacked into a scratch root,
# where the program, a C consumer built against libquendle-dev, `import quendle` and a
# .NET host all run; libquendle-cil also installed and purged with dpkg (installed-cli.sh);
# then the source archive, unpacked and built on its own.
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

# As debhelper hands Debian's flags to CMake: CPPFLAGS with the compilers' flags.
if command -v dpkg-buildflags >/dev/null; then
    CFLAGS="$(dpkg-buildflags --get CFLAGS) $(dpkg-buildflags --get CPPFLAGS)"
    CXXFLAGS="$(dpkg-buildflags --get CXXFLAGS) $(dpkg-buildflags --get CPPFLAGS)"
    LDFLAGS=$(dpkg-buildflags --get LDFLAGS)
    export CFLAGS CXXFLAGS LDFLAGS
fi
cmake -S "$source" -B "$work/build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
    -DQUENDLE_TESTS=OFF -DQUENDLE_BENCHMARKS=OFF -DCMAKE_COMPILE_WARNING_AS_ERROR=ON >/dev/null
cmake --build "$work/build" --parallel "${CMAKE_BUILD_PARALLEL_LEVEL:-4}" >"$work/build.log" 2>&1 ||
    { echo "FAILED: the build with Debian's flags: $(grep -m 5 -E 'error|warning' "$work/build.log")"; exit 1; }
(cd "$work/build" && cpack -G DEB >"$work/cpack.log" 2>&1) || { cat "$work/cpack.log"; exit 1; }
packages=$(cd "$work/build" && ls ./*.deb)
for expected in libquendle1 libquendle-dev quendle; do
    ls "$work/build/${expected}_"*.deb >/dev/null 2>&1 && pass || fail "no package $expected"
done

root="$work/root"
synopses=""
for deb in $packages; do
    deb="$work/build/$deb"
    name=$(dpkg-deb -f "$deb" Package)
    errors=$(lintian -EvIL +pedantic --no-tag-display-limit "$deb" 2>&1 | grep -E '^[EW]:' || true)
    [ -z "$errors" ] && pass || fail "lintian on $name: $errors"
    synopses+="$(dpkg-deb -f "$deb" Description | head -n 1)"$'\n'
    [ -n "$(dpkg-deb -f "$deb" Homepage)" ] && pass || fail "$name has no Homepage"
    case $name in
        libquendle1 | libquendle-dev | libquendle1-dbgsym) multi=same ;;
        quendle) multi=foreign ;;
        *) multi=no ;;
    esac
    [ "$(dpkg-deb -f "$deb" Multi-Arch)" == "$multi" ] && pass ||
        fail "$name: Multi-Arch '$(dpkg-deb -f "$deb" Multi-Arch)', not '$multi'"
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

count=$(grep -c . <<<"$synopses")
[ "$(sort -u <<<"$synopses" | grep -c .)" -eq "$count" ] && pass ||
    fail "packages share a synopsis: $synopses"

libdir=$(dirname "$(find "$root" -name 'libquendle.so.1' | head -n 1)")
export LD_LIBRARY_PATH="$libdir"

# The symbols file names every C function the library exports, and only those; the C++
# interface by its pattern.
symbols=$(dpkg-deb --ctrl-tarfile "$work/build/"libquendle1_*.deb | tar -xO ./symbols)
exported=$(nm -D --defined-only "$libdir/libquendle.so.1" | awk '$3 ~ /^quendle_/ {print $3}' | sort)
listed=$(sed -n 's/^ \(quendle_[a-z0-9_]*\)@Base .*/\1/p' <<<"$symbols" | sort)
[ -n "$exported" ] && [ "$exported" == "$listed" ] && pass ||
    fail "the symbols file lists $(comm -3 <(echo "$exported") <(echo "$listed") | tr '\n' ' ')"
grep -q '^ quendle_conv_utf8@Base 1.1.0$' <<<"$symbols" && pass || fail "quendle_conv_utf8 is not of 1.1.0"
others=$(nm -D --defined-only "$libdir/libquendle.so.1" | awk '$3 !~ /^quendle_/ {print $3}' |
    grep -v -E "$(sed -n 's/^ (regex)"\(.*\)" .*/\1/p' <<<"$symbols")" || true)
[ -z "$others" ] && pass || fail "exports outside the symbols file's patterns: $others"

# Hardened: bound at start, read-only relocations, the stack protector and fortified calls;
# stripped, with the debug information in the -dbgsym package under the build id.
for elf in "$libdir/libquendle.so.1" "$root/usr/bin/quendle"; do
    dynamic=$(readelf -dW "$elf")
    grep -q -E 'FLAGS.*BIND_NOW|FLAGS_1.*NOW' <<<"$dynamic" && readelf -lW "$elf" 2>/dev/null | grep -q GNU_RELRO &&
        pass || fail "$elf is not linked with -z relro -z now"
    imports=$(nm -D --undefined-only "$elf")
    grep -q __stack_chk_fail <<<"$imports" && grep -q -E '__[a-z]+_chk' <<<"$imports" && pass ||
        fail "$elf has no stack protector or fortified calls"
    [ -z "$(readelf -SW "$elf" | grep -E '\.debug_|\.symtab')" ] && pass || fail "$elf is not stripped"
    id=$(readelf -n "$elf" | sed -n 's/.*Build ID: \([0-9a-f]*\)/\1/p')
    debug="/usr/lib/debug/.build-id/${id:0:2}/${id:2}.debug"
    found=$(for d in "$work/build/"*-dbgsym_*.deb; do dpkg-deb -c "$d"; done | grep -c -F ".$debug")
    [ -n "$id" ] && [ "$found" -eq 1 ] && pass || fail "no $debug for $elf in a -dbgsym package"
done
"$root/usr/bin/quendle" srt "$sample" "$work/tool.srt" >/dev/null && pass || fail "the packaged program failed"
[ -f "$root/usr/share/man/man1/quendle.1.gz" ] && pass || fail "no manual page"
[ -f "$root/usr/share/bash-completion/completions/quendle" ] && pass || fail "no completion"

export PKG_CONFIG_PATH="$libdir/pkgconfig"
# The packages' quendle.pc names /usr; unpacked into the scratch root, it lies under it.
# shellcheck disable=SC2046
if cc -std=c99 -Wall -Wextra -Werror "$source/tests/package/consumer.c" -o "$work/consumer" \
        $(pkg-config --define-variable=prefix="$root/usr" --cflags --libs quendle); then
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

# The packaged dist-info: License-Expression, and a RECORD of every file with its SHA-256
# (checked here with sha256sum and base64) and size.
if [ -d "$python_dir/quendle" ]; then
    info=$(ls -d "$python_dir/"quendle-*.dist-info)
    grep -q -x "License-Expression: MIT" "$info/METADATA" && pass || fail "no License-Expression in METADATA"
    # Read as installers read it: Core Metadata 2.4, the licence as an SPDX expression
    # only, without the free-text field or a licence classifier beside it.
    out=$(PYTHONPATH="$python_dir" /usr/bin/python3 -c '
import email.parser, importlib.metadata as m, sys
with open(sys.argv[1], "rb") as f:
    parsed = email.parser.BytesParser().parse(f)
read = m.metadata("quendle")
classifiers = [c for c in parsed.get_all("Classifier", []) if c.startswith("License ::")]
print(parsed["Metadata-Version"], parsed.get_all("License-Expression"), parsed["License"],
      classifiers, read["Metadata-Version"], read["License-Expression"])' "$info/METADATA")
    [ "$out" == "2.4 ['MIT'] None [] 2.4 MIT" ] && pass || fail "the packaged METADATA reads: $out"
    recorded=0
    wrong=""
    while IFS=, read -r path hash size; do
        [ "$path" == "${info##*/}/RECORD" ] && continue
        recorded=$((recorded + 1))
        hex=$(sha256sum "$python_dir/$path" | cut -d' ' -f1)
        # shellcheck disable=SC2059
        sum=$(printf "$(sed 's/../\\x&/g' <<<"$hex")" | base64 -w0 | tr '+/' '-_' | tr -d '=')
        [ "$hash" == "sha256=$sum" ] && [ "$size" == "$(stat -c %s "$python_dir/$path")" ] || wrong+=" $path"
    done <"$info/RECORD"
    # Bytecode that importing the package above left behind (where Python writes it) was
    # never installed, so no RECORD lists it.
    files=$(cd "$python_dir" && find quendle "${info##*/}" -type f ! -name RECORD ! -path '*/__pycache__/*' | wc -l)
    [ "$recorded" -eq "$files" ] && [ -z "$wrong" ] && pass ||
        fail "RECORD lists $recorded of $files files, wrong:$wrong"
fi

# libquendle-cil: the strong-named assembly where Debian's policy for CLI libraries puts one
# of the global assembly cache (/usr/lib/cli/Quendle-X.0, X.0 its version, the major number
# of the release), signed with the repository's key, listed for the cache's tools, with
# quendle-sharp.pc for mcs -pkg, depending on libquendle1 of at least this version.
cli_deb=$(ls "$work/build/"libquendle-cil_*.deb 2>/dev/null || true)
if [ -n "$cli_deb" ]; then
    version=$(dpkg-deb -f "$cli_deb" Version)
    [ "$(dpkg-deb -f "$work/build/"libquendle1_*.deb Version)" == "$version" ] &&
        grep -q -F "libquendle1 (>= $version)," <<<"$(dpkg-deb -f "$cli_deb" Depends)," && pass ||
        fail "libquendle-cil depends on: $(dpkg-deb -f "$cli_deb" Depends)"
    assembly_dir="/usr/lib/cli/Quendle-${version%%.*}.0"
    cli="$root$assembly_dir"
    [ -f "$cli/Quendle.dll" ] && [ -f "$cli/Quendle.dll.config" ] && pass ||
        fail "no Quendle.dll with its .config in $assembly_dir: $(dpkg-deb -c "$cli_deb")"
    [ "$(cat "$root/usr/share/cli-common/packages.d/libquendle-cil.installcligac" 2>&1)" == \
        "$assembly_dir/Quendle.dll" ] && pass || fail "libquendle-cil does not list its assembly for the cache"
    grep -q -x -F "prefix=/usr" "$root/usr/share/pkgconfig/quendle-sharp.pc" &&
        grep -q -x -F "Libs: -r:\${assemblydir}/Quendle.dll" "$root/usr/share/pkgconfig/quendle-sharp.pc" &&
        grep -q -x -F "assemblydir=\${prefix}${assembly_dir#/usr}" "$root/usr/share/pkgconfig/quendle-sharp.pc" &&
        pass || fail "quendle-sharp.pc: $(cat "$root/usr/share/pkgconfig/quendle-sharp.pc" 2>&1)"
fi
if [ -n "$cli_deb" ] && command -v mcs >/dev/null && command -v mono >/dev/null && command -v sn >/dev/null; then
    token() { "$@" | sed -n 's/^Public Key Token: \([0-9a-f]*\)$/\1/p'; }
    sn -q -p "$source/bindings/dotnet/Quendle.snk" "$work/Quendle.pub" >/dev/null
    key=$(token sn -t "$work/Quendle.pub")
    sn -q -vf "$cli/Quendle.dll" >/dev/null && [ -n "$key" ] && [ "$(token sn -T "$cli/Quendle.dll")" == "$key" ] &&
        pass || fail "Quendle.dll is not signed with the repository's key $key: $(sn -vf "$cli/Quendle.dll" 2>&1 | tail -n 1)"
    # Named by the major number and the key, as its clilibs file says.
    major=${version%%.*}
    named=$(cd "$work" && mono /usr/share/mono/MonoGetAssemblyName.exe "$cli/Quendle.dll" 2>/dev/null)
    [ "$named" == "Quendle, Version=$major.0.0.0, Culture=neutral, PublicKeyToken=$key" ] && pass ||
        fail "Quendle.dll is named $named"
    clilibs=$(dpkg-deb --ctrl-tarfile "$cli_deb" | tar -xO ./clilibs)
    [ "$clilibs" == "Quendle $major.0.0.0__$key libquendle-cil (>= $version)" ] && pass ||
        fail "libquendle-cil's clilibs: $clilibs"
    # Taken into a cache of the scratch root as the package's scripts take it into mono's,
    # the assembly is found there by its strong name, with MONO_PATH unset; the native
    # library by its .config, which the cache keeps beside it.
    gacutil -i "$cli/Quendle.dll" -root "$work/gac/lib" >/dev/null
    mcs -nologo -sdk:2 -langversion:ISO-2 -r:"$cli/Quendle.dll" -out:"$work/Host.exe" \
        "$source/tests/package/dotnet-consumer/Host.cs"
    out=$(cd "$work" && env -u MONO_PATH MONO_GAC_PREFIX="$work/gac" mono "$work/Host.exe" "$sample" \
        "$work/dotnet.srt" 2>&1 | grep -E "^(converted|gac) " || true)
    [ "$out" == "converted 1
gac 1" ] && cmp -s "$work/dotnet.srt" "$work/tool.srt" && pass ||
        fail "the .NET host against libquendle-cil's assembly in a cache: $out"
    # Installed with dpkg on this system (seen through an overlay), then purged.
    status=0
    out=$(bash "$source/tests/package/installed-cli.sh" "$work/build" \
        "$source/tests/package/dotnet-consumer/Host.cs" "$sample" 2>&1) || status=$?
    case $status in
        0) pass ;;
        # Said without the word that makes ctest count the whole test as skipped.
        77) echo "libquendle-cil was not installed with dpkg: ${out#SKIPPED: }" ;;
        *) fail "libquendle-cil installed: $out" ;;
    esac
fi

# Installed from the same build under another prefix, chosen only now: the program finds
# the library by its run path, quendle.pc names that prefix, and no Debian file comes
# along (those are the packages' own). In /usr the program has no run path.
unset LD_LIBRARY_PATH
elsewhere="$work/elsewhere"
cmake --install "$work/build" --prefix "$elsewhere" >/dev/null
"$elsewhere/bin/quendle" --version >/dev/null 2>&1 && pass ||
    fail "installed under another prefix, the program does not find its library"
readelf -d "$elsewhere/bin/quendle" | grep -q 'RUNPATH.*\$ORIGIN/\.\./lib' && pass ||
    fail "the program installed elsewhere has no run path to its library"
! readelf -d "$root/usr/bin/quendle" | grep -q -E 'RUNPATH|RPATH' && pass ||
    fail "the packaged program has a run path"
grep -q -x "prefix=$elsewhere" "$elsewhere/lib/$multiarch/pkgconfig/quendle.pc" && pass ||
    fail "quendle.pc of the install elsewhere: $(head -n 3 "$elsewhere/lib/$multiarch/pkgconfig/quendle.pc")"
grep -q -x "prefix=/usr" "$root/usr/lib/$multiarch/pkgconfig/quendle.pc" && pass ||
    fail "quendle.pc of the package: $(head -n 3 "$root/usr/lib/$multiarch/pkgconfig/quendle.pc")"
[ ! -e "$elsewhere/share/doc" ] && [ ! -e "$elsewhere/share/lintian" ] && pass ||
    fail "cmake --install lays Debian's files: $(ls "$elsewhere/share/doc" "$elsewhere/share/lintian" 2>&1)"
# The manual page gives the build's version and a date, not a bare year.
shown=$(LD_LIBRARY_PATH="$libdir" "$root/usr/bin/quendle" --version | head -n 1 | cut -d' ' -f2)
title=$(zcat "$root/usr/share/man/man1/quendle.1.gz" | grep '^\.TH')
grep -q -x -E "\.TH QUENDLE 1 \"[0-9]{4}-[0-9]{2}-[0-9]{2}\" \"Quendle $shown\" .*" <<<"$title" &&
    pass || fail "the manual page's title: $title"
export LD_LIBRARY_PATH="$libdir"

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
