#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""A small multiplexer of synthetic transport streams, for testing the stream check.

Time runs in slots: `rate` packets every millisecond, at a constant bitrate, so packet n
lies at n / rate ms and every PCR is written with the exact time of its slot. Tables,
PCRs and PES headers are sent on their periods; what is due goes out first, in order, and
the slots left carry the payload of the elementary streams in turn. Every knob that breaks
something is a parameter, so that what a check must find follows from the parameters:

    build(duration_ms=3000, pat_gaps=[(1000, 2000)])  # no PAT from 1 s to 2 s

The CRC-32/MPEG-2 here is the bitwise division, written apart from the library's.
"""
import struct

PACKET = 188


def crc32_mpeg2(data):
    crc = 0xFFFFFFFF
    for byte in data:
        crc ^= byte << 24
        for _ in range(8):
            crc = ((crc << 1) ^ 0x04C11DB7) & 0xFFFFFFFF if crc & 0x80000000 else (crc << 1) & 0xFFFFFFFF
    return crc


def long_section(table_id, extension, body, version=0, current=True, section=0, last=0,
                 damage_crc=False):
    """A section with the long header and its CRC_32 (damaged on request)."""
    length = 5 + len(body) + 4
    head = bytes([table_id, 0xB0 | (length >> 8), length & 0xFF, extension >> 8, extension & 0xFF,
                  0xC0 | (version << 1) | (1 if current else 0), section, last])
    crc = crc32_mpeg2(head + body)
    if damage_crc:
        crc ^= 0x00010000
    return head + body + struct.pack(">I", crc)


def pat(tsid, programs, version=0, table_id=0x00, network_pid=None, damage_crc=False):
    body = b""
    if network_pid is not None:
        body += struct.pack(">HH", 0, 0xE000 | network_pid)
    for number, pmt_pid in programs:
        body += struct.pack(">HH", number, 0xE000 | pmt_pid)
    return long_section(table_id, tsid, body, version, damage_crc=damage_crc)


def pmt(number, pcr_pid, streams, version=0, damage_crc=False, ca_pid=None):
    """streams: (pid, stream_type, language or None)."""
    info = b""
    if ca_pid is not None:
        info = bytes([0x09, 4]) + struct.pack(">HH", 0x0B00, 0xE000 | ca_pid)
    body = struct.pack(">HH", 0xE000 | pcr_pid, 0xF000 | len(info)) + info
    for pid, stream_type, language in streams:
        descriptors = b""
        if language:
            descriptors = bytes([0x0A, 4]) + language.encode() + b"\x00"
        body += bytes([stream_type]) + struct.pack(">HH", 0xE000 | pid, 0xF000 | len(descriptors))
        body += descriptors
    return long_section(0x02, number, body, version, damage_crc=damage_crc)


def cat(ca_pid, table_id=0x01, damage_crc=False):
    body = bytes([0x09, 4]) + struct.pack(">HH", 0x0B00, 0xE000 | ca_pid)
    return long_section(table_id, 0xFFFF, body, damage_crc=damage_crc)


def si_section(table_id, extension=1, section=0, last=0, damage_crc=False):
    """A DVB SI table of the long form with a few body bytes (content is not judged)."""
    return long_section(table_id, extension, b"\x00\x01\xF0\x00", section=section, last=last,
                        damage_crc=damage_crc)


def tdt():
    return bytes([0x70, 0x70, 0x05, 0xE4, 0xF2, 0x12, 0x00, 0x00])


def pcr_field(ticks):
    base, extension = divmod(ticks % ((1 << 33) * 300), 300)
    return bytes([(base >> 25) & 0xFF, (base >> 17) & 0xFF, (base >> 9) & 0xFF, (base >> 1) & 0xFF,
                  ((base & 1) << 7) | 0x7E | (extension >> 8), extension & 0xFF])


def pes_header(stream_id, pts):
    pts %= 1 << 33
    field = bytes([0x21 | ((pts >> 29) & 0x0E), (pts >> 22) & 0xFF, ((pts >> 14) & 0xFE) | 1,
                   (pts >> 7) & 0xFF, ((pts << 1) & 0xFE) | 1])
    return b"\x00\x00\x01" + bytes([stream_id]) + b"\x00\x00" + bytes([0x80, 0x80, 5]) + field


def in_gap(gaps, ms):
    return any(start <= ms < end for start, end in gaps)


class Packets:
    """Packets with their continuity counters kept per PID."""

    def __init__(self):
        self.counters = {}
        self.out = []

    def packet(self, pid, payload=b"", unit_start=False, pcr=None, scrambled=False,
               discontinuity=False):
        """One packet; `payload` is cut or padded (adaptation-field stuffing) to fit."""
        adaptation = b""
        if pcr is not None or discontinuity:
            flags = (0x10 if pcr is not None else 0) | (0x80 if discontinuity else 0)
            adaptation = bytes([flags]) + (pcr_field(pcr) if pcr is not None else b"")
        room = PACKET - 4
        payload = payload[:room - (len(adaptation) + 1 if adaptation else 0)]
        if adaptation or len(payload) < room:
            stuffing = room - len(payload) - 1 - len(adaptation)
            if not adaptation and stuffing >= 1:
                adaptation = bytes([0x00]) + b"\xFF" * (stuffing - 1)
            elif stuffing > 0:
                adaptation += b"\xFF" * stuffing
            elif stuffing < 0:  # room for the length byte only
                adaptation = b""
            field = bytes([len(adaptation)]) + adaptation if adaptation or stuffing == 0 else b""
        else:
            field = b""
        has_payload = len(payload) > 0
        control = (0x20 if field else 0) | (0x10 if has_payload else 0)
        counter = self.counters.get(pid, 0)
        if has_payload:
            self.counters[pid] = (counter + 1) & 0x0F
        head = bytes([0x47, (0x40 if unit_start else 0) | (pid >> 8), pid & 0xFF,
                      (0x80 if scrambled else 0) | control | counter])
        data = head + field + payload
        assert len(data) == PACKET, (len(data), len(field), len(payload))
        self.out.append(data)
        return data

    def section_packets(self, pid, section, scrambled=False):
        """A section from the start of a packet (pointer_field 0), stuffed with 0xFF."""
        data = b"\x00" + section
        first = True
        while data:
            chunk, data = data[:184], data[184:]
            if len(chunk) < 184:
                chunk += b"\xFF" * (184 - len(chunk))
            self.packet(pid, chunk, unit_start=first, scrambled=scrambled)
            first = False


def build(duration_ms=3000, rate=2, tsid=1, programs=None, pat_period=100, pmt_period=100,
          pcr_period=40, pts_period=40, pat_gaps=(), pmt_gaps=None, pts_gaps=None, pid_gaps=None,
          pat_table_id=0x00, pat_scrambled=False, pmt_scrambled=(), crc_damage=(),
          pat_versions=(), pmt_versions=None, cat_pid=None, cat_table_id=0x01,
          scrambled_pids=(), extra_pids=(), absent_pids=(), dvb=None, dvb_gaps=None,
          wrong_si=(), pcr_gaps=(), null_fill=False, pcr_rates=None):
    """The bytes of a stream.

    programs: [(number, pmt_pid, pcr_pid, [(pid, stream_type, language), ...])]
    *_gaps: [(from_ms, to_ms)] in which the item is not sent; pmt_gaps, pts_gaps and pid_gaps
    by program number or PID. crc_damage: names of tables ("PAT", "PMT", "CAT", "SDT", "NIT",
    "EIT", "TOT") whose first section sent after 1 s carries a wrong CRC. pat_versions:
    [(from_ms, version)]. dvb: {"NIT": period, "SDT": ..., "EIT": ..., "TDT": ..., "TOT": ...}
    (ms) for the SI tables to send. wrong_si: [(pid, table_id)] sent once at 1.5 s.
    absent_pids: PIDs named in a PMT that get no packets. pcr_rates: {pcr_pid: rate}, the
    PCRs of that PID counting `rate` times as fast as the slots (an encoder's clock of its
    own).
    """
    if programs is None:
        programs = [(1, 0x1000, 0x100, [(0x100, 0x1B, None), (0x101, 0x0F, "eng")])]
    pmt_gaps = pmt_gaps or {}
    pts_gaps = pts_gaps or {}
    pid_gaps = pid_gaps or {}
    pmt_versions = pmt_versions or {}
    dvb = dvb or {}
    dvb_gaps = dvb_gaps or {}
    damage_left = set(crc_damage)
    out = Packets()
    streams = [(pid, stream_type) for _, _, _, s in programs for pid, stream_type, _ in s
               if pid not in absent_pids]
    pes_streams = [pid for pid, _ in streams]
    filler = [pid for pid in pes_streams] + list(extra_pids) + list(scrambled_pids)
    next_due = {}
    queue = []
    slot = 0
    fill_turn = 0
    pts_of = {pid: 0 for pid in pes_streams}

    def due(key, period, ms):
        if ms >= next_due.get(key, 0):
            next_due[key] = next_due.get(key, 0) + period
            while next_due[key] <= ms:
                next_due[key] += period
            return True
        return False

    def version_at(changes, ms, default=0):
        version = default
        for start, v in changes:
            if ms >= start:
                version = v
        return version

    def damaged(name, ms):
        if name in damage_left and ms >= 1000:
            damage_left.discard(name)
            return True
        return False

    for ms in range(duration_ms):
        # what falls due this millisecond, in a fixed order: the PCRs first, so that the
        # clock starts with the stream
        pcr_pids = {pcr_pid for _, _, pcr_pid, _ in programs}
        for pcr_pid in sorted(pcr_pids):
            if due(("pcr", pcr_pid), pcr_period, ms) and not in_gap(pcr_gaps, ms):
                queue.append(("pcr", pcr_pid))
        if due("pat", pat_period, ms) and not in_gap(pat_gaps, ms):
            section = pat(tsid, [(n, p) for n, p, _, _ in programs],
                          version_at(pat_versions, ms), pat_table_id,
                          damage_crc=damaged("PAT", ms))
            queue.append(("section", 0, section, pat_scrambled))
        for number, pmt_pid, pcr_pid, pstreams in programs:
            if due(("pmt", number), pmt_period, ms) and not in_gap(pmt_gaps.get(number, ()), ms):
                section = pmt(number, pcr_pid, pstreams, version_at(pmt_versions.get(number, ()), ms),
                              damage_crc=damaged("PMT", ms))
                queue.append(("section", pmt_pid, section, number in pmt_scrambled))
        if cat_pid is not None and due("cat", 500, ms):
            queue.append(("section", 1, cat(cat_pid, cat_table_id, damaged("CAT", ms)), False))
        for name, (pid, table_id) in (("NIT", (0x10, 0x40)), ("SDT", (0x11, 0x42)),
                                      ("EIT", (0x12, 0x4E)), ("TDT", (0x14, 0x70)),
                                      ("TOT", (0x14, 0x73))):
            if name in dvb and due(name, dvb[name], ms) and not in_gap(dvb_gaps.get(name, ()), ms):
                if name == "TDT":
                    queue.append(("section", pid, tdt(), False))
                elif name == "EIT":
                    for number in (0, 1):
                        queue.append(("section", pid, si_section(table_id, section=number, last=1,
                                                                 damage_crc=damaged(name, ms)), False))
                else:
                    queue.append(("section", pid, si_section(table_id, damage_crc=damaged(name, ms)),
                                  False))
        for pid, table_id in wrong_si:
            if ms == 1500:
                queue.append(("section", pid, si_section(table_id), False))
        for pid in pes_streams:
            if due(("pes", pid), pts_period, ms):
                pts_of[pid] += pts_period * 90
                if not in_gap(pts_gaps.get(pid, ()), ms) and not in_gap(pid_gaps.get(pid, ()), ms):
                    queue.append(("pes", pid, pts_of[pid]))
        for _ in range(rate):
            at_ms = slot / rate
            if queue:
                item = queue.pop(0)
                if item[0] == "section":
                    _, pid, section, scrambled = item
                    out.section_packets(pid, section, scrambled)
                    slot += len(out.out) - slot
                    continue
                if item[0] == "pcr":
                    pcr_rate = (pcr_rates or {}).get(item[1], 1)
                    out.packet(item[1], b"", pcr=int(round(at_ms * 27000 * pcr_rate)))
                else:
                    _, pid, pts = item
                    stream_id = 0xE0 if pid == pes_streams[0] else 0xC0
                    out.packet(pid, pes_header(stream_id, pts) + b"\x00" * 170, unit_start=True)
            else:
                pid = None
                for _ in range(len(filler)):
                    candidate = filler[fill_turn % len(filler)] if filler else None
                    fill_turn += 1
                    if candidate is not None and not in_gap(pid_gaps.get(candidate, ()), ms):
                        pid = candidate
                        break
                if pid is None or null_fill:
                    out.packet(0x1FFF, b"\xFF" * 184)
                else:
                    out.packet(pid, b"\x00" * 184, scrambled=pid in scrambled_pids)
            slot += 1
    return b"".join(out.out)


def write(path, data):
    with open(path, "wb") as f:
        f.write(data)
