# SPDX-License-Identifier: MIT
"""Writes transport streams as they would arrive over IP, with arrival times known exactly:
the stream's packets are sent at a constant rate, put into UDP datagrams (raw or RTP) and
stamped when the last packet of a datagram is complete, plus a delay pattern; the PCRs come
from a clock of chosen frequency offset and drift. The same delivery goes into pcap (us or
ns), pcapng (any resolution) over every link type, or a 192-byte M2TS file, so that the
figures expected of a check follow from the parameters alone."""

import struct

PCR_PID = 0x100
PCR_RANGE = (1 << 33) * 300


def ts_packet(pid, counter, pcr=None, discontinuity=False):
    """One 188-byte packet: an adaptation field with the PCR when given, then payload."""
    header = bytes([0x47, (pid >> 8) & 0x1F, pid & 0xFF])
    if pcr is None:
        return header + bytes([0x10 | counter]) + bytes(184)
    base, extension = divmod(pcr % PCR_RANGE, 300)
    field = bytes([0x10 | (0x80 if discontinuity else 0)]) + bytes([
        (base >> 25) & 0xFF, (base >> 17) & 0xFF, (base >> 9) & 0xFF, (base >> 1) & 0xFF,
        ((base & 1) << 7) | 0x7E | (extension >> 8), extension & 0xFF])
    length = 183  # the field fills the packet's room less one payload byte
    stuffing = bytes([0xFF]) * (length - len(field) - 1)
    return header + bytes([0x30 | counter, length - 1]) + field + stuffing + bytes(1)


class Stream:
    """A constant-rate stream of one PID with a PCR every `pcr_every` packets.

    rate_bps: the transport rate, in the sender's (true) time. The PCR clock reads
    27e6 t + offset_hz t + drift_hz_per_s t^2 / 2 ticks at true time t; pcr_errors maps a
    PCR's number to ticks added to it."""

    def __init__(self, rate_bps=3_000_000, packets=7000, pcr_every=10, offset_hz=0.0,
                 drift_hz_per_s=0.0, pcr_errors=None, first_pcr=10**9):
        self.rate_bps = rate_bps
        self.packet_s = 188 * 8 / rate_bps
        self.packets = []
        pcr_errors = pcr_errors or {}
        number = 0
        for i in range(packets):
            t = i * self.packet_s
            pcr = None
            if i % pcr_every == 0:
                ticks = 27e6 * t + offset_hz * t + drift_hz_per_s * t * t / 2
                pcr = (first_pcr + round(ticks) + pcr_errors.get(number, 0)) % PCR_RANGE
                number += 1
            self.packets.append(ts_packet(PCR_PID, i % 16, pcr))
        self.pcr_count = number

    def send_time(self, index):
        return index * self.packet_s


def datagrams(stream, per_datagram=7, start_ns=1_700_000_000 * 10**9, delay=None,
              micro=True):
    """The stream in datagrams of `per_datagram` packets: (arrival_ns, number, payload),
    the arrival being when its last packet is complete, plus delay(number) ns; rounded to
    whole microseconds with `micro`, so that every container carries the same times."""
    out = []
    for number, first in enumerate(range(0, len(stream.packets), per_datagram)):
        chunk = stream.packets[first:first + per_datagram]
        last = first + len(chunk) - 1
        ns = start_ns + round(stream.send_time(last) * 1e9 + (delay(number) if delay else 0))
        if micro:
            ns = (ns + 500) // 1000 * 1000
        out.append((ns, number, b"".join(chunk)))
    return out


def rtp(payload, sequence, ssrc=0x5EED, timestamp=0, csrc=0, extension=False, padding=0):
    first = 0x80 | (0x20 if padding else 0) | (0x10 if extension else 0) | csrc
    header = struct.pack("!BBHII", first, 33, sequence & 0xFFFF, timestamp & 0xFFFFFFFF, ssrc)
    header += bytes(4 * csrc)
    if extension:
        header += struct.pack("!HH", 0xBEDE, 1) + bytes(4)
    tail = bytes(padding - 1) + bytes([padding]) if padding else b""
    return header + payload + tail


