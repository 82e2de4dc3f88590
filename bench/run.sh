#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Quendle's benchmarks, with the figures they print:
#  1. the caption converter against `cat`, as whole processes, on generated scripts of
#     8 MiB and 256 MiB (the echo sent to /dev/null), and its peak resident memory; then
#     the converter's CPU time alone, in memory;
#     the echo into a pipe, beside the pipe alone;
#  2. `quendle check` against `quendle srt` on the same scripts, and its peak memory;
#     `quendle srt --line-breaks=srt` and `quendle vtt` against `quendle srt`;
#  3. `quendle pcr` against `cat` on a transport stream in the page cache;
#  4. `quendle pcr --check` against `cat` on constant-bitrate streams of 48 MB and 480 MB,
#     with its peak memory for both;
#  5. `quendle pcr --check` on a pcap capture of the 480 MB stream (raw UDP, 7 packets a
#     datagram) against the stream itself, per byte, and its peak memory;
#  6. `quendle ts --check` (the whole stream check) against `quendle pcr --check` on the
#     480 MB stream, in wall and CPU time, and the peak memory of both; the clock check may
#     be another build's (QUENDLE_BENCH_CLOCK_CHECK);
#  7. the Python package's read_pcrs and check_pcr on the 480 MB stream, against `cat`;
#  8. the packet reader against a plain copy of every packet (Google Benchmark).
set -eu
cd "$(dirname "$0")/.."
runs=${QUENDLE_BENCH_RUNS:-5}
cmake --preset release >/dev/null
cmake --build --preset release >/dev/null
bin=build/release
work=build/bench
mkdir -p "$work"
quendle=$bin/tools/quendle

# Best wall-clock time of $runs runs of a command line, in seconds. Each run writes a new
# file ($2, removed first) after `sync`, so that no run waits for the write-back of the
# files that earlier runs wrote.
best() {
    local best="" t
    for _ in $(seq "$runs"); do
        rm -f "${2:-/nonexistent}"
        sync
        t=$( { TIMEFORMAT=%R; time bash -c "$1" >/dev/null 2>&1; } 2>&1 )
        if [ -z "$best" ] || awk -v a="$t" -v b="$best" 'BEGIN { exit !(a < b) }'; then best=$t; fi
    done
    echo "$best"
}
# Rows of two times in, "median-of-first median-of-second median-of-ratios" out, the ratio
# being each row's second over its first.
medians() {
    awk '
        function median(v, n,   i, j, t) {
            for (i = 2; i <= n; i++) for (j = i; j > 1 && v[j - 1] > v[j]; j--) {
                t = v[j]; v[j] = v[j - 1]; v[j - 1] = t
            }
            return n % 2 ? v[(n + 1) / 2] : (v[n / 2] + v[n / 2 + 1]) / 2
        }
        { n++; a[n] = $1; b[n] = $2; r[n] = $1 > 0 ? $2 / $1 : 0 }
        END { printf "%.3f %.3f %.2f\n", median(a, n), median(b, n), median(r, n) }'
}
# Two command lines timed in turn, $runs rounds, each run as `best` runs it (a new file
# after `sync`): "median-of-first median-of-second median-of-ratios", the ratio being the
# second's time over the first's in the same round. This machine's speed drifts from
# minute to minute; a ratio taken within one round drifts far less.
interleaved() {
    local first second
    for _ in $(seq "$runs"); do
        rm -f "${2:-/nonexistent}"
        sync
        first=$( { TIMEFORMAT=%R; time bash -c "$1" >/dev/null 2>&1; } 2>&1 )
        rm -f "${4:-/nonexistent}"
        sync
        second=$( { TIMEFORMAT=%R; time bash -c "$3" >/dev/null 2>&1; } 2>&1 )
        echo "$first $second"
    done | medians
}
# The same for CPU time (user and system) of two command lines that write nothing:
# "median-of-first median-of-second median-of-ratios". CPU time holds better than wall time
# on a machine that others load, though not wholly: a loaded machine's caches are shared.
interleaved_cpu() {
    local first second
    for _ in $(seq "$runs"); do
        first=$( { TIMEFORMAT='%U %S'; time bash -c "exec $1" >/dev/null 2>&1; } 2>&1 )
        second=$( { TIMEFORMAT='%U %S'; time bash -c "exec $2" >/dev/null 2>&1; } 2>&1 )
        echo "$first $second"
    done | awk '{ print $1 + $2, $3 + $4 }' | medians
}
peak_kib() {
    if [ -x /usr/bin/time ]; then
        /usr/bin/time -f %M bash -c "exec $1" 2>&1 >/dev/null | tail -n 1
    else
        echo "n/a"
    fi
}

