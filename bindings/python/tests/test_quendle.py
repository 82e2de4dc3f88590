# SPDX-License-Identifier: MIT
"""The Python package against the golden files, the recorded PCRs and the command line."""
import errno
import io
import json
import os
import pathlib
import re
import struct
import subprocess

import numpy as np
import pytest

import quendle

DATA = pathlib.Path(os.environ["QUENDLE_TEST_DATA"])
SAMPLE = pathlib.Path(os.environ["QUENDLE_SAMPLE"])
TOOL = os.environ["QUENDLE_TOOL"]
BOM = b"\xef\xbb\xbf"


def tool(*args, stdin=None):
    return subprocess.run([TOOL, *args], input=stdin, capture_output=True)


# --- convert

GOLDEN = [(SAMPLE, "sample"), (DATA / "worked_example.txt", "worked_example"),
          (DATA / "edge_cases.txt", "edge_cases")]


@pytest.mark.parametrize("script,name", GOLDEN, ids=[name for _, name in GOLDEN])
@pytest.mark.parametrize("form", [str, pathlib.Path], ids=["str", "PathLike"])
def test_convert_writes_the_golden_bytes_and_echo(tmp_path, capfd, script, name, form):
    target = tmp_path / (name + ".srt")
    quendle.convert(form(script), form(target))
    assert target.read_bytes() == (DATA / (name + ".srt")).read_bytes()
    assert capfd.readouterr().out.encode() == (DATA / (name + ".echo")).read_bytes()


@pytest.mark.parametrize("script,target,error", [
    (None, "x.srt", TypeError), ("x.txt", None, TypeError), (3, "x.srt", TypeError),
    ("", "x.srt", ValueError), ("x.txt", "", ValueError), ("x\0.txt", "x.srt", ValueError),
    (b"x.txt", "x.srt", TypeError), ("x.txt", bytearray(b"x.srt"), TypeError),
], ids=["None script", "None target", "int script", "empty script", "empty target",
        "NUL in a name", "bytes as a name", "bytearray as a name"])
def test_convert_refuses_bad_names_before_opening_anything(tmp_path, script, target, error):
    os.chdir(tmp_path)
    with pytest.raises(error):
        quendle.convert(script, target)
    assert list(tmp_path.iterdir()) == []


def test_convert_raises_oserror_naming_the_failing_file(tmp_path):
    with pytest.raises(OSError) as missing:
        quendle.convert(tmp_path / "missing.txt", tmp_path / "out.srt")
    assert missing.value.errno == errno.ENOENT
    assert missing.value.filename == str(tmp_path / "missing.txt")
    assert not (tmp_path / "out.srt").exists()
    with pytest.raises(OSError) as unwritable:
        quendle.convert(SAMPLE, tmp_path / "no" / "out.srt")
    assert unwritable.value.errno == errno.ENOENT
    assert unwritable.value.filename == str(tmp_path / "no" / "out.srt")


def golden_cues(name):
    """(number, timing, caption lines) of each cue of a golden SRT file: its blocks of
    number LF, timing LF, text CR LF, CR LF, the text's lines joined by \\N."""
    data = (DATA / (name + ".srt")).read_bytes()[len(BOM):]
    cues = []
    for block in data.split(b"\r\n\r\n")[:-1]:
        number, timing, text = block.split(b"\n", 2)
        cues.append((number, timing, [line for line in text.split(b"\\N") if line]))
    return cues


@pytest.mark.parametrize("script,name", GOLDEN, ids=[name for _, name in GOLDEN])
def test_convert_writes_srt_line_breaks_and_webvtt(tmp_path, capfd, script, name):
    cues = golden_cues(name)
    lines_srt = tmp_path / "lines.srt"
    quendle.convert(script, lines_srt, echo=False, line_breaks="srt")
    assert lines_srt.read_bytes() == BOM + b"".join(
        number + b"\n" + timing + b"\n" + b"\r\n".join(lines) + b"\r\n\r\n"
        for number, timing, lines in cues)
    vtt = tmp_path / "cues.vtt"
    quendle.convert(script, vtt, echo=False, format="vtt")

    def escaped(line):
        return line.replace(b"&", b"&amp;").replace(b"<", b"&lt;").replace(b">", b"&gt;")
    assert vtt.read_bytes() == b"WEBVTT\n\n" + b"".join(
        number + b"\n" + timing.replace(b",", b".") + b"\n" +
        b"".join(escaped(line) + b"\n" for line in lines) + b"\n"
        for number, timing, lines in cues)
    # Nothing was echoed: echo=False reaches the C library, which writes descriptor 1.
    assert capfd.readouterr().out == ""


def test_convert_echoes_each_form_as_its_file_holds_it(tmp_path, capfd):
    script = tmp_path / "s.txt"
    script.write_bytes(BOM + b"[TIME 0]a < b\nc\n[TIME 1500]\n")
    quendle.convert(script, tmp_path / "a.vtt", format="vtt")
    quendle.convert(script, tmp_path / "b.srt", line_breaks="srt")
    quendle.convert(script, tmp_path / "c.srt")
    assert capfd.readouterr().out == (
        "1\r\n00:00:00.000 --> 00:00:01.500\r\na &lt; b\r\nc\r\n"
        "1\r\n00:00:00,000 --> 00:00:01,500\r\na < b\r\nc\r\n"
        "1\r\n00:00:00,000 --> 00:00:01,500\r\na < b\\Nc\r\n")


