#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Streams derived from real transport streams, for testing the clock check.

Each function takes and returns a list of 188-byte packets (bytes); `frame` turns such a
list into the bytes of a stream of 188-, 192- or 204-byte packets. Run as a program, it
writes every derived stream of one source into a folder:

    ts_derive.py SOURCE.ts FOLDER
"""
import os
import sys

PCR_RANGE = (1 << 33) * 300  # ticks of 27 MHz before the 33-bit base wraps


def split(data):
    """The 188-byte packets of a stream that is nothing but 188-byte packets."""
    if len(data) % 188:
        raise ValueError("not a whole number of 188-byte packets")
    return [data[i:i + 188] for i in range(0, len(data), 188)]


def carries_pcr(packet):
    return bool(packet[3] & 0x20) and packet[4] >= 7 and bool(packet[5] & 0x10)


def pcr_of(packet):
    base = (packet[6] << 25) | (packet[7] << 17) | (packet[8] << 9) | (packet[9] << 1) | (packet[10] >> 7)
    return base * 300 + ((packet[10] & 1) << 8) + packet[11]


def with_pcr(packet, ticks):
    """The packet with its PCR field set to `ticks` (modulo the range), reserved bits kept."""
    ticks %= PCR_RANGE
    base, extension = divmod(ticks, 300)
    out = bytearray(packet)
    out[6] = (base >> 25) & 0xFF
    out[7] = (base >> 17) & 0xFF
    out[8] = (base >> 9) & 0xFF
    out[9] = (base >> 1) & 0xFF
    out[10] = ((base & 1) << 7) | (packet[10] & 0x7E) | (extension >> 8)
    out[11] = extension & 0xFF
    return bytes(out)


def pcr_packets(packets):
    """Indices of the packets that carry a PCR."""
    return [i for i, p in enumerate(packets) if carries_pcr(p)]


def move_pcr(packets, nth, ticks):
    """The nth PCR moved by `ticks` (27 per microsecond)."""
    out = list(packets)
    i = pcr_packets(packets)[nth]
    out[i] = with_pcr(out[i], pcr_of(out[i]) + ticks)
    return out


def shift_all(packets, ticks):
    """Every PCR moved by `ticks`: with the right amount, the base wraps mid-stream."""
    return [with_pcr(p, pcr_of(p) + ticks) if carries_pcr(p) else p for p in packets]


def wrap_at(packets, nth):
    """Every PCR shifted so that the nth one is the first after the 33-bit base wraps."""
    return shift_all(packets, PCR_RANGE - pcr_of(packets[pcr_packets(packets)[nth]]))


def declare_discontinuity(packet):
    """The packet with its discontinuity_indicator set (it must have an adaptation field)."""
    out = bytearray(packet)
    out[5] |= 0x80
    return bytes(out)


def join(first, second, declared=False):
    """Two streams one after the other: an undeclared jump of the clock, or, when
    `declared`, one announced by the discontinuity_indicator of the second's first PCR."""
    second = list(second)
    if declared:
        i = pcr_packets(second)[0]
        second[i] = declare_discontinuity(second[i])
    return list(first) + second


def remove_after_pcr(packets, nth, count):
    """`count` packets removed after the nth PCR's packet: a gap in the clock."""
    i = pcr_packets(packets)[nth]
    return packets[:i + 1] + packets[i + 1 + count:]


def pid_of(packet):
    return ((packet[1] & 0x1F) << 8) | packet[2]


def remove_packets(packets, places):
    """The packets at `places` (indices of the source) left out: lost after the
    multiplexer stamped the PCRs."""
    gone = set(places)
    return [p for i, p in enumerate(packets) if i not in gone]


def copy_packets(packets, places):
    """The packets at `places` sent twice, the copy straight after the original."""
    out = []
    for i, p in enumerate(packets):
        out.append(p)
        if i in places:
            out.append(p)
    return out


def packets_of(packets, pid, after, count):
    """Indices of the first `count` packets of `pid` at or after index `after`."""
    return [i for i in range(after, len(packets)) if pid_of(packets[i]) == pid][:count]


def without_pcrs(packets):
    """The PCR_flag cleared everywhere: a stream with no PCR at all."""
    out = []
    for p in packets:
        if carries_pcr(p):
            p = bytearray(p)
            p[5] &= ~0x10 & 0xFF
            p = bytes(p)
        out.append(p)
    return out


def first_pcrs(packets, count):
    """The stream cut just after its `count`-th PCR."""
    return packets[:pcr_packets(packets)[count - 1] + 1]


def arrival_stamps(packets):
    """A recorder's 27 MHz arrival stamps (modulo 2^30) for a sender that kept to its PCRs:
    the PCRs of the first PID that has them at their packets, linear between them (and
    beyond them, from the nearest two); one tick a packet without two PCRs."""
    places = pcr_packets(packets)
    pid = ((packets[places[0]][1] & 0x1F) << 8) | packets[places[0]][2] if places else None
    places = [i for i in places if ((packets[i][1] & 0x1F) << 8) | packets[i][2] == pid]
    if len(places) < 2:
        return list(range(len(packets)))
    values = [pcr_of(packets[places[0]])]
    for a, b in zip(places, places[1:]):
        step = (pcr_of(packets[b]) - pcr_of(packets[a])) % PCR_RANGE
        values.append(values[-1] + step)
    stamps = []
    k = 0
    for i in range(len(packets)):
        while k + 2 < len(places) and places[k + 1] < i:
            k += 1
        a, b = places[k], places[k + 1]
        stamps.append(values[k] + (values[k + 1] - values[k]) * (i - a) // (b - a))
    return [s % (1 << 30) for s in stamps]


def frame(packets, size=188):
    """The stream's bytes with 4-byte prefixes carrying arrival stamps (192) or 16-byte
    trailers (204)."""
    if size == 188:
        return b"".join(packets)
    if size == 192:
        stamps = arrival_stamps(packets)
        return b"".join(s.to_bytes(4, "big") + p for s, p in zip(stamps, packets))
    if size == 204:
        return b"".join(p + b"\xff" * 16 for p in packets)
    raise ValueError("packet size must be 188, 192 or 204")


def variants(packets):
    """Every derived stream of one source, by name, as bytes."""
    pcrs = pcr_packets(packets)
    middle = len(pcrs) // 2
    return {
        "moved-plus-100ns": frame(move_pcr(packets, middle, 3)),
        "moved-minus-100ns": frame(move_pcr(packets, middle, -3)),
        "moved-plus-2us": frame(move_pcr(packets, middle, 54)),
        "moved-minus-2us": frame(move_pcr(packets, middle, -54)),
        "joined": frame(join(packets, packets)),
        "joined-declared": frame(join(packets, packets, declared=True)),
        "wrapped": frame(wrap_at(packets, middle)),
        "gap": frame(remove_after_pcr(packets, middle, 60)),
        "framed-192": frame(packets, 192),
        "framed-204": frame(packets, 204),
        "no-pcr": frame(without_pcrs(packets)),
        "one-pcr": frame(first_pcrs(packets, 1)),
        "two-pcrs": frame(first_pcrs(packets, 2)),
    }


def main(argv):
    if len(argv) != 3:
        sys.stderr.write(__doc__)
        return 2
    with open(argv[1], "rb") as source:
        packets = split(source.read())
    os.makedirs(argv[2], exist_ok=True)
    stem = os.path.splitext(os.path.basename(argv[1]))[0]
    for name, data in variants(packets).items():
        with open(os.path.join(argv[2], f"{stem}.{name}.ts"), "wb") as out:
            out.write(data)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
