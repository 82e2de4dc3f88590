# SPDX-License-Identifier: MIT
"""Wraps a constant-bitrate transport stream into a pcap capture of raw UDP datagrams of
7 packets over Ethernet, each stamped (in ns) when its last packet is complete at the
given rate: what a capture of that stream sent to 239.1.1.1:1234 would hold.

Usage: generate_capture.py STREAM RATE_BPS CAPTURE"""

import struct
import sys

PER_DATAGRAM = 7 * 188


def main(stream, rate, capture):
    ns_per_datagram = PER_DATAGRAM * 8 * 10**9 / rate
    ethernet = bytes(6) + bytes([2, 0, 0, 0, 0, 1]) + b"\x08\x00"
    with open(stream, "rb") as source, open(capture, "wb") as out:
        out.write(struct.pack("<IHHiIII", 0xA1B23C4D, 2, 4, 0, 0, 65535, 1))
        number = 0
        while True:
            payload = source.read(PER_DATAGRAM)
            if not payload:
                break
            udp = struct.pack("!HHHH", 5000, 1234, 8 + len(payload), 0)
            ip = struct.pack("!BBHHHBBH4s4s", 0x45, 0, 28 + len(payload), number & 0xFFFF, 0,
                             64, 17, 0, bytes([10, 0, 0, 1]), bytes([239, 1, 1, 1]))
            frame = ethernet + ip + udp
            ns = 1_700_000_000 * 10**9 + round((number + 1) * ns_per_datagram)
            seconds, fraction = divmod(ns, 10**9)
            size = len(frame) + len(payload)
            out.write(struct.pack("<IIII", seconds, fraction, size, size))
            out.write(frame)
            out.write(payload)
            number += 1


if __name__ == "__main__":
    main(sys.argv[1], int(sys.argv[2]), sys.argv[3])