def test_convert_stub_names_the_same_parameters():
    import ast
    import inspect
    stub = ast.parse((pathlib.Path(quendle.__file__).parent / "__init__.pyi").read_text())
    convert = next(n for n in stub.body if isinstance(n, ast.FunctionDef) and n.name == "convert")
    assert [a.arg for a in convert.args.args] == list(inspect.signature(quendle.convert).parameters)


@pytest.mark.parametrize("options,error", [
    ({"line_breaks": "lf"}, ValueError), ({"format": "ass"}, ValueError),
    ({"echo": 0}, TypeError), ({"line_breaks": None}, ValueError),
], ids=["line breaks", "format", "echo not a bool", "line breaks None"])
def test_convert_refuses_forms_it_does_not_know(tmp_path, options, error):
    with pytest.raises(error):
        quendle.convert(SAMPLE, tmp_path / "out.srt", **options)
    assert list(tmp_path.iterdir()) == []


# --- Packet

PACKET = bytes([0x47, 0x01, 0x00, 0x30, 0x07, 0x10, 0, 0, 0, 0x2D, 0, 0]) + bytes(176)


def test_a_name_that_is_not_utf8_reaches_the_file_system(tmp_path):
    name = os.fsdecode(b"caf\xe9.txt")  # Latin-1 bytes: surrogates in the str
    with pytest.raises(OSError) as missing:
        quendle.check_script(str(tmp_path / name))
    assert missing.value.errno == errno.ENOENT and missing.value.filename == str(tmp_path / name)
    (tmp_path / name).write_bytes(BOM + b"[TIME 0]a\n[WAIT 1sec]\n[TIME 2000]\n")
    assert [f.rule for f in quendle.check_script(tmp_path / name, profile="none")] == []
    stream = tmp_path / (name + ".ts")
    stream.write_bytes((DATA / "ts" / "small.ts").read_bytes())
    assert len(quendle.read_pcrs(str(stream))) == 60


@pytest.mark.parametrize("limits,error", [
    ({"fps": 0}, ValueError), ({"fps": -24}, ValueError), ({"max_cps": -1}, ValueError),
    ({"max_cps": float("nan")}, ValueError), ({"min_gap": float("inf")}, ValueError),
    ({"max_lines": "2"}, TypeError), ({"max_lines": True}, TypeError), ({"frob": 1}, TypeError),
], ids=lambda v: repr(v))
def test_check_script_refuses_limits_the_command_line_refuses(tmp_path, limits, error):
    script = tmp_path / "s.txt"
    script.write_bytes(BOM + b"[TIME 0]a\n[WAIT 1sec]\n[TIME 2000]\n")
    with pytest.raises(error) as raised:
        quendle.check_script(script, **limits)
    if error is ValueError:
        assert next(iter(limits)) in str(raised.value)


def test_check_script_reaches_every_rule_field(tmp_path):
    script = tmp_path / "s.txt"
    # 14 wide characters and 10 others: 24 code points, 19 wide when the others count 0.5.
    script.write_bytes(BOM + ("[TIME 0]" + "字" * 14 + "abcdefghij\n[WAIT 5sec]\n[TIME 6000]\n").encode())
    for east_asian, too_long in ((False, True), (True, False)):
        rules = {f.rule for f in quendle.check_script(script, profile="none", max_line_width=20,
                                                      east_asian_widths=east_asian)}
        assert ("line-too-long" in rules) == too_long, east_asian


def test_the_keyword_limits_and_the_stub_follow_the_rule_catalogue():
    import ast
    options = {option.replace("-", "_") for _, _, _, option in quendle._quendle.rules if option}
    assert options == {"max_line_width", "max_lines", "max_cps", "min_duration", "max_duration",
                       "min_gap"}
    rules = quendle._quendle.CheckRules.profile("netflix")
    for name in options | {"east_asian_widths"}:
        assert hasattr(rules, name), name
    stub = ast.parse((pathlib.Path(quendle.__file__).parent / "__init__.pyi").read_text())
    check = next(n for n in stub.body if isinstance(n, ast.FunctionDef) and n.name == "check_script")
    keywords = {a.arg for a in check.args.kwonlyargs}
    assert keywords == options | {"fps", "east_asian_widths"}
    found = {row[0] for row in quendle._quendle.rules}
    help_text = tool("check", "--help").stdout.decode()
    assert found == set(re.findall(r"^  ([a-z0-9-]+) +(?:error|warning)", help_text, re.M))


def test_public_names_have_docstrings():
    for item in (quendle.Packet, quendle.Packet.has_pcr, quendle.Packet.pcr_ms, quendle.convert,
                 quendle.read_pcrs, quendle.check_script, quendle.check_pcr, quendle.PcrReport,
                 quendle.PcrReport.series, quendle.PcrReport.plot, quendle.Finding):
        assert item.__doc__ and len(item.__doc__.strip()) > 20, item


