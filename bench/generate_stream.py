#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Writes a constant-bitrate transport stream of about MIB mebibytes whose clock runs on
without a break: copies of a real 188-byte-packet stream one after the other, each copy's
PCRs moved on by the copy's duration at the given bitrate, and every PID's
continuity_counter carried on from one copy into the next.

    generate_stream.py SOURCE.ts BITRATE MIB OUT.ts
"""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "tools"))
import ts_derive  # noqa: E402


def main(source, bitrate, mib, out):
    with open(source, "rb") as f:
        packets = ts_derive.split(f.read())
    # 27 MHz ticks a copy lasts: its bits over the bitrate.
    ticks, rest = divmod(len(packets) * 188 * 8 * 27_000_000, bitrate)
    if rest:
        raise SystemExit("the copy's duration is not a whole number of ticks at that bitrate")
    pcrs = ts_derive.pcr_packets(packets)
    copies = max(1, (mib << 20) // (len(packets) * 188))
    counters = {}  # PID -> the counter its next packet with payload carries
    with open(out, "wb") as target:
        for copy in range(copies):
            shifted = list(packets)
            for i in pcrs:
                shifted[i] = ts_derive.with_pcr(packets[i], ts_derive.pcr_of(packets[i]) + copy * ticks)
            for i, packet in enumerate(shifted):
                pid = ((packet[1] & 0x1F) << 8) | packet[2]
                counter = counters.setdefault(pid, packet[3] & 0x0F)
                if packet[3] & 0x10:  # payload: the counter advances
                    counters[pid] = (counter + 1) % 16
                else:  # no payload: it repeats the last one
                    counter = (counter - 1) % 16
                shifted[i] = packet[:3] + bytes([(packet[3] & 0xF0) | counter]) + packet[4:]
            target.write(b"".join(shifted))
    return 0


if __name__ == "__main__":
    if len(sys.argv) != 5:
        sys.stderr.write(__doc__)
        sys.exit(2)
    sys.exit(main(sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), sys.argv[4]))
