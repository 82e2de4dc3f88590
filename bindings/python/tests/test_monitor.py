# SPDX-License-Identifier: MIT
"""quendle.monitor over loopback: a sender of the test's own with known losses; the
reports' figures against what was sent, and the GIL left free while it waits."""

import os
import socket
import struct
import sys
import threading
import time

import pytest

import quendle

pytestmark = pytest.mark.skipif(not sys.platform.startswith("linux"),
                                reason="live sources are received on Linux only")


def free_port():
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def datagram(number):
    """RTP carrying 7 transport packets of PID 0x100 with their continuity counters."""
    packets = b"".join(bytes([0x47, 0x01, 0x00, 0x10 | ((number * 7 + k) % 16)]) + bytes(184)
                       for k in range(7))
    return struct.pack("!BBHII", 0x80, 33, number & 0xFFFF, 0, 0x5EED) + packets


def send(port, count, drop):
    time.sleep(0.2)
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        for n in range(count):
            if n not in drop:
                s.sendto(datagram(n), ("127.0.0.1", port))
            time.sleep(0.001)


def test_reports_what_was_sent():
    port = free_port()
    drop = {40, 41, 300}
    reports = []
    sender = threading.Thread(target=send, args=(port, 500, drop))
    sender.start()
    for report in quendle.monitor([(f"rtp://127.0.0.1:{port}", "news")], interval=0.3,
                                  duration=1.8):
        reports.append(report)
    sender.join()
    assert reports[-1]["final"] and not any(r["final"] for r in reports[:-1])
    assert len(reports) >= 4
    flows = reports[-1]["flows"]
    assert len(flows) == 1
    flow = flows[0]
    assert flow["name"] == "news" and flow["transport"] == "rtp"
    assert flow["source"].startswith("127.0.0.1:")
    assert flow["total"]["datagrams"] == 500 - len(drop)
    assert flow["total"]["rtp_lost"] == len(drop)
    assert flow["total"]["errors"]["continuity"] == 2  # 40-41 and 300
    assert flow["total"]["indicators"]["Continuity_count_error"] == 2
    assert flow["probe"]["dropped_total"] == 0
    intervals = [f for r in reports for f in r["flows"]]
    assert sum(f["interval"]["datagrams"] for f in intervals) == 500 - len(drop)


def test_waiting_leaves_the_gil_free():
    port = free_port()
    ticks = []
    stop = threading.Event()

    def tick():
        while not stop.is_set():
            ticks.append(time.monotonic())
            time.sleep(0.01)

    ticker = threading.Thread(target=tick)
    ticker.start()
    start = time.monotonic()
    list(quendle.monitor([f"udp://127.0.0.1:{port}"], interval=0.2, duration=1.0))
    stop.set()
    ticker.join()
    # A thread that ran all along: some 100 ticks in the second, none held up for long.
    during = [t for t in ticks if start < t < start + 1.0]
    assert len(during) > 50
    assert max(b - a for a, b in zip(during, during[1:])) < 0.2


def test_refuses_what_is_not_a_source():
    with pytest.raises(ValueError, match="no port"):
        quendle.monitor(["udp://239.1.1.1"])
    with pytest.raises(ValueError, match="interval"):
        quendle.monitor(["udp://:5000"], interval=0)