@pytest.mark.parametrize("make", [bytes, bytearray, memoryview, lambda b: np.frombuffer(b, np.uint8)],
                         ids=["bytes", "bytearray", "memoryview", "numpy"])
def test_packet_takes_every_buffer(make):
    packet = quendle.Packet(make(PACKET))
    assert packet.has_pcr and packet.pcr_ms == 1.0


@pytest.mark.parametrize("data,has_pcr", [
    (bytes([0x47, 0, 0, 0x10]), False),               # payload only: byte 5 not needed
    (bytes([0x47, 0, 0, 0x20, 0, 0x10]), True),       # the class reads byte 5 as it stands
    (bytes([0x47, 0, 0, 0x30, 7, 0x00]), False),
])
def test_packet_judges_as_the_class_does(data, has_pcr):
    assert quendle.Packet(data).has_pcr == has_pcr


@pytest.mark.parametrize("data", [b"", b"\x47\x00\x00", bytes([0x47, 0, 0, 0x30, 7])],
                         ids=["empty", "no byte 3", "no byte 5"])
def test_packet_raises_indexerror_for_a_missing_byte(data):
    with pytest.raises(IndexError):
        quendle.Packet(data)


def test_pcr_ms_raises_indexerror_without_the_pcr_field():
    with pytest.raises(IndexError):
        _ = quendle.Packet(bytes([0x47, 0, 0, 0x10])).pcr_ms


# --- read_pcrs

def recorded_pcrs():
    rows = [line.split() for line in (DATA / "ts" / "small.pcr.tsv").read_text().splitlines()
            if line and not line.startswith("#")]
    return [(int(i), int(pid), int(ticks) / 27000) for i, pid, ticks in rows]


STREAM = DATA / "ts" / "small.ts"


@pytest.mark.parametrize("source", [
    lambda: str(STREAM), lambda: STREAM, lambda: open(STREAM, "rb"),
    lambda: io.BytesIO(STREAM.read_bytes()), lambda: STREAM.read_bytes(),
    lambda: bytearray(STREAM.read_bytes()), lambda: memoryview(STREAM.read_bytes()),
    lambda: np.fromfile(STREAM, np.uint8),
], ids=["str", "PathLike", "file", "BytesIO", "bytes", "bytearray", "memoryview", "numpy"])
def test_read_pcrs_gives_the_recorded_pcrs(source):
    pcrs = quendle.read_pcrs(source())
    assert pcrs.dtype.names == ("packet", "pid", "pcr_ms")
    assert (pcrs.dtype["packet"], pcrs.dtype["pid"], pcrs.dtype["pcr_ms"]) == (
        np.dtype(np.uint64), np.dtype(np.uint16), np.dtype(np.float64))
    assert [(int(r["packet"]), int(r["pid"]), float(r["pcr_ms"])) for r in pcrs] == recorded_pcrs()


def test_read_pcrs_reads_framed_packets_and_raises_oserror():
    data = STREAM.read_bytes()
    framed = b"".join(bytes(4) + data[i:i + 188] for i in range(0, len(data), 188))
    assert np.array_equal(quendle.read_pcrs(framed), quendle.read_pcrs(data))
    with pytest.raises(OSError) as missing:
        quendle.read_pcrs("/nonexistent/stream.ts")
    assert missing.value.errno == errno.ENOENT
    with pytest.raises(TypeError):
        quendle.read_pcrs(None)


# --- check_script

SCRIPTS = {
    "broken": BOM + b"note\n[TIME 0]\n[TIME 100]a\n[TIME 2000 ms]b\xff\n[TIME 9000]tail\n",
    "quality": BOM + b"[TIME 1000]" + b"x" * 50 + b"\n[WAIT 0.5sec]\n[TIME 1550]b\n[TIME 5000]\n",
    "japanese": BOM + "[TIME 0]{}\n[WAIT 2sec]\n[TIME 9000]\n".format("字" * 14).encode(),
}


@pytest.mark.parametrize("name", SCRIPTS)
@pytest.mark.parametrize("profile", ["netflix", "netflix-ja", "none"])
def test_check_script_finds_what_the_command_line_finds(tmp_path, name, profile):
    path = tmp_path / (name + ".txt")
    path.write_bytes(SCRIPTS[name])
    findings = quendle.check_script(path, profile=profile)
    document = json.loads(tool("check", "--format", "json", "--profile", profile, str(path)).stdout)
    expected = document["files"][0]["findings"]
    assert [f._asdict() for f in findings] == [
        {"rule": e["rule"], "level": e["level"], "line": e["line"], "column": e["column"],
         "cue": e["cue"], "message": e["message"]} for e in expected]


def test_check_script_takes_limits_and_refuses_unknown_ones(tmp_path):
    path = tmp_path / "s.txt"
    path.write_bytes(SCRIPTS["quality"])
    rules = {f.rule for f in quendle.check_script(path)}
    assert {"line-too-long", "too-short", "gap-too-small"} <= rules
    relaxed = {f.rule for f in quendle.check_script(path, max_line_width=60, min_duration=0, fps=60)}
    assert not {"line-too-long", "too-short", "gap-too-small"} & relaxed
    with pytest.raises(TypeError):
        quendle.check_script(path, max_width=3)
    with pytest.raises(ValueError):
        quendle.check_script(path, profile="broadcast")
    with pytest.raises(OSError) as missing:
        quendle.check_script(tmp_path / "missing.txt")
    assert missing.value.errno == errno.ENOENT