def ipv4_checksum(header):
    total = sum(struct.unpack("!10H", header))
    while total >> 16:
        total = (total & 0xFFFF) + (total >> 16)
    return ~total & 0xFFFF


def udp_ip(payload, source=("10.0.0.1", 5000), destination=("239.1.1.1", 1234), ipv6=False,
           ident=1, fragment_at=None):
    """IP packets carrying one UDP datagram: one, or two IPv4 fragments when fragment_at
    (a multiple of 8) cuts the UDP datagram."""
    udp = struct.pack("!HHHH", source[1], destination[1], 8 + len(payload), 0) + payload
    if ipv6:
        header = struct.pack("!IHBB", 6 << 28, len(udp), 17, 64)
        return [header + ipv6_bytes(source[0]) + ipv6_bytes(destination[0]) + udp]
    pieces = [(0, udp)] if fragment_at is None else [(0, udp[:fragment_at]),
                                                     (fragment_at, udp[fragment_at:])]
    out = []
    for index, (offset, body) in enumerate(pieces):
        more = 0x2000 if index + 1 < len(pieces) else 0
        header = struct.pack("!BBHHHBBH4s4s", 0x45, 0, 20 + len(body), ident,
                             more | offset // 8, 64, 17, 0, ipv4_bytes(source[0]),
                             ipv4_bytes(destination[0]))
        header = header[:10] + struct.pack("!H", ipv4_checksum(header)) + header[12:]
        out.append(header + body)
    return out


def ipv4_bytes(text):
    return bytes(int(part) for part in text.split("."))


def ipv6_bytes(text):
    head, _, tail = text.partition("::")
    first = [int(g, 16) for g in head.split(":") if g]
    last = [int(g, 16) for g in tail.split(":") if g]
    groups = first + [0] * (8 - len(first) - len(last)) + last
    return struct.pack("!8H", *groups)


def link_frame(link, ip, ipv6=False, vlans=()):
    """The IP packet in a frame of the link type."""
    family = 0x86DD if ipv6 else 0x0800
    if link == 1:
        frame = bytes(6) + bytes([2, 0, 0, 0, 0, 1])
        for tpid in vlans:
            frame += struct.pack("!HH", tpid, 100)
        return frame + struct.pack("!H", family) + ip
    if link == 113:
        return struct.pack("!HHH8sH", 0, 1, 6, bytes(8), family) + ip
    if link == 276:
        return struct.pack("!HHIHBB8s", family, 0, 1, 1, 0, 6, bytes(8)) + ip
    if link in (101, 12, 14):
        return ip
    if link == 0:
        return struct.pack("<I", 30 if ipv6 else 2) + ip
    if link == 108:
        return struct.pack("!I", 30 if ipv6 else 2) + ip
    raise ValueError(link)


def pcap(records, link=1, nano=True, big_endian=False):
    """records: (arrival_ns, frame)."""
    order = ">" if big_endian else "<"
    magic = 0xA1B23C4D if nano else 0xA1B2C3D4
    out = [struct.pack(order + "IHHiIII", magic, 2, 4, 0, 0, 65535, link)]
    for ns, frame in records:
        seconds, rest = divmod(ns, 10**9)
        fraction = rest if nano else rest // 1000
        out.append(struct.pack(order + "IIII", seconds, fraction, len(frame), len(frame)))
        out.append(frame)
    return b"".join(out)


def _block(kind, body):
    body += bytes(-len(body) % 4)
    length = 12 + len(body)
    return struct.pack("<II", kind, length) + body + struct.pack("<I", length)


