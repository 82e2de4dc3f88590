# SPDX-License-Identifier: MIT
"""Every numeric argument of the package's functions against the range its docstring gives:
what lies outside is refused with TypeError (no number of the kind) or ValueError (out of
range), naming the argument, before any file is opened or any socket bound; what lies on
the edges inside is taken."""
import fractions
import inspect
import os
import pathlib
import sys

import numpy as np
import pytest

import quendle

DATA = pathlib.Path(os.environ["QUENDLE_TEST_DATA"])
SAMPLE = pathlib.Path(os.environ["QUENDLE_SAMPLE"])
STREAM = DATA / "ts" / "small.ts"
COUNT = 2**64 - 1  # a 64-bit unsigned count
MISSING = "/nonexistent/quendle-argument-test"


class Range:
    """A documented range: from `least` (or above it), up to `most` (None: no bound); whole
    numbers only, or any real; None taken for the default."""

    def __init__(self, least, most=None, above=False, whole=False, optional=False):
        self.least, self.most, self.above = least, most, above
        self.whole, self.optional = whole, optional

    def refused(self):
        """(value, error) pairs that lie outside."""
        kinds = [("40", TypeError), (b"40", TypeError), (True, TypeError), (False, TypeError),
                 (np.True_, TypeError), (1j, TypeError), ([40], TypeError)]
        if not self.optional:
            kinds.append((None, TypeError))
        if self.whole:
            kinds += [(2.0, TypeError), (np.float64(2), TypeError),
                      (fractions.Fraction(2), TypeError), (self.least - 1, ValueError),
                      (-1, ValueError), (2**64, ValueError), (10**400, ValueError)]
        else:
            kinds += [(float("nan"), ValueError), (float("inf"), ValueError),
                      (float("-inf"), ValueError), (10**400, ValueError),
                      (5e-324, ValueError), (-5e-324, ValueError), (-1, ValueError),
                      (self.least - 1e-9, ValueError)]
            if self.above:
                kinds.append((self.least, ValueError))
        if self.most is not None:
            kinds.append((self.most + 1, ValueError))
            if not self.whole:
                kinds.append((self.most * (1 + 1e-12), ValueError))
        return kinds

    def taken(self):
        """Values inside, at the edges and of the other numeric types."""
        low = self.least + (1 if self.whole else 1e-6) if self.above else self.least
        values = [low, np.int64(low) if self.whole else np.float64(low)]
        if self.most is not None:
            values.append(self.most)
        else:
            values.append(10**6)
        if not self.whole:
            values += [fractions.Fraction(3, 2) + self.least, int(max(1, self.least + 1))]
        if self.optional:
            values.append(None)
        return values


POSITIVE = Range(0, above=True)
LIMIT = Range(0)
EVENTS = Range(0, COUNT, whole=True)
PID = Range(0, 8191, whole=True)

# Each function's numeric arguments with the ranges its docstring documents.
RANGES = {
    "check_script": {"max_line_width": LIMIT, "max_lines": Range(0, 2**53, whole=True),
                     "max_cps": LIMIT, "min_duration": LIMIT, "max_duration": LIMIT,
                     "min_gap": LIMIT, "fps": POSITIVE},
    "check_pcr": {"max_interval_ms": POSITIVE, "max_events": EVENTS,
                  "max_jitter_ns": Range(0, above=True, optional=True),
                  "media_rate_bps": Range(0, above=True, optional=True),
                  "max_delay_factor_ms": Range(0, above=True, optional=True)},
    "check_stream": {"max_interval_ms": POSITIVE, "max_pid_gap_ms": POSITIVE,
                     "max_pts_interval_ms": POSITIVE, "max_events": EVENTS},
    "monitor": {"interval": Range(0.05, 10**9), "receive_buffer": Range(1, 10**9, whole=True),
                "duration": Range(0, 10**9, above=True, optional=True)},
    "PcrReport.series": {"pid": PID},
    "CaptureReport.jitter": {"pid": PID},
}


def _capture():
    """A pcap of one UDP datagram to 239.1.1.1:1234 with 7 transport packets of PCRs."""
    import struct
    packets = b"".join(bytes([0x47, 0x01, 0x00, 0x20 | i, 183, 0x10]) +
                       (i * 27000).to_bytes(6, "big") + bytes(176) for i in range(7))
    udp = struct.pack(">HHHH", 4000, 1234, 8 + len(packets), 0) + packets
    ip = struct.pack(">BBHHHBBH4s4s", 0x45, 0, 20 + len(udp), 1, 0, 64, 17, 0,
                     bytes([10, 0, 0, 1]), bytes([239, 1, 1, 1])) + udp
    frame = bytes(12) + b"\x08\x00" + ip
    return (struct.pack("<IHHiIII", 0xA1B2C3D4, 2, 4, 0, 0, 65535, 1) +
            struct.pack("<IIII", 1766000000, 0, len(frame), len(frame)) + frame)


# Two frames at a rate this low last longer than the largest double (as `check --fps`).
REFUSED_TOO = [("check_script", "fps", 1e-306, ValueError)]