# --- check_pcr

@pytest.mark.parametrize("stream", ["small.ts", "cbr-pcr20.ts", "cbr-pcr60.ts", "cbr-pcr120.ts"])
@pytest.mark.parametrize("limit", [100.0, 40.0])
def test_check_pcr_gives_the_command_line_figures(stream, limit):
    path = DATA / "ts" / stream
    report = quendle.check_pcr(path, max_interval_ms=limit)
    cli = json.loads(tool("pcr", "--check", "--json", "--max-interval", f"{limit:g}", "-",
                          stdin=path.read_bytes()).stdout)
    del cli["file"]
    assert report.to_dict() == cli


def test_check_pcr_refuses_a_bad_limit():
    with pytest.raises(ValueError):
        quendle.check_pcr(STREAM, max_interval_ms=0)


@pytest.mark.parametrize("arguments, error", [
    # Strings and bools are no numbers, though float() and int() would take them.
    ({"max_interval_ms": "40"}, TypeError), ({"max_interval_ms": True}, TypeError),
    ({"max_jitter_ns": "5"}, TypeError), ({"max_events": "10"}, TypeError),
    ({"max_events": True}, TypeError), ({"max_events": 2.0}, TypeError),
    # Integers beyond what the check takes are out of range, not of the wrong type.
    ({"max_events": 2**64}, ValueError), ({"max_events": -1}, ValueError),
    ({"max_interval_ms": 10**400}, ValueError), ({"media_rate_bps": 10**400}, ValueError),
], ids=lambda a: repr(a) if isinstance(a, dict) else a.__name__)
def test_check_pcr_checks_its_arguments_types_and_ranges(arguments, error):
    with pytest.raises(error):
        quendle.check_pcr(STREAM, **arguments)


def test_check_pcr_takes_numpy_numbers_and_the_largest_count():
    report = quendle.check_pcr(STREAM, max_interval_ms=np.float64(40), max_events=2**64 - 1)
    assert report.to_dict() == quendle.check_pcr(STREAM, max_interval_ms=40).to_dict()
    assert quendle.check_pcr(STREAM, max_events=np.int64(5)).to_dict() == \
        quendle.check_pcr(STREAM, max_events=5).to_dict()


def test_the_package_shows_its_public_names_only():
    public = set(quendle.__all__)
    assert "CaptureReport" in public
    # Every name listed is there, and every public class and function defined is listed.
    assert all(hasattr(quendle, name) for name in public)
    defined = {name for name, value in vars(quendle).items()
               if not name.startswith("_") and getattr(value, "__module__", None) == "quendle"}
    assert defined <= public
    assert set(dir(quendle)) == public
    assert not {"os", "math", "numbers", "NamedTuple", "Optional"} & set(dir(quendle))
    # Whatever else the package holds under a public name is listed too (the extension's
    # classes, tables such as STREAM_INDICATORS), unless it is a module or a name from
    # outside the package that it uses itself (typing's, the standard library's).
    import inspect

    def imported(value):
        return inspect.ismodule(value) or not str(
            getattr(value, "__module__", "quendle")).startswith("quendle")
    held = {name for name, value in vars(quendle).items()
            if not name.startswith("_") and not imported(value)}
    assert held <= public, held - public
    assert {"Packet", "STREAM_INDICATORS"} <= held
    # The stub declares the same public names, so that type checkers see what dir() shows.
    import ast
    stub = ast.parse((pathlib.Path(quendle.__file__).parent / "__init__.pyi").read_text())
    declared = {node.name for node in stub.body if isinstance(node, (ast.FunctionDef, ast.ClassDef))}
    declared |= {node.target.id for node in stub.body if isinstance(node, ast.AnnAssign)}
    assert {name for name in declared if not name.startswith("_")} | {"__version__"} == public
    assert "__version__" in declared


def _ts_with_pcrs():
    return b"".join(bytes([0x47, 0x01, 0x00, 0x20 | (i & 15), 183, 0x10]) +
                    (i * 27000).to_bytes(6, "big") + bytes(176) for i in range(70))


def _pcap_of_ts_datagrams():
    """A pcap whose UDP datagrams carry transport packets with PCRs, 7 a datagram, the
    n-th datagram stamped at n x 3509 us."""
    packets = _ts_with_pcrs()
    records = b""
    for n, at in enumerate(range(0, len(packets), 7 * 188)):
        udp = struct.pack(">HHHH", 4000, 1234, 8 + 7 * 188, 0) + packets[at:at + 7 * 188]
        ip = struct.pack(">BBHHHBBH4s4s", 0x45, 0, 20 + len(udp), 1, 0, 64, 17, 0,
                         bytes([10, 0, 0, 1]), bytes([239, 1, 1, 1])) + udp
        frame = bytes(12) + b"\x08\x00" + ip
        records += struct.pack("<IIII", 1766000000, n * 3509, len(frame), len(frame)) + frame
    return struct.pack("<IHHiIII", 0xA1B2C3D4, 2, 4, 0, 0, 65535, 1) + records


