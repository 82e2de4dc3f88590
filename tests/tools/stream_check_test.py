#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""The whole stream check (`quendle ts --check`) against streams made to break each
indicator and streams made not to, and its programs view against ffprobe's.

Run by pytest with QUENDLE naming the program. Each expected count is worked out from how
the stream was built (see ts_build), written beside the case.
"""
import json
import os
import shutil
import subprocess
import sys

import pytest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import ts_build  # noqa: E402
import ts_derive  # noqa: E402

QUENDLE = os.environ.get("QUENDLE", "quendle")

NAMES = {
    "1.1": "TS_sync_loss", "1.2": "Sync_byte_error", "1.3": "PAT_error",
    "1.4": "Continuity_count_error", "1.5": "PMT_error", "1.6": "PID_error",
    "2.1": "Transport_error", "2.2": "CRC_error", "2.3a": "PCR_repetition_error",
    "2.3b": "PCR_discontinuity_indicator_error", "2.4": "PCR_accuracy_error", "2.5": "PTS_error",
    "2.6": "CAT_error", "3.1": "NIT_error", "3.4": "Unreferenced_PID", "3.5": "SDT_error",
    "3.6": "EIT_error", "3.7": "RST_error", "3.8": "TDT_error",
}

DVB = {"NIT": 5000, "SDT": 500, "EIT": 500, "TDT": 5000}


def run(path, *options):
    done = subprocess.run([QUENDLE, "ts", "--check", "--json", *options, str(path)],
                          capture_output=True)
    return done.returncode, json.loads(done.stdout)


def errors(report):
    return {i["number"]: i["errors"] for i in report["indicators"]}


def packets_of(data):
    return [data[i:i + 188] for i in range(0, len(data), 188)]


def pid_of(packet):
    return (packet[1] & 0x1F) << 8 | packet[2]


def null_packet(data, pid, nth):
    """The nth payload packet of `pid` replaced by a null packet."""
    out, seen = [], 0
    for p in packets_of(data):
        if pid_of(p) == pid and p[3] & 0x10:
            seen += 1
            if seen == nth:
                p = b"\x47\x1F\xFF\x10" + b"\xFF" * 184
        out.append(p)
    return b"".join(out)


def pcr_packet(data, nth, change):
    """`change(data, index)` applied to the nth packet that carries a PCR."""
    return change(data, ts_derive.pcr_packets(packets_of(data))[nth])


def set_byte(data, packet, offset, value):
    out = bytearray(data)
    out[packet * 188 + offset] = value
    return bytes(out)


def set_tei(data, packet):
    return set_byte(data, packet, 1, data[packet * 188 + 1] | 0x80)


def move_pcr(data, nth, ticks):
    return b"".join(ts_derive.move_pcr(packets_of(data), nth, ticks))


# (name, stream, options, expected errors by number; the others are 0, exit status)
CASES = [
    ("clean", lambda: ts_build.build(), (), {}, 0),
    # No PAT at all: one error when the stream ends; without it no program is known, so its
    # PMT PID and streams are unreferenced (3.4, information only).
    ("pat-missing", lambda: ts_build.build(pat_gaps=[(0, 3000)]), (), {"1.3": 1, "3.4": 3}, 1),
    # PATs every 100 ms; none from 1000 to 2000 ms: one interval of 1100 ms.
    ("pat-late", lambda: ts_build.build(pat_gaps=[(1000, 2000)]), (), {"1.3": 1}, 1),
    # The first PAT 800 ms after the clock's first PCR; until then no PMT PID or stream is
    # known, and all three have packets more than 500 ms before it (3.4, information).
    ("pat-late-start", lambda: ts_build.build(pat_gaps=[(0, 800)]), (), {"1.3": 1, "3.4": 3}, 1),
    # 30 PAT packets, each scrambled, so none is read: 30 + the PAT missing at the end; and
    # scrambled packets with no CAT (one error for PID 0).
    ("pat-scrambled", lambda: ts_build.build(pat_scrambled=True), (),
     {"1.3": 31, "2.6": 1, "3.4": 3}, 1),
    # 30 sections of table_id 0x02 on PID 0: 30 + missing.
    ("pat-table-id", lambda: ts_build.build(pat_table_id=0x02), (), {"1.3": 31, "3.4": 3}, 1),
    ("pmt-missing", lambda: ts_build.build(pmt_gaps={1: [(0, 3000)]}), (), {"1.5": 1, "3.4": 2}, 1),
    ("pmt-late", lambda: ts_build.build(pmt_gaps={1: [(1000, 2000)]}), (), {"1.5": 1}, 1),
    ("pmt-scrambled", lambda: ts_build.build(pmt_scrambled=(1,)), (),
     {"1.5": 31, "2.6": 1, "3.4": 2}, 1),
    # A PMT naming PID 0x102, which never comes: missing when the 3 s stream ends, beyond a
    # limit of 1 s (the default, 5 s, would not be reached).
    ("pmt-absent-pid",
     lambda: ts_build.build(programs=[(1, 0x1000, 0x100, [(0x100, 0x1B, None), (0x101, 0x0F, "eng"),
                                                           (0x102, 0x0F, "deu")])],
                            absent_pids=(0x102,)), ("--max-pid-gap=1000",), {"1.6": 1}, 1),
    ("pmt-absent-pid-default-limit",
     lambda: ts_build.build(programs=[(1, 0x1000, 0x100, [(0x100, 0x1B, None), (0x101, 0x0F, "eng"),
                                                           (0x102, 0x0F, "deu")])],
                            absent_pids=(0x102,)), (), {}, 0),
    # PID 0x101 sends nothing from 1000 to 2500 ms: a gap of 1500 ms above 1 s, and its PTSs
    # (every 40 ms) stop as long, above 700 ms.
    ("pid-gap", lambda: ts_build.build(pid_gaps={0x101: [(1000, 2500)]}), ("--max-pid-gap=1000",),
     {"1.6": 1, "2.5": 1}, 1),
    ("crc-pat", lambda: ts_build.build(crc_damage=("PAT",)), (), {"2.2": 1}, 1),
    ("crc-pmt", lambda: ts_build.build(crc_damage=("PMT",)), (), {"2.2": 1}, 1),
    ("crc-cat", lambda: ts_build.build(cat_pid=0x1F0, crc_damage=("CAT",)), (), {"2.2": 1}, 1),
    ("crc-sdt", lambda: ts_build.build(dvb=DVB, crc_damage=("SDT",)), (), {"2.2": 1}, 1),
    ("crc-nit", lambda: ts_build.build(dvb={"NIT": 500}, crc_damage=("NIT",)), (), {"2.2": 1}, 1),
    # The EIT is sent as sections 0 and 1; the first of them after 1 s is damaged.
    ("crc-eit", lambda: ts_build.build(dvb=DVB, crc_damage=("EIT",)), (), {"2.2": 1}, 1),
    ("crc-tot", lambda: ts_build.build(dvb={"TOT": 500}, crc_damage=("TOT",)), (), {"2.2": 1}, 1),
    # PTSs of PID 0x101 stop from 1000 to 2000 ms (its packets go on): 1040 ms > 700 ms.
    ("pts-gap-one-of-two", lambda: ts_build.build(pts_gaps={0x101: [(1000, 2000)]}), (),
     {"2.5": 1}, 1),
    ("pts-gap-within-limit", lambda: ts_build.build(pts_gaps={0x101: [(1000, 1600)]}), (), {}, 0),
    # PID 0x101's payload packets scrambled and no CAT: one error for the PID.
    ("scrambled-without-cat", lambda: ts_build.build(scrambled_pids=(0x101,)), (), {"2.6": 1}, 1),
    ("scrambled-with-cat", lambda: ts_build.build(scrambled_pids=(0x101,), cat_pid=0x1F0), (), {}, 0),
    # A CAT every 500 ms, each of table_id 0x02: six in 3 s.
    ("cat-table-id", lambda: ts_build.build(cat_pid=0x1F0, cat_table_id=0x02), (), {"2.6": 6}, 1),
    # A payload packet of PID 0x101 replaced by a null packet: its counter jumps once, and
    # the bytes keep their places, so the clock is not disturbed.
    ("continuity", lambda: null_packet(ts_build.build(), 0x101, 100), (), {"1.4": 1}, 1),
    # A PCR-only packet (no payload, so no counter to skip) with transport_error_indicator,
    # or with a wrong sync byte: that PCR is not used, leaving an interval of 80 ms.
    ("transport-error", lambda: pcr_packet(ts_build.build(), 20, set_tei), (), {"2.1": 1}, 1),
    ("sync-byte", lambda: pcr_packet(ts_build.build(), 20, lambda d, i: set_byte(d, i, 0, 0x46)),
     (), {"1.2": 1}, 1),
    # PCRs every 40 ms; none from 1000 to 1150 ms: an interval of 200 ms, a repetition error
    # and, above 100 ms, a discontinuity error; a limit of 250 ms leaves only the latter.
    ("pcr-gap", lambda: ts_build.build(pcr_gaps=[(1000, 1150)]), (), {"2.3a": 1, "2.3b": 1}, 1),
    ("pcr-gap-limit", lambda: ts_build.build(pcr_gaps=[(1000, 1150)]), ("--max-interval=250",),
     {"2.3b": 1}, 1),
    # The 30th PCR moved by 2 us (54 ticks) on a constant bitrate.
    ("pcr-accuracy", lambda: move_pcr(ts_build.build(), 30, 54), (), {"2.4": 1}, 1),
    ("pcr-accuracy-within", lambda: move_pcr(ts_build.build(), 30, 8), (), {}, 0),
    ("unreferenced-pid", lambda: ts_build.build(extra_pids=(0x300,)), (), {"3.4": 1}, 0),
    # With --dvb: a full set of SI tables is clean.
    ("dvb-clean", lambda: ts_build.build(dvb=DVB), ("--dvb",), {}, 0),
    ("dvb-unreferenced", lambda: ts_build.build(dvb=DVB, extra_pids=(0x300,)), ("--dvb",),
     {"3.4": 1}, 1),
    # The SDT only at 0 ms of a 3 s stream: 3000 ms since, above 2 s, when it ends.
    ("dvb-sdt-late", lambda: ts_build.build(dvb=DVB, dvb_gaps={"SDT": [(500, 3000)]}), ("--dvb",),
     {"3.5": 1}, 1),
    # The same stream without --dvb is not judged by 3.5.
    ("dvb-sdt-late-not-dvb", lambda: ts_build.build(dvb=DVB, dvb_gaps={"SDT": [(500, 3000)]}), (),
     {}, 0),
    # EIT sections 0 and 1 only at 0 ms: each late at the end.
    ("dvb-eit-late", lambda: ts_build.build(dvb=DVB, dvb_gaps={"EIT": [(500, 3000)]}), ("--dvb",),
     {"3.6": 2}, 1),
    # An SDT every 10 ms: each of the 299 after the first comes less than 25 ms after it, but
    # one. Until the second PCR (40 ms) gives the rate, packets take the first PCR's time, so
    # the SDT at 40 ms is measured 40 ms after the one at 30 ms.
    ("dvb-sdt-too-often", lambda: ts_build.build(dvb=dict(DVB, SDT=10)), ("--dvb",), {"3.5": 298}, 1),
    # One section of a table that does not belong on each SI PID.
    ("dvb-nit-mixed", lambda: ts_build.build(dvb=DVB, wrong_si=[(0x10, 0x42)]), ("--dvb",),
     {"3.1": 1}, 1),
    ("dvb-sdt-mixed", lambda: ts_build.build(dvb=DVB, wrong_si=[(0x11, 0x4E)]), ("--dvb",),
     {"3.5": 1}, 1),
    ("dvb-eit-mixed", lambda: ts_build.build(dvb=DVB, wrong_si=[(0x12, 0x42)]), ("--dvb",),
     {"3.6": 1}, 1),
    ("dvb-rst-mixed", lambda: ts_build.build(dvb=DVB, wrong_si=[(0x13, 0x40)]), ("--dvb",),
     {"3.7": 1}, 1),
    ("dvb-tdt-mixed", lambda: ts_build.build(dvb=DVB, wrong_si=[(0x14, 0x42)]), ("--dvb",),
     {"3.8": 1}, 1),
    # A NIT only at 0 ms of 12 s: late at the end (10 s); TDTs only at 0 ms of 35 s (30 s).
    ("dvb-nit-late", lambda: ts_build.build(duration_ms=12000, rate=1, dvb=dict(DVB, NIT=20000)),
     ("--dvb",), {"3.1": 1}, 1),
    ("dvb-tdt-late", lambda: ts_build.build(duration_ms=35000, rate=1, dvb=dict(DVB, TDT=40000)),
     ("--dvb",), {"3.8": 1}, 1),
]


@pytest.mark.parametrize("name, make, options, expected, status", CASES,
                         ids=[c[0] for c in CASES])
def test_indicator(tmp_path, name, make, options, expected, status):
    path = tmp_path / (name + ".ts")
    path.write_bytes(make())
    code, report = run(path, *options)
    found = errors(report)
    assert set(found) == set(NAMES)
    for number, name_ in NAMES.items():
        row = next(i for i in report["indicators"] if i["number"] == number)
        assert row["name"] == name_
    want = {number: expected.get(number, 0) for number in NAMES}
    if "--dvb" not in options:
        # Not judged without --dvb, but for 3.4, which is information.
        for number in ("3.1", "3.5", "3.6", "3.7", "3.8"):
            want[number] = 0
    assert found == want
    assert code == status
    assert report["failed"] == (status == 1)
    assert report["clock"]["kind"] == "pcr"


def test_pat_late_interval_and_places(tmp_path):
    path = tmp_path / "late.ts"
    path.write_bytes(ts_build.build(pat_gaps=[(1000, 2000)]))
    _, report = run(path)
    event = next(e for e in report["events"] if e["number"] == "1.3")
    assert event["cause"] == "interval"
    # PATs at 900 and 2000 ms of the slots; the clock starts at the first PCR, 0.5 ms in.
    assert event["value"] == pytest.approx(1100.0, abs=1.0)
    assert event["clock_ms"] == pytest.approx(2000.0 - 0.5, abs=1.0)
    assert event["position"] == event["packet"] * 188
    row = next(i for i in report["indicators"] if i["number"] == "1.3")
    assert row["first"]["packet"] == event["packet"] == row["last"]["packet"]


def test_pts_gap_is_reported_on_its_pid_only(tmp_path):
    path = tmp_path / "pts.ts"
    path.write_bytes(ts_build.build(pts_gaps={0x101: [(1000, 2000)]}))
    _, report = run(path)
    pids = {p["pid"]: p for p in report["pids"]}
    assert [i["name"] for i in pids[0x101]["indicators"]] == ["PTS_error"]
    assert pids[0x100]["indicators"] == []
    # PES headers every 40 ms over 3 s, 25 of them left out on 0x101.
    assert pids[0x100]["pts"] == 75
    assert pids[0x101]["pts"] == 75 - 25


def test_version_changes_are_events(tmp_path):
    path = tmp_path / "versions.ts"
    path.write_bytes(ts_build.build(pat_versions=[(1500, 1)], pmt_versions={1: [(1200, 3)]}))
    code, report = run(path)
    assert code == 0
    changes = [(c["table"], c["program"], c["from"], c["to"]) for c in report["version_changes"]]
    assert changes == [("PMT", 1, 0, 3), ("PAT", None, 0, 1)]
    assert report["pat_version"] == 1
    assert report["programs"][0]["pmt_version"] == 3


def test_programs_view_of_a_built_stream(tmp_path):
    path = tmp_path / "programs.ts"
    programs = [(1, 0x1000, 0x100, [(0x100, 0x1B, None), (0x101, 0x0F, "eng")]),
                (7, 0x1010, 0x200, [(0x200, 0x02, None), (0x201, 0x03, "fra"), (0x202, 0x06, "deu")])]
    path.write_bytes(ts_build.build(programs=programs, scrambled_pids=(0x202,), cat_pid=0x1F0))
    code, report = run(path)
    assert code == 0
    got = [(p["number"], p["pmt_pid"], p["pcr_pid"],
            [(s["pid"], s["stream_type"], s["language"], s["scrambled"]) for s in p["streams"]])
           for p in report["programs"]]
    assert got == [(1, 0x1000, 0x100, [(0x100, 0x1B, None, False), (0x101, 0x0F, "eng", False)]),
                   (7, 0x1010, 0x200, [(0x200, 0x02, None, False), (0x201, 0x03, "fra", False),
                                       (0x202, 0x06, "deu", True)])]
    # A packet lasts 0.5 ms: 188 x 8 bits in 0.5 ms is 3.008 Mbit/s for the whole stream.
    total = sum(p["bitrate_bps"] for p in report["pids"])
    assert total == pytest.approx(3_008_000, rel=0.002)
    assert report["unreferenced_pids"] == []


def test_table_names_the_clock_and_the_indicators(tmp_path):
    path = tmp_path / "clean.ts"
    path.write_bytes(ts_build.build())
    done = subprocess.run([QUENDLE, "ts", "--check", str(path)], capture_output=True, text=True)
    assert done.returncode == 0
    assert "clock: the PCRs of PID 256" in done.stdout
    for number, name in NAMES.items():
        assert any(line.split()[:2] == [number, name] for line in done.stdout.splitlines())
    assert done.stdout.rstrip().endswith("result: no error found")


FFMPEG = shutil.which("ffmpeg") and shutil.which("ffprobe")


def ffmpeg_stream(path, programs):
    """A stream of `programs` programs, each a video and an audio stream in its language."""
    command = ["ffmpeg", "-v", "error", "-y"]
    for _ in range(programs):
        command += ["-f", "lavfi", "-i", "testsrc=size=64x48:rate=25:duration=2",
                    "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=2"]
    languages = ["eng", "fra", "deu"]
    for i in range(2 * programs):
        command += ["-map", str(i)]
    for p in range(programs):
        command += ["-metadata:s:a:%d" % p, "language=" + languages[p]]
    command += ["-c:v", "mpeg2video", "-c:a", "mp2"]
    if programs > 1:
        for p in range(programs):
            command += ["-program", "program_num=%d:title=p%d:st=%d:st=%d" % (p + 1, p, 2 * p, 2 * p + 1)]
    command += ["-f", "mpegts", str(path)]
    subprocess.run(command, check=True)


@pytest.mark.skipif(not FFMPEG, reason="ffmpeg and ffprobe are needed")
@pytest.mark.parametrize("programs", [1, 3])
def test_programs_agree_with_ffprobe(tmp_path, programs):
    path = tmp_path / ("ffmpeg%d.ts" % programs)
    ffmpeg_stream(path, programs)
    probe = json.loads(subprocess.run(["ffprobe", "-v", "error", "-show_programs", "-of", "json",
                                       str(path)], capture_output=True, check=True).stdout)
    want = sorted((p["program_num"], p["pmt_pid"], p["pcr_pid"],
                   [(int(s["id"], 16), int(s["codec_tag"], 16), s.get("tags", {}).get("language"))
                    for s in p["streams"]])
                  for p in probe["programs"])
    code, report = run(path)
    got = [(p["number"], p["pmt_pid"], p["pcr_pid"],
            [(s["pid"], s["stream_type"], s["language"]) for s in p["streams"]])
           for p in report["programs"]]
    assert got == want
    assert len(got) == programs
    # A clean file of a real multiplexer passes.
    assert code == 0, [i for i in report["indicators"] if i["errors"]]


class _Sent:
    """A built stream as capture_gen sends it: packet n leaves at n / rate ms, the slots of
    ts_build."""

    def __init__(self, data, rate=2):
        self.packets = packets_of(data)
        self.packet_s = 1.0 / (rate * 1000)

    def send_time(self, index):
        return index * self.packet_s


def test_capture_is_judged_flow_by_flow_on_arrival_time(tmp_path):
    import capture_gen
    clean = _Sent(ts_build.build())
    late = _Sent(ts_build.build(pat_gaps=[(1000, 2000)]))
    records = capture_gen.merge(
        capture_gen.flow_records(capture_gen.datagrams(clean), destination=("239.1.1.1", 1234)),
        capture_gen.flow_records(capture_gen.datagrams(late), rtp_flow=True,
                                 destination=("239.1.1.2", 1234)))
    path = tmp_path / "two.pcap"
    path.write_bytes(capture_gen.write(records))
    done = subprocess.run([QUENDLE, "ts", "--check", "--json", str(path)], capture_output=True)
    assert done.returncode == 1
    report = json.loads(done.stdout)
    assert report["capture"] == "pcap"
    flows = {f["destination"]: f for f in report["flows"]}
    assert set(flows) == {"239.1.1.1:1234", "239.1.1.2:1234"}
    assert flows["239.1.1.2:1234"]["transport"] == "rtp"
    for destination, want in (("239.1.1.1:1234", {}), ("239.1.1.2:1234", {"1.3": 1})):
        check = flows[destination]["check"]
        assert check["clock"]["kind"] == "arrival"
        assert errors(check) == {number: want.get(number, 0) for number in NAMES}
        assert check["failed"] == bool(want)
    # The PATs at 900 and 2000 ms, each arriving with its datagram of 7 packets (3.5 ms).
    event = next(e for e in flows["239.1.1.2:1234"]["check"]["events"] if e["number"] == "1.3")
    assert event["value"] == pytest.approx(1100.0, abs=4.0)


def test_m2ts_is_judged_on_its_arrival_stamps(tmp_path):
    import capture_gen
    path = tmp_path / "late.m2ts"
    path.write_bytes(capture_gen.m2ts(_Sent(ts_build.build(pat_gaps=[(1000, 2000)]))))
    code, report = run(path)
    assert code == 1
    assert report["packet_size"] == 192
    assert report["clock"]["kind"] == "arrival"
    assert errors(report) == {number: 1 if number == "1.3" else 0 for number in NAMES}
    # The PAT due at 900 ms goes out first in slot 1800; the one due at 2000 ms after that
    # millisecond's PCR, in slot 4001: 2201 slots of 0.5 ms apart.
    event = next(e for e in report["events"] if e["number"] == "1.3")
    assert event["value"] == pytest.approx(1100.5, abs=0.001)


NOT_A_CLOCK = ("the 4-byte prefixes are not an arrival clock (they do not advance with the PCRs "
               "within 1 %)")


# (stamp rate of the prefixes against the stream's own, the clock the check takes): within
# 1 % of the PCRs the prefixes are the arrival clock, beyond it they are a writer's counter.
@pytest.mark.parametrize("stamp_rate, kind", [(1.0, "arrival"), (1.005, "arrival"),
                                              (0.995, "arrival"), (1.02, "pcr"), (0.98, "pcr"),
                                              (1.5, "pcr")])
def test_m2ts_prefixes_are_a_clock_only_when_they_follow_the_pcrs(tmp_path, stamp_rate, kind):
    import capture_gen
    path = tmp_path / "late.m2ts"
    path.write_bytes(capture_gen.m2ts(_Sent(ts_build.build(pat_gaps=[(1000, 2000)])),
                                      stamp_rate=stamp_rate))
    code, report = run(path)
    assert code == 1
    assert report["clock"]["kind"] == kind
    assert report["clock"]["reason"] == (None if kind == "arrival" else NOT_A_CLOCK)
    assert report["clock"]["pid"] == (0x100 if kind == "pcr" else None)
    assert errors(report) == {number: 1 if number == "1.3" else 0 for number in NAMES}
    event = next(e for e in report["events"] if e["number"] == "1.3")
    if kind == "pcr":
        # As in the 188-byte stream: PATs at 900 and 2000 ms of the PCRs' time.
        assert event["value"] == pytest.approx(1100.0, abs=1.0)
        assert event["clock_ms"] == pytest.approx(2000.0 - 0.5, abs=1.0)
        assert report["clock"]["duration_ms"] == pytest.approx(3000.0, abs=1.0)
    else:
        # The prefixes' time: 1100.5 ms of slots, stretched by the stamps' rate.
        assert event["value"] == pytest.approx(1100.5 * stamp_rate, abs=0.01)
    done = subprocess.run([QUENDLE, "ts", "--check", str(path)], capture_output=True, text=True)
    clock_line = next(line for line in done.stdout.splitlines() if line.startswith("clock: "))
    assert ("not an arrival clock" in clock_line) == (kind == "pcr")


def test_m2ts_without_pcrs_has_no_clock_to_hold_its_prefixes_to(tmp_path):
    import capture_gen
    path = tmp_path / "nopcr.m2ts"
    path.write_bytes(capture_gen.m2ts(_Sent(ts_build.build(pcr_gaps=[(0, 3000)]))))
    _, report = run(path)
    assert report["clock"]["kind"] == "none"
    assert report["clock"]["reason"] == NOT_A_CLOCK


@pytest.mark.skipif(not FFMPEG, reason="ffmpeg and ffprobe are needed")
def test_variable_bitrate_m2ts_of_ffmpeg_is_measured_on_its_pcrs(tmp_path):
    # ffmpeg fills the prefixes of a variable-bitrate M2TS from the byte count at a rate it
    # does not have: no clock. The file is 3 s of video.
    path = tmp_path / "vbr.m2ts"
    subprocess.run(["ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                    "testsrc=size=64x48:rate=25:duration=3", "-c:v", "mpeg2video",
                    "-mpegts_m2ts_mode", "1", "-f", "mpegts", str(path)], check=True)
    probe = json.loads(subprocess.run(["ffprobe", "-v", "error", "-show_programs", "-of", "json",
                                       str(path)], capture_output=True, check=True).stdout)
    code, report = run(path)
    assert report["packet_size"] == 192
    assert report["clock"]["kind"] == "pcr"
    assert report["clock"]["pid"] == probe["programs"][0]["pcr_pid"]
    assert report["clock"]["reason"] == NOT_A_CLOCK
    assert 2900.0 <= report["clock"]["duration_ms"] <= 3200.0
    assert code == 0, [i for i in report["indicators"] if i["errors"]]


TWO_PROGRAMS = [(1, 0x1000, 0x100, [(0x100, 0x1B, None), (0x101, 0x0F, "eng")]),
                (7, 0x1010, 0x200, [(0x200, 0x02, None), (0x201, 0x03, "fra")])]


# Program 7's encoder clock runs at `rate` times the slots' (and program 1's, the stream's
# clock). (PMT and PTS periods, program 7's PMT gaps, rate, its PMT_error and PTS_error counts):
# - PMTs every 300 ms, 600 ms on program 7's clock at rate 2: each of the 9 intervals
#   between the 10 PMTs of 3 s is late, and so is the end, 300 ms of slots after the last;
# - no PMT of program 7 from 1000 to 1700 ms: 800 ms of slots, 400 ms on its clock at rate
#   0.5, within the limit; its PTSs every 40 ms are 20 ms apart there;
# - PTSs every 400 ms: 800 ms on program 7's clock at rate 2, above 700 ms: all 7 intervals
#   on each of its two streams, not the end (200 ms of slots after the last, 400 ms there);
# - at rate 1 the same gap of 800 ms is late, as on the stream's clock.
@pytest.mark.parametrize("pmt_period, pts_period, gaps, rate, pmt_errors, pts_errors", [
    (300, 40, [], 2, 10, 0),
    (100, 40, [(1000, 1700)], 0.5, 0, 0),
    (100, 40, [(1000, 1700)], 1, 1, 0),
    (100, 400, [], 2, 0, 2 * 7),
])
def test_program_tables_and_pts_are_timed_on_the_programs_clock(tmp_path, pmt_period, pts_period,
                                                                gaps, rate, pmt_errors,
                                                                pts_errors):
    path = tmp_path / "two.ts"
    path.write_bytes(ts_build.build(programs=TWO_PROGRAMS, pmt_period=pmt_period,
                                    pts_period=pts_period, pmt_gaps={7: gaps},
                                    pcr_rates={0x200: rate}))
    _, report = run(path)
    assert report["clock"] == {"kind": "pcr", "pid": 0x100, "duration_ms": pytest.approx(3000, abs=1),
                               "reason": None}
    programs = {p["number"]: p for p in report["programs"]}
    assert programs[1]["clock"] == {"kind": "pcr", "pid": 0x100}
    assert programs[7]["clock"] == {"kind": "pcr", "pid": 0x200}
    pmt = [e for e in report["events"] if e["number"] == "1.5"]
    assert [e["program"] for e in pmt] == [7] * pmt_errors
    pids = {p["pid"]: p for p in report["pids"]}
    pts = {pid: sum(i["errors"] for i in pids[pid]["indicators"] if i["number"] == "2.5")
           for pid in (0x100, 0x101, 0x200, 0x201)}
    assert pts == {0x100: 0, 0x101: 0, 0x200: pts_errors // 2, 0x201: pts_errors // 2}
    table = subprocess.run([QUENDLE, "ts", str(path)], capture_output=True, text=True).stdout
    assert "PCR PID 512, judged on its own PCRs" in table
    assert "PCR PID 256, judged" not in table


def pid_errors(report):
    """PID_error events by PID: their causes and values."""
    found = {}
    for event in report["events"]:
        if event["number"] == "1.6":
            found.setdefault(event["pid"], []).append((event["cause"], event["value"]))
    return found


# With --max-pid-gap=1000, PID 0x101 (program 1's, on the stream's clock) and PID 0x201
# (program 7's, whose clock runs at `rate` times the slots') send nothing for `gap` ms of
# slots from 500 ms on. 0x101 is away `gap` ms, 0x201 `gap` * `rate` ms on its program's
# clock: one PID_error each when that is above the limit. Each gap lies 50 ms of its clock
# off the limit on program 7's, beyond the few ms of slots between two packets of a PID.
# On the stream's clock 0x201 would be judged the other way at rates 2 and 0.5.
@pytest.mark.parametrize("rate, gap", [
    (2, 525), (2, 475),
    (0.5, 2100), (0.5, 1900),
    (1, 1050), (1, 950),
])
def test_pid_gaps_are_timed_on_the_programs_clock(tmp_path, rate, gap):
    path = tmp_path / "two.ts"
    path.write_bytes(ts_build.build(programs=TWO_PROGRAMS, pcr_rates={0x200: rate},
                                    pid_gaps={0x101: [(500, 500 + gap)],
                                              0x201: [(500, 500 + gap)]}))
    _, report = run(path, "--max-pid-gap=1000")
    limit = 1000
    expected = {pid: away for pid, away in ((0x101, gap), (0x201, gap * rate)) if away > limit}
    found = pid_errors(report)
    assert sorted(found) == sorted(expected)
    for pid, away in expected.items():
        [(cause, value)] = found[pid]
        # Found by a look over the PIDs while it lasts or by its next packet: above the limit,
        # no more than the gap and the packets around it.
        assert cause == "interval"
        assert limit < value <= away + 15 * rate
    assert errors(report)["1.6"] == len(expected)
    programs = {p["number"]: p for p in report["programs"]}
    assert programs[7]["clock"] == {"kind": "pcr", "pid": 0x200}


# PID 0x202 of program 7, named by its PMT from the start, never comes: with a limit of
# 2000 ms, it is missing when 3000 ms of slots, 3000 * rate ms on its program's clock, are
# above it (on the stream's clock it always would be). It is found while the stream runs,
# at the first look over the PIDs (every 100 ms of slots) past the limit on its clock.
@pytest.mark.parametrize("rate", [0.5, 1, 2])
def test_a_pid_missing_is_timed_on_the_programs_clock(tmp_path, rate):
    programs = [TWO_PROGRAMS[0], (7, 0x1010, 0x200, TWO_PROGRAMS[1][3] + [(0x202, 0x06, None)])]
    path = tmp_path / "two.ts"
    path.write_bytes(ts_build.build(programs=programs, pcr_rates={0x200: rate},
                                    absent_pids=(0x202,)))
    code, report = run(path, "--max-pid-gap=2000")
    missing = 3000 * rate > 2000
    found = pid_errors(report)
    assert sorted(found) == ([0x202] if missing else [])
    if missing:
        [(cause, value)] = found[0x202]
        assert cause == "missing"
        assert 2000 < value <= 2000 + 100 * rate + 1
    assert code == (1 if missing else 0)


# PID 0x300 is named by both programs and sends nothing for 525 ms of slots, 1050 ms on
# program 7's clock at rate 2: it is timed on the clock of the first program of the PAT that
# names it, and is late only when that is program 7.
@pytest.mark.parametrize("order, late", [((1, 7), False), ((7, 1), True)])
def test_a_pid_of_two_programs_is_timed_on_the_first_ones_clock(tmp_path, order, late):
    shared = (0x300, 0x06, None)
    by_number = {number: (number, pmt_pid, pcr_pid, streams + [shared])
                 for number, pmt_pid, pcr_pid, streams in TWO_PROGRAMS}
    path = tmp_path / "shared.ts"
    path.write_bytes(ts_build.build(programs=[by_number[n] for n in order], pcr_rates={0x200: 2},
                                    pid_gaps={0x300: [(500, 1025)]}))
    _, report = run(path, "--max-pid-gap=1000")
    assert report["clock"]["pid"] == 0x100
    assert sorted(pid_errors(report)) == ([0x300] if late else [])


# PID 0x102 is named and never sent, PID 0x101 sends nothing from 1000 to 2500 ms; limit
# 1000 ms. On the PCRs both are errors, the one missing and the other an interval; with no
# PCR at all (and so no clock, on which no interval is judged) only the PID never sent is.
@pytest.mark.parametrize("pcr_gaps, expected", [
    ((), {0x101: ["interval"], 0x102: ["missing"]}),
    ([(0, 3000)], {0x102: ["missing"]}),
])
def test_a_pid_never_sent_is_missing_with_or_without_a_clock(tmp_path, pcr_gaps, expected):
    path = tmp_path / "absent.ts"
    path.write_bytes(ts_build.build(
        programs=[(1, 0x1000, 0x100, [(0x100, 0x1B, None), (0x101, 0x0F, "eng"),
                                      (0x102, 0x0F, "deu")])],
        absent_pids=(0x102,), pid_gaps={0x101: [(1000, 2500)]}, pcr_gaps=pcr_gaps))
    _, report = run(path, "--max-pid-gap=1000")
    assert report["clock"]["kind"] == ("none" if pcr_gaps else "pcr")
    assert {pid: [cause for cause, _ in found]
            for pid, found in pid_errors(report).items()} == expected
