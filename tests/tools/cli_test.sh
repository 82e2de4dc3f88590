#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The command-line host, as a shell user meets it: exit codes, messages, output.
set -u
quendle=$1
data=$2
sample=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
passed=0
failed=0

check() {  # NAME EXPECTED ACTUAL
    if [ "$2" == "$3" ]; then
        passed=$((passed + 1))
    else
        failed=$((failed + 1))
        printf 'FAILED: %s\n  expected: %q\n  actual:   %q\n' "$1" "$2" "$3"
    fi
}

"$quendle" --version >"$work/out" 2>&1; check "--version exits 0" 0 $?
check "--version prints the version" 1 "$(grep -c -E '^quendle [0-9]+\.[0-9]+\.[0-9]+(-dev)?$' "$work/out")"
# A tree whose CHANGELOG.md has not dated its newest section says it is no release.
if [ "$(grep -m 1 '^## ' "$(dirname "$0")/../../CHANGELOG.md")" == "## Unreleased" ]; then
    check "--version of an unreleased tree ends in -dev" 1 "$(grep -c -E '^quendle .*-dev$' "$work/out")"
else
    check "--version of a release has no -dev" 0 "$(grep -c -E '^quendle .*-dev$' "$work/out")"
fi
check "--version names the licence" 1 "$(grep -c -E '^License MIT' "$work/out")"
"$quendle" --help >"$work/out" 2>&1; check "--help exits 0" 0 $?
check "--help names every command" 3 "$(grep -c -E "^  (srt|check|pcr) " "$work/out")"

"$quendle" >"$work/out" 2>"$work/err"; check "no command exits 2" 2 $?
check "a wrong call says what is wrong" "quendle: missing command" "$(head -n 1 "$work/err")"
check "a wrong call says where help is" "Try 'quendle --help'." "$(tail -n 1 "$work/err")"
check "nothing on standard output" "" "$(cat "$work/out")"
"$quendle" srt only-one 2>/dev/null; check "a missing argument exits 2" 2 $?
"$quendle" frobnicate a b 2>/dev/null; check "an unknown command exits 2" 2 $?

name="$work/字幕 ☂.srt"
"$quendle" srt "$sample" "$name" >"$work/echo" 2>"$work/err"; check "srt exits 0" 0 $?
check "srt writes the SRT" "" "$(cmp "$name" "$data/sample.srt" 2>&1)"
check "srt echoes every cue" "" "$(cmp "$work/echo" "$data/sample.echo" 2>&1)"
check "srt is quiet on standard error" "" "$(cat "$work/err")"

"$quendle" srt "$work/missing.txt" "$work/out.srt" 2>"$work/err"; check "missing script exits 1" 1 $?
check "missing script message" "quendle: cannot read '$work/missing.txt': No such file or directory" "$(cat "$work/err")"
check "missing script creates nothing" "no" "$([ -e "$work/out.srt" ] && echo yes || echo no)"
"$quendle" srt "$sample" "$work/no/such/dir.srt" >/dev/null 2>"$work/err"; check "unwritable target exits 1" 1 $?
check "unwritable target message" "quendle: cannot write '$work/no/such/dir.srt': No such file or directory" "$(cat "$work/err")"
"$quendle" srt "$work" "$work/out.srt" 2>"$work/err"; check "folder as script exits 1" 1 $?
check "folder as script message" "quendle: cannot read '$work': Is a directory" "$(cat "$work/err")"
if [ -w /dev/full ]; then
    "$quendle" srt "$sample" /dev/full >/dev/null 2>"$work/err"; check "full disk exits 1" 1 $?
    check "full disk message" "quendle: cannot write '/dev/full': No space left on device" "$(cat "$work/err")"
fi

"$quendle" srt - "$work/stdin.srt" <"$sample" >"$work/echo" 2>"$work/err"; check "srt - exits 0" 0 $?
check "srt - reads the script from standard input" "" "$(cmp "$work/stdin.srt" "$data/sample.srt" 2>&1)"
check "srt - echoes every cue" "" "$(cmp "$work/echo" "$data/sample.echo" 2>&1)"
"$quendle" srt - "$work/stdin.srt" <"$work" 2>"$work/err"; check "a folder on standard input exits 1" 1 $?
check "a folder on standard input names it" "quendle: cannot read 'standard input': Is a directory" "$(cat "$work/err")"
"$quendle" srt "$sample" - >"$work/out" 2>"$work/err"; check "srt SCRIPT - exits 2" 2 $?
check "srt SCRIPT - says why" "quendle: the SRT file cannot be standard output while it carries the echo (--no-echo frees it)" "$(head -n 1 "$work/err")"
check "srt SCRIPT - writes nothing" "" "$(cat "$work/out")"
if [ -w /dev/full ]; then
    for args in "--help" "--version" "srt $sample $work/full.srt" "pcr $data/ts/small.ts"; do
        # shellcheck disable=SC2086
        "$quendle" $args >/dev/full 2>"$work/err"; check "$args > /dev/full exits 1" 1 $?
        check "$args > /dev/full says so" "quendle: cannot write 'standard output': No space left on device" "$(cat "$work/err")"
    done
fi

cp "$sample" "$work/own.txt"
"$quendle" srt "$work/own.txt" "$work/own.txt" 2>"$work/err"; check "script as its own target exits 1" 1 $?
check "script as its own target message" "quendle: cannot write '$work/own.txt': it is the script itself" "$(cat "$work/err")"
check "the script is left as it was" "" "$(cmp "$work/own.txt" "$sample" 2>&1)"

"$quendle" pcr "$data/ts/small.ts" >"$work/pcr" 2>"$work/err"; check "pcr exits 0" 0 $?
check "pcr lists every PCR" "" "$(cmp "$work/pcr" "$data/ts/small.pcr.out" 2>&1)"
check "pcr is quiet on standard error" "" "$(cat "$work/err")"
"$quendle" pcr - <"$data/ts/small.ts" >"$work/pcr" 2>/dev/null; check "pcr - exits 0" 0 $?
check "pcr - reads standard input" "" "$(cmp "$work/pcr" "$data/ts/small.pcr.out" 2>&1)"
{ cat "$data/ts/small.ts"; head -c 100 "$data/ts/small.ts"; } >"$work/partial.ts"
"$quendle" pcr "$work/partial.ts" >"$work/pcr" 2>"$work/err"; check "partial packet exits 0" 0 $?
check "partial packet warning" "quendle: '$work/partial.ts': ignored 100 trailing bytes, not a whole packet" "$(cat "$work/err")"
check "partial packet keeps the rest" "" "$(cmp "$work/pcr" "$data/ts/small.pcr.out" 2>&1)"
# small.ts has a variable bitrate and no fault; cbr-pcr120.ts breaks the interval limits.
for stream in small:0 cbr-pcr120:1; do
    status=${stream#*:}
    stream=${stream%:*}
    "$quendle" pcr --check --json - <"$data/ts/$stream.ts" >"$work/check.json"; check "pcr --check $stream exits $status" "$status" $?
    check "pcr --check $stream gives the recorded report" "" "$(cmp "$work/check.json" "$data/ts/$stream.check.json" 2>&1)"
done
"$quendle" pcr "$work/missing.ts" 2>"$work/err"; check "missing stream exits 1" 1 $?
check "missing stream message" "quendle: cannot read '$work/missing.ts': No such file or directory" "$(cat "$work/err")"

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