@pytest.mark.parametrize("data,looks", [(b"", "the input is empty"), (bytes(1 << 16), None),
                                        (bytes.fromhex("d4c3b2a102000400") + bytes(16), "pcap")],
                         ids=["empty", "zeros", "pcap without datagrams"])
def test_a_source_without_packets_raises_valueerror(data, looks):
    for call in (quendle.read_pcrs, quendle.check_pcr):
        with pytest.raises(ValueError, match="no transport stream packets found") as raised:
            call(data)
        assert looks is None or looks in str(raised.value)


def test_a_capture_is_read_flow_by_flow_with_arrival_times(tmp_path):
    capture = _pcap_of_ts_datagrams()
    rows = quendle.read_pcrs(capture)
    plain = quendle.read_pcrs(_ts_with_pcrs())
    assert list(rows["packet"]) == list(plain["packet"])
    assert np.array_equal(rows["pcr_ms"], plain["pcr_ms"])
    assert set(rows["flow"]) == {"239.1.1.1:1234"}
    # The last packet of a datagram arrived when the datagram did; the others earlier, once
    # the transport rate is known (from the second PCR on).
    stamps = [1766000000 * 10**9 + n * 3509 * 1000 for n in range(10)]
    assert [int(a) for a in rows["arrival_ns"][6::7]] == stamps
    assert all(np.diff(rows["arrival_ns"][1:7]) > 0) and rows["arrival_ns"][5] < stamps[0]
    path = tmp_path / "capture.pcap"
    path.write_bytes(capture)
    listed = json.loads(tool("pcr", "--json", str(path)).stdout)["pcrs"]
    assert [r["arrival_ns"] for r in listed] == [int(a) for a in rows["arrival_ns"]]
    report = quendle.check_pcr(path)
    assert isinstance(report, quendle.CaptureReport)
    cli = json.loads(tool("pcr", "--check", "--json", str(path)).stdout)
    del cli["file"]
    assert report.to_dict() == cli
    assert report.flows[0]["packets"] == 70 and report.flows[0]["transport"] == "udp"
    with pytest.raises(ValueError):
        quendle.check_pcr(capture, flow="239.1.1.1")
    with pytest.raises(ValueError, match="no transport stream packets"):
        quendle.read_pcrs(capture, flow="239.1.1.2:1234")


def test_a_contiguous_array_of_any_shape_is_read_whole():
    stream = (DATA / "ts" / "small.ts").read_bytes()
    packets = np.frombuffer(stream, np.uint8).reshape(-1, 188)
    assert np.array_equal(quendle.read_pcrs(packets), quendle.read_pcrs(stream))
    assert quendle.Packet(packets[3]).pcr_ms == quendle.Packet(stream[3 * 188:4 * 188]).pcr_ms
    with pytest.raises(BufferError):
        quendle.read_pcrs(packets[:, :100])  # every row cut: not contiguous


def test_a_view_that_is_not_contiguous_is_refused_not_misread():
    stream = (DATA / "ts" / "small.ts").read_bytes()
    for view in (memoryview(stream)[::-1], memoryview(stream)[::2]):
        for call in (quendle.read_pcrs, quendle.check_pcr, quendle.Packet):
            with pytest.raises(BufferError):
                call(view)


def test_check_pcr_keeps_events_within_the_limit():
    # With a 20 ms limit every interval of the 60 ms stream is a repetition error.
    stream = (DATA / "ts" / "cbr-pcr60.ts").read_bytes()
    full = quendle.check_pcr(stream, max_interval_ms=20.0, max_events=0).to_dict()
    kept = quendle.check_pcr(stream, max_interval_ms=20.0, max_events=3).to_dict()
    for a, b in zip(full["pids"], kept["pids"]):
        kinds = {e["kind"] for e in a["events"]}
        for kind in kinds:
            assert sum(e["kind"] == kind for e in b["events"]) == min(3, sum(e["kind"] == kind for e in a["events"]))
        assert len(a["events"]) - len(b["events"]) == b["events_dropped"]
        assert a["repetition_errors"] == b["repetition_errors"] > 3
    with pytest.raises(ValueError):
        quendle.check_pcr(stream, max_events=-1)


