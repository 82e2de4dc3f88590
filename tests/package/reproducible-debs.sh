#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The Debian packages are the same bytes however they are made: the same sources copied
# into folders of other names, built in other folders, under umask 022 and 002, in the C
# and a UTF-8 locale give byte-identical .deb files, without SOURCE_DATE_EPOCH (their date
# is then the release's, from CHANGELOG.md) and with it (its date, in the files and in the
# changelog).
#
#   reproducible-debs.sh SOURCE_FOLDER
set -eu
source=$(cd "$1" && pwd)
for tool in dpkg-deb cpack; do
    command -v "$tool" >/dev/null || { echo "SKIPPED: $tool is not installed"; exit 0; }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0
passed=0
fail() { echo "FAILED: $*"; failed=$((failed + 1)); }
pass() { passed=$((passed + 1)); }
unset SOURCE_DATE_EPOCH
# One copy of the source, taken at once, of which each build gets a copy of its own.
mkdir "$work/pristine"
(cd "$source" && git ls-files -z --cached --others --exclude-standard 2>/dev/null ||
    find . -type f -not -path './build/*' -print0) |
    (cd "$source" && xargs -0 cp --parents -t "$work/pristine")

# packages NAME UMASK LOCALE [EPOCH]: a copy of the source, built and packaged in
# $work/NAME-build, with the packages in $work/NAME.
packages() {
    local name=$1 mask=$2 locale=$3 epoch=${4:-}
    local copy="$work/source-$name"
    mkdir -p "$work/$name"
    cp -a "$work/pristine" "$copy"
    (
        umask "$mask"
        export LC_ALL=$locale
        [ -z "$epoch" ] || export SOURCE_DATE_EPOCH=$epoch
        cmake -S "$copy" -B "$work/$name-build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
            -DCMAKE_INSTALL_PREFIX=/usr -DQUENDLE_TESTS=OFF -DQUENDLE_BENCHMARKS=OFF >/dev/null
        cmake --build "$work/$name-build" --parallel "${CMAKE_BUILD_PARALLEL_LEVEL:-4}" >/dev/null
        cd "$work/$name-build" && cpack -G DEB >/dev/null
        mv ./*.deb "$work/$name/"
    )
}

compare() {
    local first=$1 second=$2
    local count=0
    for deb in "$work/$first/"*.deb; do
        count=$((count + 1))
        cmp -s "$deb" "$work/$second/$(basename "$deb")" && pass ||
            fail "$(basename "$deb") differs between $first and $second"
    done
    [ "$count" -ge 3 ] && [ "$count" -eq "$(ls "$work/$second/"*.deb | wc -l)" ] && pass ||
        fail "$first made $count packages, $second $(ls "$work/$second/"*.deb | wc -l)"
}

locale=C.UTF-8
locale -a 2>/dev/null | grep -q -i '^c\.utf-\?8$' || locale=C
packages first 022 C
packages second-build 002 "$locale"
compare first second-build

# With SOURCE_DATE_EPOCH (2027-01-02 03:04:05 UTC): both ways alike, and dated by it.
packages dated 002 "$locale" 1798859045
(cd "$work/dated-build" && umask 022 && LC_ALL=C SOURCE_DATE_EPOCH=1798859045 cpack -G DEB >/dev/null)
mkdir -p "$work/dated-again"
mv "$work/dated-build/"*.deb "$work/dated-again/"
compare dated dated-again
deb=$(ls "$work/dated/"libquendle1_*.deb)
dpkg-deb -c "$deb" | grep -q ' 2027-01-02 03:04 ./usr/lib/' && pass || fail "the files are not dated by SOURCE_DATE_EPOCH"
dpkg-deb --fsys-tarfile "$deb" | tar -xO ./usr/share/doc/libquendle1/changelog.gz | gzip -dc |
    grep -q 'Sat, 02 Jan 2027 03:04:05 +0000' && pass || fail "the changelog is not dated by SOURCE_DATE_EPOCH"
# Without it, the date of CHANGELOG.md's newest dated section.
released=$(sed -n 's/^## [0-9.]* - \([0-9-]*\)$/\1/p' "$source/CHANGELOG.md" | head -n 1)
dpkg-deb -c "$(ls "$work/first/"libquendle1_*.deb)" | grep -q " $released 00:00 ./usr/lib/" && pass ||
    fail "without SOURCE_DATE_EPOCH the files are not dated $released"
# Directories and files as Debian wants them, whatever the umask.
modes=$(dpkg-deb -c "$(ls "$work/second-build/"libquendle-dev_*.deb)" | awk '{print $1}' | sort -u | tr '\n' ' ')
[ "$modes" == "-rw-r--r-- drwxr-xr-x lrwxrwxrwx " ] && pass || fail "modes under umask 002: $modes"

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