echo "== caption conversion ($runs interleaved rounds: medians of the times and of each round's ratio)"
echo "(cat copies in the kernel with copy_file_range; dd bs=1M, which copies through the"
echo " process as the converter must, is shown beside it)"
printf '%-10s %10s %10s %12s %8s %8s %14s\n' script "cat (s)" "dd (s)" "quendle (s)" "/cat" "/dd" "peak RSS (KiB)"
for size in 8 256; do
    script=$work/script-$size.txt
    [ -f "$script" ] || $bin/bench/quendle_generate_script "$size" "$script"
    cat "$script" >/dev/null
    convert="'$quendle' srt '$script' '$work/out.srt' > /dev/null"
    read -r tcat tq rcat <<<"$(interleaved "cat '$script' > '$work/copy.txt'" "$work/copy.txt" \
        "$convert" "$work/out.srt")"
    read -r tdd _ rdd <<<"$(interleaved "dd if='$script' of='$work/copy.txt' bs=1M status=none" \
        "$work/copy.txt" "$convert" "$work/out.srt")"
    rss=$(peak_kib "'$quendle' srt '$script' '$work/out.srt' > /dev/null")
    printf '%-10s %10s %10s %12s %8s %8s %14s\n' "$size MiB" "$tcat" "$tdd" "$tq" "$rcat" "$rdd" "$rss"
done
rm -f "$work/copy.txt" "$work/out.srt"

echo
echo "== the echo into a pipe ($runs interleaved rounds), 256 MiB script; beside it the pipe"
echo "   alone: the echo's bytes copied through a pipe in 64 KiB writes"
script=$work/script-256.txt
"$quendle" srt "$script" "$work/out.srt" >"$work/echo.txt"
read -r tcat tq rq <<<"$(interleaved "cat '$script' > '$work/copy.txt'" "$work/copy.txt" \
    "'$quendle' srt '$script' '$work/out.srt' | cat > /dev/null" "$work/out.srt")"
read -r _ tpipe rpipe <<<"$(interleaved "cat '$script' > '$work/copy.txt'" "$work/copy.txt" \
    "dd if='$work/echo.txt' bs=64k status=none | cat > /dev/null")"
printf '%-22s %10s %8s\n' "" "time (s)" "/cat"
printf '%-22s %10s %8s\n' "quendle srt | cat" "$tq" "$rq"
printf '%-22s %10s %8s\n' "dd bs=64k | cat" "$tpipe" "$rpipe"
rm -f "$work/copy.txt" "$work/out.srt" "$work/echo.txt"

echo
echo "== quendle check against quendle srt on the same scripts ($runs interleaved rounds),"
echo "   findings to /dev/null"
printf '%-10s %12s %12s %8s %10s %16s\n' script "srt (s)" "check (s)" "/srt" findings "check RSS (KiB)"
for size in 8 256; do
    script=$work/script-$size.txt
    read -r tq tc rc <<<"$(interleaved "'$quendle' srt '$script' '$work/out.srt' > /dev/null" \
        "$work/out.srt" "'$quendle' check '$script' > /dev/null")"
    findings=$("$quendle" check "$script" 2>&1 >/dev/null | tail -n 1)
    rss=$(peak_kib "'$quendle' check '$script'")
    printf '%-10s %12s %12s %8s %10s %16s\n' "$size MiB" "$tq" "$tc" "$rc" \
        "$(echo "$findings" | awk '{ print $1 + $3 }')" "$rss"
done
rm -f "$work/out.srt"