@pytest.mark.parametrize("call", [quendle.read_pcrs, quendle.check_pcr], ids=["read_pcrs", "check_pcr"])
def test_ctrl_c_stops_a_long_read(call):
    import signal
    import time

    block = (DATA / "ts" / "cbr-pcr20.ts").read_bytes()

    class Endless:
        """A stream that never ends, read as a binary file."""

        def read(self, size):
            return block * max(1, size // len(block))

    def interrupt(signum, frame):
        raise KeyboardInterrupt

    previous = signal.signal(signal.SIGALRM, interrupt)
    signal.setitimer(signal.ITIMER_REAL, 0.3)
    started = time.monotonic()
    try:
        with pytest.raises(KeyboardInterrupt):
            call(Endless())
    finally:
        signal.setitimer(signal.ITIMER_REAL, 0)
        signal.signal(signal.SIGALRM, previous)
    assert time.monotonic() - started < 1.3


def test_series_gives_the_accuracy_the_check_judged():
    report = quendle.check_pcr(DATA / "ts" / "cbr-pcr20.ts")
    pid = report.pids[0]
    seconds, interval, accuracy = report.series(pid["pid"])
    assert len(seconds) == pid["pcrs"] and not np.isnan(accuracy).any()
    assert np.abs(accuracy).max() == pid["accuracy_ns"]["max_abs"]
    vbr = quendle.check_pcr(DATA / "ts" / "small.ts")
    assert np.isnan(vbr.series(vbr.pids[0]["pid"])[2]).all()


@pytest.mark.parametrize("stream", ["small.ts", "cbr-pcr60.ts", "cbr-pcr120.ts"])
def test_plot_draws_the_report(tmp_path, stream):
    import matplotlib
    matplotlib.use("Agg")
    report = quendle.check_pcr(str(DATA / "ts" / stream))
    figure = report.plot()
    interval_axes, accuracy_axes = figure.axes
    assert stream in interval_axes.get_title()
    pid = report.pids[0]
    seconds, interval, accuracy = report.series(pid["pid"])
    line = interval_axes.get_lines()[0]
    assert np.array_equal(line.get_xdata(), seconds)
    # Stream time from the PID's first PCR: the intervals add up to it.
    assert seconds[0] == 0 and seconds[-1] * 1000 == pytest.approx(np.nansum(interval), abs=1e-6)
    measured = np.asarray(line.get_ydata(), dtype=float)
    figures = pid["interval_ms"]
    assert np.nanmax(measured) == pytest.approx(figures["max"], abs=1e-9)
    assert np.nanmin(measured[measured >= 0]) == pytest.approx(figures["min"], abs=1e-9)
    limit = [l for l in interval_axes.get_lines() if l.get_linestyle() == "--"]
    assert [list(l.get_ydata()) for l in limit] == [[100.0, 100.0]]
    texts = [t.get_text() for t in accuracy_axes.texts]
    if pid["accuracy_ns"]["judged"]:
        drawn = np.asarray(accuracy_axes.get_lines()[0].get_ydata(), dtype=float)
        assert np.nanmax(np.abs(drawn)) == pytest.approx(pid["accuracy_ns"]["max_abs"], abs=1e-3)
        assert int((np.abs(drawn) > 500).sum()) == pid["accuracy_ns"]["errors"]
        assert texts == []
    elif pid["constant_bitrate"] is False:
        assert texts == ["accuracy needs a constant bitrate or arrival times"]
    else:
        assert len(texts) == 1 and "too few" in texts[0]
    out = tmp_path / "clock.png"
    figure.savefig(out)
    assert out.read_bytes()[:8] == b"\x89PNG\r\n\x1a\n"


def _capture_gen():
    """The capture generator the command-line tests share, from tests/tools."""
    import importlib
    import sys
    tools = str(DATA.parent / "tools")
    if tools not in sys.path:
        sys.path.insert(0, tools)
    return importlib.import_module("capture_gen")


def test_a_capture_gives_each_pcr_its_send_time_and_plots_its_delivery(tmp_path):
    import matplotlib
    matplotlib.use("Agg")
    gen = _capture_gen()
    start = 1_700_000_000 * 10**9
    stream = gen.Stream(rate_bps=3_000_000, packets=7 * 500, pcr_every=10)
    delay = (lambda n: 200_000 if n % 2 else -200_000)  # +-200 us, alternately
    path = tmp_path / "rtp.pcapng"
    path.write_bytes(gen.capture(gen.datagrams(stream, 7, start, delay, micro=False),
                                 container="pcapng-ns", rtp_flow=True))
    rows = quendle.read_pcrs(path)
    # Each PCR arrived when it was sent (plus its datagram's delay), its place in the
    # datagram corrected for, once the transport rate is known (from the second PCR).
    sent = [start + round(stream.send_time(int(p)) * 1e9) for p in rows["packet"]]
    delays = [200_000 if (int(p) // 7) % 2 else -200_000 for p in rows["packet"]]
    assert [int(a) - s - d for a, s, d in zip(rows["arrival_ns"], sent, delays)][1:] == \
        pytest.approx([0] * (len(rows) - 1), abs=2)
    report = quendle.check_pcr(path)
    flow = report.flows[0]
    assert flow["destination"] == "239.1.1.1:1234" and flow["transport"] == "rtp"
    seconds, jitter = report.jitter("239.1.1.1:1234", 256)
    assert len(jitter) == flow["pids"][0]["arrival"]["pcrs"] == len(rows)
    assert np.max(np.abs(jitter)) == pytest.approx(
        flow["pids"][0]["arrival"]["overall_jitter_ns"]["max_abs"])
    # The smooth clock runs through the delays' mean; each PCR is off it by its own delay.
    expected = np.array(delays, dtype=float) - np.mean(delays)
    assert np.max(np.abs(jitter)) == pytest.approx(np.max(np.abs(expected)), rel=0.02)
    figure = report.plot()
    delivery_axes, jitter_axes = figure.axes
    drawn = delivery_axes.get_lines()[0]
    assert list(drawn.get_ydata()) == [i["df_ms"] for i in flow["mdi"]["intervals"]]
    # Drawn in microseconds, the delays' distances from their mean being some hundreds of
    # them, over seconds from the first arrival: no offset or exponent for the reader to apply.
    assert jitter_axes.get_ylabel() == "PCR overall jitter (\u00b5s)"
    assert np.allclose(jitter_axes.get_lines()[0].get_ydata(), jitter / 1000.0)
    assert np.max(np.abs(jitter_axes.get_lines()[0].get_ydata())) == pytest.approx(
        np.max(np.abs(expected)) / 1000.0, rel=0.02)
    assert jitter_axes.get_lines()[0].get_xdata()[0] == 0.0
    assert np.allclose(jitter_axes.get_lines()[0].get_xdata(), seconds - seconds[0])
    figure.canvas.draw()
    for axes in figure.axes:
        assert axes.xaxis.get_offset_text().get_text() == ""
        assert axes.yaxis.get_offset_text().get_text() == ""
    assert "rtp.pcapng" in delivery_axes.get_title()
    figure.savefig(tmp_path / "delivery.png")
    with pytest.raises(ValueError):
        quendle.check_pcr(path, max_jitter_ns=0)


def test_two_sources_to_one_destination_are_told_apart(tmp_path):
    import matplotlib
    matplotlib.use("Agg")
    gen = _capture_gen()
    group = ("239.1.1.1", 1234)
    first = gen.Stream(rate_bps=3_000_000, packets=7 * 300, pcr_every=10)
    second = gen.Stream(rate_bps=1_500_000, packets=7 * 200, pcr_every=10, first_pcr=5 * 10**9)
    records = gen.merge(
        gen.flow_records(gen.datagrams(first, 7, micro=False), source=("10.0.0.1", 4000),
                         destination=group),
        gen.flow_records(gen.datagrams(second, 7, start_ns=1_700_000_000 * 10**9 + 333_000,
                                       micro=False), source=("10.0.0.2", 4000),
                         destination=group))
    path = tmp_path / "two.pcap"
    path.write_bytes(gen.write(records))
    rows = quendle.read_pcrs(path)
    names = ["10.0.0.1:4000->239.1.1.1:1234", "10.0.0.2:4000->239.1.1.1:1234"]
    counts = {name: int(np.sum(rows["flow"] == name)) for name in names}
    assert counts == {names[0]: first.pcr_count, names[1]: second.pcr_count}
    report = quendle.check_pcr(path)
    assert [f["source"] for f in report.flows] == ["10.0.0.1:4000", "10.0.0.2:4000"]
    for name, stream in zip(names, (first, second)):
        seconds, jitter = report.jitter(name, 256)
        assert len(jitter) == stream.pcr_count
    figure = report.plot(flow=names[1])
    assert [line.get_label() for line in figure.axes[0].get_lines()] == [names[1]]


def test_version_is_the_library_version():
    assert tool("--version").stdout.decode().splitlines()[0].split() == ["quendle", quendle.__version__]


def _built_stream(**knobs):
    import sys
    sys.path.insert(0, str(DATA.parent / "tools"))
    import ts_build
    return ts_build.build(**knobs)


# A second program whose PCRs run at twice the slots' rate: its own clock, on which its PID
# 0x201, away for 2600 ms of slots, is away 5200 ms, above the limit of 5000 ms.
_TWO_CLOCKS = {"duration_ms": 4000, "pcr_rates": {0x200: 2}, "pid_gaps": {0x201: [(500, 3100)]},
               "programs": [(1, 0x1000, 0x100, [(0x100, 0x1B, None), (0x101, 0x0F, "eng")]),
                            (7, 0x1010, 0x200, [(0x200, 0x02, None), (0x201, 0x03, "fra")])]}


@pytest.mark.parametrize("knobs, options", [
    ({}, ()),
    ({"pat_gaps": [(1000, 2000)], "pts_gaps": {0x101: [(1000, 2000)]}}, ()),
    ({"dvb": {"SDT": 500, "EIT": 500}, "extra_pids": (0x300,)}, ("--dvb",)),
    (_TWO_CLOCKS, ()),
])
def test_check_stream_gives_the_command_line_document(tmp_path, knobs, options):
    path = tmp_path / "built.ts"
    path.write_bytes(_built_stream(**knobs))
    report = quendle.check_stream(path, dvb="--dvb" in options)
    cli = json.loads(tool("ts", "--check", "--json", *options, str(path)).stdout)
    del cli["file"]
    assert report.to_dict() == cli
    assert report.failed == cli["failed"]
    # The same from the bytes and from a file object.
    assert quendle.check_stream(path.read_bytes(), dvb="--dvb" in options).to_dict() == cli
    with open(path, "rb") as f:
        assert quendle.check_stream(f, dvb="--dvb" in options).to_dict() == cli


def test_check_stream_gives_each_programs_clock(tmp_path):
    path = tmp_path / "two.ts"
    path.write_bytes(_built_stream(**_TWO_CLOCKS))
    report = quendle.check_stream(path)
    assert [(p["number"], p["clock"]) for p in report.programs] == \
        [(1, {"kind": "pcr", "pid": 0x100}), (7, {"kind": "pcr", "pid": 0x200})]
    assert [(e["pid"], e["cause"]) for e in report.events if e["number"] == "1.6"] == \
        [(0x201, "interval")]


def test_check_stream_programs_view_as_data(tmp_path):
    path = tmp_path / "two.ts"
    path.write_bytes(_built_stream(programs=[
        (1, 0x1000, 0x100, [(0x100, 0x1B, None), (0x101, 0x0F, "eng")]),
        (2, 0x1001, 0x200, [(0x200, 0x02, None), (0x201, 0x03, "spa")])]))
    report = quendle.check_stream(path)
    assert not report.failed
    assert [(p["number"], p["pmt_pid"], p["pcr_pid"]) for p in report.programs] == \
        [(1, 0x1000, 0x100), (2, 0x1001, 0x200)]
    assert [s["language"] for p in report.programs for s in p["streams"]] == \
        [None, "eng", None, "spa"]
    # Each is timed on the PCRs of its own PCR PID, the first of which is the stream's clock.
    assert [p["clock"] for p in report.programs] == \
        [{"kind": "pcr", "pid": 0x100}, {"kind": "pcr", "pid": 0x200}]
    assert report.errors() == {i.number: 0 for i in quendle.STREAM_INDICATORS}


class _SentStream:
    """A built stream as capture_gen sends it: packet n leaves at n / 2 ms."""

    def __init__(self, data):
        self.packets = [data[i:i + 188] for i in range(0, len(data), 188)]

    def send_time(self, index):
        return index / 2000.0


@pytest.mark.parametrize("container", ["pcap-ns", "pcapng-ns"])
def test_check_stream_judges_a_capture_flow_by_flow_as_the_command_line(tmp_path, container):
    _built_stream()  # puts the generators on the path
    import capture_gen
    clean = _SentStream(_built_stream())
    late = _SentStream(_built_stream(pat_gaps=[(1000, 2000)]))
    records = capture_gen.merge(
        capture_gen.flow_records(capture_gen.datagrams(clean), destination=("239.1.1.1", 1234)),
        capture_gen.flow_records(capture_gen.datagrams(late), rtp_flow=True,
                                 destination=("239.1.1.2", 1234)))
    path = tmp_path / "two.cap"
    path.write_bytes(capture_gen.write(records, 1, container))
    report = quendle.check_stream(path)
    done = tool("ts", "--check", "--json", str(path))
    assert done.returncode == 1
    cli = json.loads(done.stdout)
    del cli["file"]
    assert isinstance(report, quendle.StreamCaptureReport)
    assert report.to_dict() == cli
    assert report.capture == container.split("-")[0]
    assert report.failed
    flows = {f["destination"]: f for f in report.flows}
    assert set(flows) == {"239.1.1.1:1234", "239.1.1.2:1234"}
    assert flows["239.1.1.2:1234"]["transport"] == "rtp"
    # Each flow's check is the stream report of the command line's flow: the late PAT
    # (1000 to 2000 ms) only in the second.
    for flow, want in (("239.1.1.1:1234", {}), ("239.1.1.2:1234", {"1.3": 1})):
        check = flows[flow]["check"]
        assert check.clock["kind"] == "arrival"
        assert check.errors() == {i.number: want.get(i.number, 0) for i in quendle.STREAM_INDICATORS}
        assert check.failed == bool(want)
        cli_flow = next(f for f in cli["flows"] if f["destination"] == flow)
        assert check.to_dict() == cli_flow["check"]
    # The same from the bytes and from a file object.
    assert quendle.check_stream(path.read_bytes()).to_dict() == cli
    with open(path, "rb") as f:
        assert quendle.check_stream(f).to_dict() == cli


def test_check_stream_refuses_a_capture_without_transport_packets(tmp_path):
    _built_stream()
    import capture_gen
    records = capture_gen.flow_records([(1_000_000, 0, b"not transport packets" * 10)])
    with pytest.raises(ValueError, match="no transport stream packets"):
        quendle.check_stream(capture_gen.write(records))


def test_stream_indicators_are_the_catalogue():
    numbers = [i.number for i in quendle.STREAM_INDICATORS]
    assert numbers == ["1.1", "1.2", "1.3", "1.4", "1.5", "1.6", "2.1", "2.2", "2.3a", "2.3b",
                       "2.4", "2.5", "2.6", "3.1", "3.4", "3.5", "3.6", "3.7", "3.8"]
    options = {i.number: i.option for i in quendle.STREAM_INDICATORS if i.option}
    assert options == {"1.6": "max-pid-gap", "2.3a": "max-interval", "2.5": "max-pts-interval"}
    help_text = tool("ts", "--help").stdout.decode()
    for i in quendle.STREAM_INDICATORS:
        assert re.search(rf"^  {re.escape(i.number)} +{i.name} +{i.priority}", help_text, re.M)


def test_check_stream_refuses_bad_limits_and_inputs(tmp_path):
    with pytest.raises(ValueError):
        quendle.check_stream(STREAM, max_pid_gap_ms=0)
    with pytest.raises(ValueError):
        quendle.check_stream(b"not a stream at all" * 100)
