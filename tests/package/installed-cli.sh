#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# libquendle-cil as a user gets it: installed with dpkg, beside libquendle1 and quendle, into
# this machine's own system seen through a throwaway overlay (in a mount namespace of its
# own, so that nothing reaches the real system). There the package's maintainer scripts
# put the assembly into mono's global assembly cache; a C# host built with
# `mcs -pkg:quendle-sharp` runs with MONO_PATH unset, finds the assembly in the cache and
# converts the sample as the packaged program does; then the three packages are purged,
# and nothing they or their scripts made may be left, nor anything of the system removed.
#
#   installed-cli.sh PACKAGE_FOLDER HOST_SOURCE SAMPLE
#
# Prints FAILED lines and exits 1 on a failure; exits 77 with a SKIPPED line where it
# cannot run (not root, no mount namespaces or overlays, no mono or cli-common).
set -eu
if [ "${1:-}" != --inside ]; then
    if [ "$(id -u)" -ne 0 ] || ! command -v unshare >/dev/null; then
        echo "SKIPPED: installing the packages needs root and unshare"
        exit 77
    fi
    for tool in mcs mono gacutil /usr/share/cli-common/gac-package-install; do
        if ! command -v "$tool" >/dev/null; then
            echo "SKIPPED: $tool is not installed (Debian: mono-mcs, mono-runtime, cli-common)"
            exit 77
        fi
    done
    scratch=$(mktemp -d)
    status=0
    unshare -m --propagation private bash "$0" --inside "$scratch" "$@" || status=$?
    rmdir "$scratch"
    exit "$status"
fi
scratch=$2
packages=$(cd "$3" && pwd)
host=$4
sample=$5

mount -t tmpfs tmpfs "$scratch"
mkdir "$scratch/upper" "$scratch/work" "$scratch/system"
if ! mount -t overlay overlay -o "lowerdir=/,upperdir=$scratch/upper,workdir=$scratch/work" \
        "$scratch/system" 2>/dev/null; then
    echo "SKIPPED: no overlay of / can be mounted here"
    exit 77
fi
system=$scratch/system
upper=$scratch/upper
mount -t proc proc "$system/proc"
mount --rbind /dev "$system/dev"
test=/tmp/quendle-installed-cli
mkdir -p "$system$test/home"
cp "$packages/"libquendle1_*.deb "$packages/"quendle_*.deb "$packages/"libquendle-cil_*.deb \
    "$host" "$system$test/"
cp "$sample" "$system$test/sample.txt"
failed=0
fail() { echo "FAILED: $*"; failed=1; }
inside() { chroot "$system" /usr/bin/env -u MONO_PATH -u MONO_GAC_PREFIX HOME="$test/home" \
    /bin/bash -c "cd $test && $1"; }

# What the system holds before, where the purge must bring it back: the files the overlay
# has taken up (the loader's cache, renewed now so that the packages' trigger finds it
# current), each with its contents. dpkg's own records and logs, man-db's index of the
# manual pages (its trigger writes it anew, with the time, whenever a package brings or
# takes manual pages) and the test's folder are not the packages' files.
inside "ldconfig"
state() {
    (cd "$upper" && find . \( -path ./var/lib/dpkg -o -path ./var/log -o -path ./var/cache/man \
        -o -path ".$test" \) -prune \
        -o ! -path . -print | LC_ALL=C sort | while IFS= read -r path; do
            if [ -f "$path" ] && [ ! -L "$path" ]; then
                echo "$path $(sha256sum <"$path" | cut -d' ' -f1)"
            else
                echo "$path $(stat -c '%F %t:%T' "$path")"
            fi
        done)
}
state >"$scratch/before"

if ! inside "dpkg -i libquendle1_*.deb quendle_*.deb libquendle-cil_*.deb" >"$scratch/dpkg.log" 2>&1; then
    echo "FAILED: dpkg -i: $(tail -n 5 "$scratch/dpkg.log")"
    exit 1
fi
listed=$(inside "gacutil -l Quendle" | grep '^Quendle, ' || true)
grep -q -E '^Quendle, Version=[0-9]+\.0\.0\.0, Culture=neutral, PublicKeyToken=[0-9a-f]{16}$' <<<"$listed" ||
    fail "the assembly is not in the global assembly cache: $listed"
if inside "mcs -nologo -sdk:2 -langversion:ISO-2 -pkg:quendle-sharp -out:Host.exe Host.cs" \
        >"$scratch/mcs.log" 2>&1; then
    out=$(inside "mono Host.exe sample.txt dotnet.srt" 2>&1) || fail "the host failed: $out"
    [ "$(grep -E '^(pcr|converted|gac) ' <<<"$out")" == "pcr 1 1
converted 1
gac 1" ] || fail "the host, with MONO_PATH unset, printed: $out"
    inside "quendle srt sample.txt tool.srt" >/dev/null || fail "the installed program failed"
    cmp -s "$system$test/dotnet.srt" "$system$test/tool.srt" ||
        fail "the host wrote another file than the program"
else
    fail "mcs -pkg:quendle-sharp: $(cat "$scratch/mcs.log")"
fi

inside "dpkg --purge libquendle-cil quendle libquendle1" >"$scratch/purge.log" 2>&1 ||
    fail "dpkg --purge: $(tail -n 5 "$scratch/purge.log")"
[ -z "$(inside "gacutil -l Quendle" | grep '^Quendle, ' || true)" ] ||
    fail "the assembly is still in the global assembly cache after the purge"
# What the purge left: a file or folder that was not there before (a folder only when the
# system has none of that name; the overlay copies up the folders it writes in), a file
# whose contents changed, a file of the system removed.
state >"$scratch/after"
left=$(LC_ALL=C comm -13 "$scratch/before" "$scratch/after" | while read -r path what; do
    case $what in
        directory*) [ -d "/$path" ] || echo "${path#.}" ;;
        "character special file 0:0") echo "${path#.} (removed)" ;;
        *) [ -f "/$path" ] && cmp -s "/$path" "$upper/$path" || echo "${path#.}" ;;
    esac
done)
[ -z "$left" ] || fail "the purge left: $left"
exit "$failed"