echo
echo "== the other forms of the conversion against quendle srt on the 256 MiB script ($runs"
echo "   interleaved rounds), the echo to /dev/null"
printf '%-24s %12s %12s %8s\n' form "srt (s)" "form (s)" "/srt"
script=$work/script-256.txt
for form in "srt --line-breaks=srt:out2.srt" "vtt:out.vtt"; do
    read -r tq tf rf <<<"$(interleaved "'$quendle' srt '$script' '$work/out.srt' > /dev/null" \
        "$work/out.srt" "'$quendle' ${form%%:*} '$script' '$work/${form##*:}' > /dev/null" \
        "$work/${form##*:}")"
    printf '%-24s %12s %12s %8s\n' "${form%%:*}" "$tq" "$tf" "$rf"
done
rm -f "$work/out.srt" "$work/out2.srt" "$work/out.vtt"

echo
echo "== the converter's own work: a 32 MiB script in memory, both outputs discarded;"
echo "   the script check of the same script, findings discarded"
$bin/bench/quendle_convert_bench --benchmark_color=false --benchmark_repetitions="$runs" \
    --benchmark_report_aggregates_only=true 2>&1 | grep -E '^(Convert|Check|Benchmark|-)' || true

echo
echo "== quendle pcr (best of $runs)"
stream=$work/stream.ts
if [ ! -f "$stream" ]; then
    for _ in $(seq 8192); do cat tests/data/ts/small.ts; done >"$stream"
fi
cat "$stream" >/dev/null
tcat=$(best "cat '$stream' > /dev/null")
tq=$(best "'$quendle' pcr '$stream' > /dev/null")
printf '%-10s %10s %12s %8.2f\n' "$(( $(stat -c %s "$stream") >> 20 )) MiB" "$tcat" "$tq" "$(awk -v a="$tq" -v b="$tcat" 'BEGIN { print a / b }')"

echo
echo "== quendle pcr --check (best of $runs): target at most 3x cat; peak memory may grow"
echo "   by 32 bytes for each PCR of the longer stream's segment (24 kept, 8 while it is"
echo "   judged), plus 1 MiB"
printf '%-10s %10s %12s %8s %10s %14s\n' stream "cat (s)" "check (s)" "/cat" PCRs "peak RSS (KiB)"
declare -A pcrs rss
for size in 48 480; do
    stream=$work/clock-$size.ts
    [ -f "$stream" ] ||
        /usr/bin/python3 bench/generate_stream.py tests/data/ts/cbr-pcr20.ts 400000 "$size" "$stream"
    cat "$stream" >/dev/null
    tcat=$(best "cat '$stream' > /dev/null")
    tq=$(best "'$quendle' pcr --check --quiet '$stream' > /dev/null")
    rss[$size]=$(peak_kib "'$quendle' pcr --check --quiet '$stream'")
    pcrs[$size]=$("$quendle" pcr --check --quiet "$stream" |
        awk '$1 ~ /^[0-9]+$/ && $2 ~ /^[0-9]+$/ { sum += $2 } END { print sum + 0 }')
    printf '%-10s %10s %12s %8.2f %10s %14s\n' "$size MiB" "$tcat" "$tq" \
        "$(awk -v a="$tq" -v b="$tcat" 'BEGIN { print a / b }')" "${pcrs[$size]}" "${rss[$size]}"
done
if [ "${rss[48]}" != "n/a" ]; then
    echo "memory: $(( rss[480] - rss[48] )) KiB more for the larger stream; allowed" \
        "$(( (pcrs[480] - pcrs[48]) * 32 / 1024 + 1024 )) KiB"
fi

echo
echo "== quendle pcr --check on a capture (best of $runs): target at least half the stream's speed"
stream=$work/clock-480.ts
capture=$work/clock-480.pcap
[ -f "$capture" ] || /usr/bin/python3 bench/generate_capture.py "$stream" 400000 "$capture"
cat "$stream" "$capture" >/dev/null
ts=$(best "'$quendle' pcr --check --quiet '$stream' > /dev/null")
tc=$(best "'$quendle' pcr --check --quiet '$capture' > /dev/null")
printf '%-10s %12s %10s %10s %14s\n' input "size (MB)" "check (s)" "MB/s" "peak RSS (KiB)"
for pair in "stream:$stream:$ts" "capture:$capture:$tc"; do
    IFS=: read -r name file t <<<"$pair"
    bytes=$(stat -c %s "$file")
    printf '%-10s %12.1f %10s %10.0f %14s\n' "$name" "$(awk -v b="$bytes" 'BEGIN { print b / 1e6 }')" \
        "$t" "$(awk -v b="$bytes" -v t="$t" 'BEGIN { print b / 1e6 / t }')" \
        "$(peak_kib "'$quendle' pcr --check --quiet '$file'")"
done
echo "capture speed / stream speed: $(awk -v s="$ts" -v c="$tc" -v bs="$(stat -c %s "$stream")" \
    -v bc="$(stat -c %s "$capture")" 'BEGIN { printf "%.2f", (bc / c) / (bs / s) }')"

echo
# The clock check to hold the stream check to: this build's, or that of another build
# (QUENDLE_BENCH_CLOCK_CHECK=path/to/quendle), such as the release the goal was set against.
clock_check=${QUENDLE_BENCH_CLOCK_CHECK:-$quendle}
echo "== quendle ts --check against quendle pcr --check on the 480 MiB stream ($runs interleaved"
echo "   rounds; target: at most 1.5x); pcr --check of $clock_check"
stream=$work/clock-480.ts
cat "$stream" >/dev/null
read -r tp tt ratio <<<"$(interleaved "'$clock_check' pcr --check --quiet '$stream'" "" \
    "'$quendle' ts --check --quiet '$stream'" "")"
read -r cp ct cratio <<<"$(interleaved_cpu "'$clock_check' pcr --check --quiet '$stream'" \
    "'$quendle' ts --check --quiet '$stream'")"
printf '%-24s %10s %10s %14s\n' command "check (s)" "CPU (s)" "peak RSS (KiB)"
printf '%-24s %10s %10s %14s\n' "pcr --check" "$tp" "$cp" \
    "$(peak_kib "'$clock_check' pcr --check --quiet '$stream'")"
printf '%-24s %10s %10s %14s\n' "ts --check" "$tt" "$ct" \
    "$(peak_kib "'$quendle' ts --check --quiet '$stream'")"
echo "ts --check / pcr --check: $ratio in time, $cratio in CPU time (medians of the rounds' ratios)"

echo
if [ -d "$bin/python/quendle" ]; then
    echo "== Python: quendle.read_pcrs and check_pcr on the 480 MiB stream (target: at most 3x cat)"
    stream=$work/clock-480.ts
    echo "cat $(best "cat '$stream' > /dev/null") s"
    PYTHONPATH=$bin/python /usr/bin/python3 bench/read_pcrs_bench.py "$stream" "$runs"
else
    echo "== Python: SKIPPED (the release build has no Python package)"
fi

echo
echo "== packet reader"
$bin/bench/quendle_packet_bench --benchmark_color=false

echo
echo "== capture reader against the packet splitter, 256 MiB each from memory"
$bin/bench/quendle_capture_bench