def pcapng(records, link=1, resolution=9, binary=False, offset_s=0):
    """records: (arrival_ns, frame); stamps in units of 10^-resolution s, or 2^-resolution
    with `binary`, the interface's if_tsoffset being offset_s."""
    section = _block(0x0A0D0D0A, struct.pack("<IHHq", 0x1A2B3C4D, 1, 0, -1))
    options = struct.pack("<HHB3x", 9, 1, (0x80 if binary else 0) | resolution)
    if offset_s:
        options += struct.pack("<HHq", 14, 8, offset_s)
    options += struct.pack("<HH", 0, 0)
    interface = _block(1, struct.pack("<HHI", link, 0, 65535) + options)
    out = [section, interface]
    for ns, frame in records:
        since = ns - offset_s * 10**9
        units = (since * 2**resolution + 5 * 10**8) // 10**9 if binary else \
            since * 10**resolution // 10**9
        out.append(_block(6, struct.pack("<IIIII", 0, units >> 32, units & 0xFFFFFFFF,
                                         len(frame), len(frame)) + frame))
    return b"".join(out)


def m2ts(stream, start_ticks=0, wrap=1 << 30, stamp_rate=1.0):
    """The stream as 192-byte packets whose prefix carries the 27 MHz arrival stamp of
    each packet's send time, from start_ticks, modulo `wrap`; with stamp_rate, prefixes that
    run that much faster (a writer's counter that is no clock of the stream's)."""
    out = []
    for i, packet in enumerate(stream.packets):
        stamp = (start_ticks + round(stream.send_time(i) * 27e6 * stamp_rate)) % wrap
        out.append(struct.pack("!I", stamp & 0x3FFFFFFF) + packet)
    return b"".join(out)


def capture(delivery, link=1, container="pcap-ns", rtp_flow=False, ipv6=False, vlans=(),
            fragment=False, sequence_start=0, order=None, source=None, destination=None,
            ssrc=0x5EED):
    """The datagrams of `delivery` ((arrival_ns, number, payload)) as a capture. `order`
    lists, in arrival order, which datagram goes where (numbers may repeat or be left out);
    each keeps its own arrival time unless it appears out of place, when it takes the time
    of the place it arrives in."""
    return write(flow_records(delivery, link, rtp_flow, ipv6, vlans, fragment, sequence_start,
                              order, source, destination, ssrc), link, container)


def flow_records(delivery, link=1, rtp_flow=False, ipv6=False, vlans=(), fragment=False,
                 sequence_start=0, order=None, source=None, destination=None, ssrc=0x5EED):
    """The (arrival_ns, frame) records of one flow, as capture() takes them; the records of
    several flows merged by arrival (merge()) make a capture of several senders."""
    source = source or (("fd00::1", 5000) if ipv6 else ("10.0.0.1", 5000))
    destination = destination or (("ff0e::1", 1234) if ipv6 else ("239.1.1.1", 1234))
    chosen = order if order is not None else range(len(delivery))
    records = []
    for place, number in enumerate(chosen):
        ns = delivery[min(place, len(delivery) - 1)][0] if order is not None \
            else delivery[number][0]
        payload = delivery[number][2]
        if rtp_flow:
            payload = rtp(payload, sequence_start + number, ssrc=ssrc, timestamp=number * 900)
        cut = 8 * ((len(payload) // 2) // 8) if fragment else None
        for ip in udp_ip(payload, source, destination, ipv6, ident=number + 1, fragment_at=cut):
            records.append((ns, link_frame(link, ip, ipv6, vlans)))
    return records


def merge(*flows):
    """The records of several flows in order of arrival (a stable merge)."""
    return sorted((r for flow in flows for r in flow), key=lambda r: r[0])


def write(records, link=1, container="pcap-ns"):
    """The records in a container."""
    if container == "pcap-us":
        return pcap(records, link, nano=False)
    if container == "pcap-ns":
        return pcap(records, link, nano=True)
    if container == "pcap-ns-be":
        return pcap(records, link, nano=True, big_endian=True)
    if container == "pcapng-us":
        return pcapng(records, link, 6)
    if container == "pcapng-ns":
        return pcapng(records, link, 9, offset_s=1_000_000)
    if container == "pcapng-2^-30":
        return pcapng(records, link, 30, binary=True)
    raise ValueError(container)
