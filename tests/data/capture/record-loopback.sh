#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Records loopback.pcap: two seconds of a real sender on the loopback interface, one flow
# of transport packets straight in UDP (port 1234) and one in RTP (port 1236), as tcpdump
# captures them with nanosecond stamps. Needs root (for tcpdump), ffmpeg and tcpdump.
set -eu
out=${1:-loopback.pcap}
tcpdump -i lo -w "$out" --time-stamp-precision=nano udp port 1234 or udp port 1236 &
capture=$!
sleep 1
source="-re -f lavfi -i testsrc=size=160x120:rate=25 -t 2 -c:v mpeg2video -b:v 300k"
# shellcheck disable=SC2086
ffmpeg -hide_banner -loglevel error $source -f mpegts -muxrate 600k \
    "udp://127.0.0.1:1234?pkt_size=1316" &
# shellcheck disable=SC2086
ffmpeg -hide_banner -loglevel error $source -muxrate 600k -f rtp_mpegts "rtp://127.0.0.1:1236"
wait %2
sleep 1
kill "$capture"
wait "$capture" || true