def _free_port():
    import socket
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def _call(function, refusing):
    """The function called with one argument given, on a source that would fail otherwise
    when the argument is to be refused (so that the refusal is seen to come first)."""
    if function == "check_script":
        return lambda **a: quendle.check_script(MISSING if refusing else SAMPLE, profile="none", **a)
    if function == "check_pcr":
        return lambda **a: quendle.check_pcr(MISSING if refusing else STREAM, **a)
    if function == "check_stream":
        return lambda **a: quendle.check_stream(MISSING if refusing else STREAM, **a)
    if function == "monitor":
        # No port: a source refused once the arguments are.
        return lambda **a: quendle.monitor(["udp://239.1.1.1" if refusing else
                                            f"udp://127.0.0.1:{_free_port()}"], **a)
    if function == "PcrReport.series":
        report = quendle.check_pcr(STREAM)
        return lambda pid: report.series(pid)
    report = quendle.check_pcr(_capture())
    return lambda pid: report.jitter("239.1.1.1:1234", pid)


REFUSED = [(f, name, value, error) for f, arguments in RANGES.items()
           for name, kind in arguments.items() for value, error in kind.refused()] + REFUSED_TOO
TAKEN = [(f, name, value) for f, arguments in RANGES.items()
         for name, kind in arguments.items() for value in kind.taken()]


def _id(row):
    value = row[2]
    text = repr(value) if len(repr(value)) < 30 else f"{type(value).__name__} {len(str(value))} digits"
    return f"{row[0]}-{row[1]}-{text}"


@pytest.mark.parametrize("function,name,value,error", REFUSED, ids=[_id(r) for r in REFUSED])
def test_an_argument_outside_its_range_is_refused_first(function, name, value, error):
    with pytest.raises(error, match=name):
        _call(function, refusing=True)(**{name: value})


@pytest.mark.parametrize("function,name,value", TAKEN, ids=[_id(r) for r in TAKEN])
def test_an_argument_inside_its_range_is_taken(function, name, value):
    if function.startswith("PcrReport"):
        # A PID the report holds, or KeyError for one in range that it does not.
        report = quendle.check_pcr(STREAM)
        assert int(value) not in {p["pid"] for p in report.pids}
        with pytest.raises(KeyError):
            report.series(value)
        held = report.pids[0]
        assert len(report.series(np.uint16(held["pid"]))[0]) == held["pcrs"]
        return
    if function == "monitor" and not sys.platform.startswith("linux"):
        pytest.skip("live sources are received on Linux only")
    result = _call(function, refusing=False)(**{name: value})
    if function == "check_stream":
        assert result.to_dict()["packets"] > 0
    elif function == "check_pcr":
        assert result.packets > 0
    elif function == "CaptureReport.jitter":
        assert len(result) == 2


def test_the_ranges_cover_every_numeric_argument():
    """A numeric argument added to a function without a row above fails here: its default
    is a number (or None, for the optional limits) and it is not a name, flag or source."""
    others = {"source", "script", "target", "path", "profile", "flow", "sources", "interface",
              "echo", "line_breaks", "format", "dvb", "ax", "limits", "self"}
    for function in ("check_pcr", "check_stream", "monitor", "convert", "read_pcrs",
                     "PcrReport.series", "CaptureReport.jitter", "PcrReport.plot",
                     "CaptureReport.plot"):
        target = quendle
        for part in function.split("."):
            target = getattr(target, part)
        parameters = set(inspect.signature(target).parameters) - others
        if function.endswith("plot"):
            parameters -= {"pid"}  # handed to series
        assert parameters == set(RANGES.get(function, {})), function
    # check_script takes its limits as keywords: those of the rule catalogue, and fps.
    limits = {o.replace("-", "_") for _, _, _, o in quendle._quendle.rules if o} | {"fps"}
    assert limits == set(RANGES["check_script"])


@pytest.mark.parametrize("call,name", [
    (lambda v: quendle.check_stream(MISSING, dvb=v), "dvb"),
    (lambda v: quendle.check_script(MISSING, east_asian_widths=v), "east_asian_widths"),
    (lambda v: quendle.convert(MISSING, MISSING + ".srt", echo=v), "echo"),
], ids=["check_stream dvb", "check_script east_asian_widths", "convert echo"])
@pytest.mark.parametrize("value", [1, 0, "yes", None, np.True_], ids=repr)
def test_a_flag_is_true_or_false(call, name, value):
    with pytest.raises(TypeError, match=name):
        call(value)


def test_a_plot_of_a_pid_out_of_range_is_refused():
    report = quendle.check_pcr(STREAM)
    with pytest.raises(ValueError, match="pid"):
        report.plot(pid=8192)
    with pytest.raises(TypeError, match="pid"):
        report.plot(pid=str(report.pids[0]["pid"]))
    with pytest.raises(KeyError):
        report.plot(pid=next(p for p in range(8192) if p not in {r["pid"] for r in report.pids}))
