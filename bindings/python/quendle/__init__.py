# SPDX-License-Identifier: MIT
"""Quendle for Python: timed caption scripts to SubRip files, and MPEG-2 transport-stream
clocks.

    import quendle
    quendle.convert("script.txt", "script.srt")
    findings = quendle.check_script("script.txt")
    pcrs = quendle.read_pcrs("stream.ts")            # a NumPy structured array
    report = quendle.check_pcr("stream.ts")
    report.plot().savefig("clock.png")
"""
import math
import numbers
import operator
import os
import sys
from typing import NamedTuple, Optional

from . import _quendle

__all__ = ["monitor", "convert", "Packet", "read_pcrs", "check_script", "Finding", "check_pcr",
           "check_stream", "StreamReport", "StreamCaptureReport", "Indicator", "STREAM_INDICATORS",
           "PcrReport", "CaptureReport", "__version__"]


def __dir__():
    """The package's public names only: not the modules and helpers it uses itself."""
    return sorted(__all__)

__version__ = _quendle.version()

Packet = _quendle.Packet

# The range of a PCR, in 27 MHz ticks: a 33-bit base times 300.
_PCR_RANGE = (1 << 33) * 300

# The range of a PID: 13 bits.
_PID_MOST = (1 << 13) - 1
# The largest count the library keeps (a 64-bit unsigned number).
_COUNT_MOST = (1 << 64) - 1
# The shortest report interval of the live monitor, and the longest interval or duration
# (s): at most 10**9 keeps every time it works out, in ns since 1970, within 64 bits. And
# the largest receive buffer it asks for.
_INTERVAL_LEAST = _quendle._LIVE_SECONDS[0]
_SECONDS_MOST = int(_quendle._LIVE_SECONDS[1])
_BUFFER_MOST = 10**9


def _shown(value):
    """A number as a message shows it: an integer of hundreds of digits by its size."""
    text = repr(value)
    return text if len(text) <= 40 else f"an integer of {len(str(abs(value)))} digits"


def _number(name, value, least=0, *, above=False, most=None, whole=False):
    """An argument that is a number, by the one rule of the package's numeric arguments.

    Strings and bools are no numbers here, though float() and int() take them, and where
    only whole numbers make sense a float is none either (TypeError, whatever its value).
    Out of range is a ValueError: below `least` (or at it, with `above`), beyond `most`,
    not finite, an integer too large for the C type it goes to, or a subnormal float, whose
    few digits do not mean what was typed and whose inverse is infinite (as the command
    line refuses them). Returns an int for `whole`, else a float."""
    if isinstance(value, bool) or not isinstance(value, numbers.Integral if whole else numbers.Real):
        raise TypeError(f"{name} must be {'a whole number' if whole else 'a number'}, "
                        f"not {type(value).__name__}")
    if whole:
        value = operator.index(value)
        fits = True
    else:
        try:
            value = float(value)
            fits = math.isfinite(value) and (value == 0 or abs(value) >= sys.float_info.min)
        except OverflowError:  # an integer beyond every float
            fits = False
    if not fits or not (value > least if above else value >= least) or (
            most is not None and value > most):
        low = f"{least:g}" if isinstance(least, float) else str(least)
        span = (f"above {low}" if above else f"of at least {low}") if most is None else (
            f"above {low} up to {most}" if above else f"from {low} to {most}")
        kind = "a whole number" if whole else "a finite number"
        raise ValueError(f"{name} must be {kind} {span}, not {_shown(value)}")
    return value


def _flag(name, value):
    """An argument that is True or False, and nothing that would pass for one."""
    if not isinstance(value, bool):
        raise TypeError(f"{name} must be True or False, not {type(value).__name__}")
    return value


def _name(value, what):
    """A path: str or os.PathLike. Bytes are stream data wherever a source is taken (and a
    name that is not UTF-8 is a str as os.fsdecode makes it), so they are no path here."""
    if value is None:
        raise TypeError(f"{what} is None")
    if isinstance(value, (bytes, bytearray, memoryview)):
        raise TypeError(f"{what} must be a str or os.PathLike path, not {type(value).__name__} "
                        "(bytes are stream data, taken by read_pcrs and check_pcr; "
                        "os.fsdecode turns a name in bytes into a path)")
    if not isinstance(value, (str, os.PathLike)):
        raise TypeError(f"{what} must be a str or os.PathLike, not {type(value).__name__}")
    path = os.fspath(value)
    if isinstance(path, bytes):
        path = os.fsdecode(path)
    if path == "":
        raise ValueError(f"{what} is empty")
    if "\0" in path:
        raise ValueError(f"{what} holds a NUL character, which no file name can")
    return path


_LINE_BREAKS = ("separator", "srt")
_FORMATS = ("srt", "vtt")


def convert(script, target, echo=True, line_breaks="separator", format="srt"):
    """Converts the timed caption script `script` into the SubRip file `target`, echoing
    every cue on the process's standard output (its descriptor 1, past sys.stdout and
    contextlib.redirect_stdout; echo=False leaves it out).

    line_breaks: "separator" (the default) joins the lines of a caption with the two
    characters \\N, which the format's hosts show as a break; "srt" writes each caption line
    on a line of its own, as SRT readers such as Python's srt and pysrt show them.
    format: "srt" (the default) or "vtt", a WebVTT file with the same cues ("WEBVTT",
    times as 00:00:01.000, caption lines as lines, &, < and > escaped).

    Raises OSError (with errno and the name of the file that failed) when a file cannot be
    opened, read or written; TypeError or ValueError for a None or empty name, or a form it
    does not know, before any file is opened."""
    _flag("echo", echo)
    if line_breaks not in _LINE_BREAKS:
        raise ValueError(f"line_breaks must be 'separator' or 'srt', not {line_breaks!r}")
    if format not in _FORMATS:
        raise ValueError(f"format must be 'srt' or 'vtt', not {format!r}")
    _quendle.convert(_name(script, "script"), _name(target, "target"), echo,
                     line_breaks == "srt", format == "vtt")


class Finding(NamedTuple):
    """One finding of the script check."""
    rule: str
    level: str  # "error" or "warning"
    line: int  # 1-based
    column: int  # 1-based, in code points
    cue: Optional[int]  # the cue concerned, or None
    message: str


# The keyword limits: one a quality rule of the check's catalogue, named after its
# command-line option, and the two that are no rule's.
_LIMITS = {option.replace("-", "_") for _, _, _, option in _quendle.rules if option} | {
    "fps", "east_asian_widths"}


def _limit(key, value):
    """A limit of the script check: a finite number of at least 0, the frame rate above 0; the
    number of lines a whole number, held exactly by the double the check keeps."""
    if key == "max_lines":
        return float(_number(key, value, most=1 << 53, whole=True))
    return _number(key, value, above=key == "fps")


def check_script(path, profile="netflix", **limits):
    """Checks a timed caption script: what its conversion will lose or get wrong, and its
    cues that break the quality rules of `profile` ("netflix", "netflix-ja" or "none").
    Keyword limits override the profile's: max_line_width, max_lines, max_cps,
    min_duration, max_duration, min_gap (ms), fps (the smallest gap is 2 frames; above 0);
    finite numbers of at least 0, max_lines a whole number up to 2**53; 0 turns a rule off.
    east_asian_widths=True counts full-width and wide characters 1 and the others 0.5.

    Returns a list of Finding. Raises OSError (with the name) when the script cannot be
    read, ValueError for an unknown profile or a limit out of its range, TypeError for an
    unknown limit, a limit that is no number (a str, a bool; a float for max_lines), an
    east_asian_widths that is not True or False, or a path that is not str or
    os.PathLike."""
    unknown = set(limits) - _LIMITS
    if unknown:
        raise TypeError(f"unknown limit {sorted(unknown)[0]!r}")
    rules = _quendle.CheckRules.profile(profile)
    for key, value in limits.items():
        if key == "east_asian_widths":
            rules.east_asian_widths = _flag(key, value)
        elif key == "fps":
            gap = 2000.0 / _limit(key, value)
            if not math.isfinite(gap):
                raise ValueError(f"fps must be larger: two frames at {value!r} a second last "
                                 "longer than any gap can")
            if "min_gap" not in limits:
                rules.min_gap = gap
        else:
            setattr(rules, key, _limit(key, value))
    return [Finding(*row) for row in _quendle.check_script(_name(path, "path"), rules)]


def _capture_rows(rows, flows):
    """A capture's PCR rows with the flow's name in place of its number."""
    import numpy as np

    names = np.array(flows if flows else [""], dtype=str)
    out = np.empty(len(rows), dtype=[("packet", "u8"), ("pid", "u2"), ("pcr_ms", "f8"),
                                     ("flow", names.dtype), ("arrival_ns", "i8")])
    for field in ("packet", "pid", "pcr_ms", "arrival_ns"):
        out[field] = rows[field]
    out["flow"] = names[rows["flow"]] if len(rows) else []
    return out


def read_pcrs(source, flow=None):
    """The PCRs of a transport stream (packets of 188, 192 or 204 bytes) or of a pcap or
    pcapng capture of one over UDP: `source` is a path, a binary file object or a
    contiguous bytes-like object. Returns a NumPy structured array with the fields packet
    (uint64), pid (uint16) and pcr_ms (float64), one row for every undamaged packet whose
    adaptation field carries a PCR, as `quendle pcr` lists them; for a capture also flow
    (the destination, "ADDR:PORT") and arrival_ns (int64, the capture clock's time), the
    packet being counted in its flow; `flow` picks one destination. Raises ValueError when
    the source holds no transport stream packet, BufferError for a view that is not
    contiguous."""
    rows, flows = _quendle.read_pcrs(_source(source), "" if flow is None else str(flow))
    return rows if flows is None else _capture_rows(rows, flows)


def _source(source):
    """A path (str or os.PathLike) or the stream's data (bytes-like, or a binary file)."""
    if source is None:
        raise TypeError("source is None")
    if isinstance(source, (str, os.PathLike)):
        return _name(source, "source")
    return source


class PcrReport:
    """The clock check of a stream: the document of `quendle pcr --check --json`.

    Attributes: packets, packet_size, pids (a list of dicts, one a PID), stream (the
    stream's own figures and events), pcrs (the PCR rows, as read_pcrs gives them, of the
    PCRs used), max_interval_ms and name (the source's name, when it has one)."""

    def __init__(self, document, pcrs, accuracy, max_interval_ms, name=None, jitter=None):
        self._document = document
        self._jitter = jitter
        self.packets = document["packets"]
        self.packet_size = document["packet_size"]
        self.pids = document["pids"]
        self.stream = {k: v for k, v in document.items() if k != "pids"}
        self.pcrs = pcrs
        self._accuracy = accuracy
        self.max_interval_ms = max_interval_ms
        self.name = name

    def to_dict(self):
        """The report as `quendle pcr --check --json` prints it, without the file name."""
        return self._document

    def series(self, pid):
        """For one PID: the stream time of each PCR (seconds from the PID's first PCR, across
        wraps of the clock), the interval from the PCR before (ms; NaN where none is
        measured) and the accuracy (ns, as the check judged it; NaN where it was not).
        `pid` is a whole number from 0 to 8191 (TypeError, ValueError otherwise); KeyError
        for one the report does not hold."""
        import numpy as np

        pid = _number("pid", pid, most=_PID_MOST, whole=True)
        figures = next((p for p in self.pids if p["pid"] == pid), None)
        if figures is None:
            raise KeyError(pid)
        rows = self.pcrs[self.pcrs["pid"] == pid]
        ticks = np.rint(rows["pcr_ms"] * 27000.0).astype(np.int64) % _PCR_RANGE
        step = np.diff(ticks) % _PCR_RANGE
        step = np.where(step > _PCR_RANGE // 2, step - _PCR_RANGE, step)
        seconds = np.concatenate([[0], np.cumsum(step)]).astype(float) / 27e6
        interval = np.full(len(rows), np.nan)
        interval[1:] = step / 27000.0
        declared = {e["packet"] for e in figures["events"] if e["kind"] == "declared-discontinuity"}
        interval[[i for i, p in enumerate(rows["packet"]) if p in declared]] = np.nan
        packets, pids, ns = self._accuracy
        mine = pids == pid
        judged = dict(zip(packets[mine].tolist(), ns[mine].tolist()))
        accuracy = np.array([judged.get(p, np.nan) for p in rows["packet"].tolist()], dtype=float)
        return seconds, interval, accuracy

    def plot(self, ax=None, pid=None):
        """Draws, for each PID (or the one given), the PCR interval over the stream time with
        the repetition limit as a line, and the accuracy in ns with the +-500 ns band, error
        PCRs marked. Draws into `ax` (a pair of axes) when given. Returns the matplotlib
        figure; KeyError for a PID the report does not hold."""
        import matplotlib.pyplot as plt
        import numpy as np

        pids = ([p["pid"] for p in self.pids if p["pcrs"]] if pid is None else
                [_number("pid", pid, most=_PID_MOST, whole=True)])
        if ax is None:
            figure, axes = plt.subplots(2, 1, sharex=True, figsize=(9, 6))
        else:
            axes = ax
            figure = axes[0].figure
        interval_axes, accuracy_axes = axes
        judged_any = False
        variable = False
        for index, one in enumerate(pids):
            colour = f"C{index % 10}"
            seconds, interval, accuracy = self.series(one)
            figures = next(p for p in self.pids if p["pid"] == one)
            interval_axes.plot(seconds, interval, ".-", color=colour, label=f"PID {one}")
            late = interval > self.max_interval_ms
            if late.any():
                interval_axes.plot(seconds[late], interval[late], "x", color="red")
            if figures["accuracy_ns"]["judged"]:
                judged_any = True
                accuracy_axes.plot(seconds, accuracy, ".-", color=colour, label=f"PID {one}")
                off = np.abs(accuracy) > 500
                if off.any():
                    accuracy_axes.plot(seconds[off], accuracy[off], "x", color="red")
            elif figures["constant_bitrate"] is False:
                variable = True
        title = f"PCR clock of {self.name}" if self.name else "PCR clock"
        interval_axes.set_title(title)
        if pids:
            interval_axes.axhline(self.max_interval_ms, color="red", linestyle="--",
                                  label=f"limit {self.max_interval_ms:g} ms")
            interval_axes.legend()
        else:
            interval_axes.text(0.5, 0.5, "no PCR in this stream", ha="center", va="center",
                               transform=interval_axes.transAxes)
        interval_axes.set_ylabel("PCR interval (ms)")
        if judged_any:
            accuracy_axes.axhspan(-500, 500, color="green", alpha=0.15, label="+-500 ns")
            accuracy_axes.legend()
        else:
            why = ("accuracy needs a constant bitrate or arrival times" if variable
                   else "too few PCRs in a segment to judge the accuracy")
            accuracy_axes.text(0.5, 0.5, why, ha="center", va="center",
                               transform=accuracy_axes.transAxes)
        accuracy_axes.set_ylabel("PCR accuracy (ns)")
        accuracy_axes.set_xlabel("stream time (s from the PID's first PCR)")
        return figure


class CaptureReport:
    """The clock check of a capture: the document of `quendle pcr --check --json`.

    Attributes: capture (the capture's own figures), flows (a list of dicts, one a flow,
    each with its "mdi" and its "pids"), pcrs (the PCR rows, as read_pcrs gives them for a
    capture), max_interval_ms and name (the source's name, when it has one)."""

    def __init__(self, document, pcrs, jitter, flows, max_interval_ms, name=None):
        self._document = document
        self.capture = document["capture"]
        self.flows = document["flows"]
        self.pcrs = pcrs
        self._jitter = jitter
        self._flow_names = flows
        self.max_interval_ms = max_interval_ms
        self.name = name

    def to_dict(self):
        """The report as `quendle pcr --check --json` prints it, without the file name."""
        return self._document

    def jitter(self, flow, pid):
        """For one flow and PID: the arrival time of each PCR judged (seconds from the
        flow's first such PCR) and its overall jitter (ns). The flow is named as the PCR
        rows name it: its destination, or "SOURCE->DESTINATION" where several sources send
        to one destination; `pid` a whole number from 0 to 8191."""
        import numpy as np

        pid = _number("pid", pid, most=_PID_MOST, whole=True)
        number = self._flow_names.index(flow)
        flows, _packets, pids, arrival, ns = self._jitter
        mine = (flows == number) & (pids == pid)
        order = np.argsort(arrival[mine], kind="stable")
        at = arrival[mine][order]
        seconds = (at - at[0]) / 1e9 if len(at) else at.astype(float)
        return seconds, ns[mine][order]

    def plot(self, ax=None, flow=None):
        """Draws, for each flow (or the one given), the delay factor of every 1-second
        interval (with its limit when there is one), and the overall jitter of each PID's
        PCRs over arrival time. Draws into `ax` (a pair of axes) when given. Returns the
        matplotlib figure."""
        import matplotlib.pyplot as plt
        import numpy as np

        flows = [(name, f) for name, f in zip(self._flow_names, self.flows)
                 if f["mdi"] is not None and
                 (flow is None or flow in (name, f["destination"],
                                           f["source"] + "->" + f["destination"]))]
        if ax is None:
            figure, axes = plt.subplots(2, 1, figsize=(9, 6))
        else:
            axes = ax
            figure = axes[0].figure
        delivery_axes, jitter_axes = axes
        # The jitter in the unit that keeps its figures short (ns, us or ms), over seconds
        # from the first arrival drawn: a capture clock's seconds since 1970, or figures in
        # the hundreds of thousands of ns, would leave the axes an offset and an exponent
        # to read.
        series = [(name, index, p["pid"]) + tuple(self.jitter(name, p["pid"]))
                  for index, (name, f) in enumerate(flows) for p in f["pids"]]
        series = [s for s in series if len(s[4])]
        largest = max((float(np.max(np.abs(s[4]))) for s in series), default=0.0)
        unit, scale = next((u, d) for u, d, below in (("ns", 1.0, 1e4), ("\u00b5s", 1e3, 1e7),
                                                      ("ms", 1e6, math.inf)) if largest < below)
        first = min((float(s[3][0]) for s in series), default=0.0)
        for index, (name, f) in enumerate(flows):
            intervals = f["mdi"]["intervals"]
            delivery_axes.plot([i["start_s"] for i in intervals],
                               [i["df_ms"] for i in intervals], ".-", color=f"C{index % 10}",
                               label=name)
        for name, index, pid, seconds, ns in series:
            jitter_axes.plot(np.asarray(seconds) - first, np.asarray(ns) / scale, ".",
                             markersize=2, color=f"C{index % 10}", label=f"{name} PID {pid}")
        title = f"Delivery of {self.name}" if self.name else "Delivery"
        delivery_axes.set_title(title)
        delivery_axes.set_ylabel("delay factor (ms)")
        delivery_axes.set_xlabel("interval start (s from the flow's first arrival)")
        jitter_axes.set_ylabel(f"PCR overall jitter ({unit})")
        jitter_axes.set_xlabel("arrival time (s from the first PCR's arrival)")
        for drawn in axes:
            drawn.ticklabel_format(axis="both", style="plain", useOffset=False)
        if flows:
            delivery_axes.legend()
            jitter_axes.legend()
        else:
            delivery_axes.text(0.5, 0.5, "no flow with transport packets", ha="center",
                               va="center", transform=delivery_axes.transAxes)
        figure.tight_layout()
        return figure


def _optional_limit(name, value):
    """A limit that None leaves off (infinite, for the library), else above 0."""
    return math.inf if value is None else _number(name, value, above=True)


def check_pcr(source, max_interval_ms=100.0, max_events=100, max_jitter_ns=None,
              media_rate_bps=None, max_delay_factor_ms=None, flow=None):
    """The clock check of a transport stream (a path, a binary file object or a contiguous
    bytes-like object), as `quendle pcr --check` makes it: the stream's sync, continuity
    counters and transport errors, and per PID the PCR intervals against the repetition
    limit `max_interval_ms` and the 100 ms discontinuity limit, declared discontinuities,
    the mean bitrate and, where the bitrate is constant, the accuracy against +-500 ns. At
    most `max_events` events of each kind are kept for each PID (0 keeps all). Returns a
    PcrReport.

    A pcap or pcapng capture is judged flow by flow (`flow` picks one destination) and
    returns a CaptureReport: RTP loss, the Media Delivery Index over 1-second intervals
    (`media_rate_bps` sets its media rate, `max_delay_factor_ms` makes the delay factor a
    verdict) and per PID the clock against arrival time (frequency offset, drift rate,
    overall jitter, which `max_jitter_ns` limits), as for 192-byte packets with arrival
    stamps.

    The limits are finite numbers above 0 (None leaves max_jitter_ns and
    max_delay_factor_ms off, and media_rate_bps to the flow's measured rate), max_events a
    whole number from 0 to 2**64 - 1. Raises TypeError for a limit that is no number (a
    str, a bool; a float for max_events), ValueError for one out of its range or a source
    without transport stream packets, OSError when a file cannot be read."""
    import json

    max_interval_ms = _number("max_interval_ms", max_interval_ms, above=True)
    max_events = _number("max_events", max_events, most=_COUNT_MOST, whole=True)
    max_jitter_ns = _optional_limit("max_jitter_ns", max_jitter_ns)
    max_delay_factor_ms = _optional_limit("max_delay_factor_ms", max_delay_factor_ms)
    media_rate_bps = 0.0 if media_rate_bps is None else _optional_limit("media_rate_bps",
                                                                        media_rate_bps)
    source = _source(source)
    text, pcrs, accuracy, jitter, flows = _quendle.check_pcr(
        source, max_interval_ms, max_events, max_jitter_ns, media_rate_bps,
        max_delay_factor_ms, "" if flow is None else str(flow))
    name = source if isinstance(source, str) else None
    if flows is not None:
        return CaptureReport(json.loads(text), _capture_rows(pcrs, flows), jitter, flows,
                             max_interval_ms, name)
    _flows, packets, pids, _arrival, ns = accuracy
    return PcrReport(json.loads(text), pcrs, (packets, pids, ns), max_interval_ms, name, jitter)


class Indicator(NamedTuple):
    """A row of the stream check's catalogue: its TR 101 290 number and name, priority,
    whether only DVB deliveries are judged by it, what it finds, its default limit (0 for
    none) with the unit, and the option of `quendle ts` that sets it (or None)."""

    number: str
    name: str
    priority: int
    dvb_only: bool
    finds: str
    limit: float
    unit: str
    option: Optional[str]


STREAM_INDICATORS = tuple(Indicator(*row) for row in _quendle.STREAM_INDICATORS)


class StreamReport:
    """The whole stream check of a stream: the document of `quendle ts --check --json`.

    Attributes: failed (whether an indicator that counts found an error), clock (which
    clock judged the intervals), indicators (a dict by number of dicts: name, priority,
    errors, first, last, ...), programs (the programs view: a list of dicts with number,
    pmt_pid, pcr_pid, pmt_version, clock (the clock its PMT and PTS intervals and its PIDs'
    absences were measured on: kind and pid, its own PCRs or the stream's clock) and
    streams), pids, unreferenced_pids, version_changes,
    events and name (the source's name, when it has one)."""

    def __init__(self, document, name=None):
        self._document = document
        self.name = name
        self.failed = document["failed"]
        self.clock = document["clock"]
        self.indicators = {row["number"]: row for row in document["indicators"]}
        self.programs = document["programs"]
        self.pids = document["pids"]
        self.unreferenced_pids = document["unreferenced_pids"]
        self.version_changes = document["version_changes"]
        self.events = document["events"]

    def errors(self):
        """The errors of each indicator, by number."""
        return {number: row["errors"] for number, row in self.indicators.items()}

    def to_dict(self):
        """The document, as `quendle ts --check --json` writes it without "file"."""
        return self._document

    def __repr__(self):
        found = {n: e for n, e in self.errors().items() if e}
        return f"StreamReport(failed={self.failed}, errors={found})"


class StreamCaptureReport:
    """The whole stream check of a capture, flow by flow: the document of `quendle ts
    --check --json` for a pcap or pcapng capture.

    Attributes: capture (its format, "pcap" or "pcapng"), flows (a list of dicts, one for
    each flow of transport packets, with flow, source, destination, transport and check,
    the flow's StreamReport), failed (whether any flow's check failed) and name (the
    source's name, when it has one)."""

    def __init__(self, document, name=None):
        self._document = document
        self.name = name
        self.capture = document["capture"]
        self.flows = [dict(flow, check=StreamReport(flow["check"])) for flow in document["flows"]]
        self.failed = any(flow["check"].failed for flow in self.flows)

    def to_dict(self):
        """The document, as `quendle ts --check --json` writes it without "file"."""
        return self._document

    def __repr__(self):
        return f"StreamCaptureReport(capture={self.capture!r}, flows={len(self.flows)}, " \
               f"failed={self.failed})"


def check_stream(source, dvb=False, max_interval_ms=100.0, max_pid_gap_ms=5000.0,
                 max_pts_interval_ms=700.0, max_events=100):
    """The whole stream check of a transport stream (a path, a binary file object or a
    contiguous bytes-like object) by the indicators of ETSI TR 101 290 (STREAM_INDICATORS),
    as `quendle ts --check` makes it, priorities 1 and 2 and with `dvb` priority 3; with its
    programs view. At most `max_events` events of each indicator are kept (0 keeps all).
    Returns a StreamReport; for a pcap or pcapng capture, whose flows of transport packets
    are each judged as a stream on their arrival times, a StreamCaptureReport.

    The limits (ms) are finite numbers above 0, max_events a whole number from 0 to
    2**64 - 1, dvb True or False. Raises TypeError for an argument of another type (a str
    or a bool for a number, a float for max_events), ValueError for a limit out of its
    range, a capture that cannot be read to its end or a source without transport stream
    packets, OSError when a file cannot be read."""
    import json

    dvb = _flag("dvb", dvb)
    limits = [_number(name, value, above=True)
              for name, value in (("max_interval_ms", max_interval_ms),
                                  ("max_pid_gap_ms", max_pid_gap_ms),
                                  ("max_pts_interval_ms", max_pts_interval_ms))]
    max_events = _number("max_events", max_events, most=_COUNT_MOST, whole=True)
    source = _source(source)
    text = _quendle.check_stream(source, dvb, *limits, max_events)
    document = json.loads(text)
    name = source if isinstance(source, str) else None
    if "flows" in document:
        return StreamCaptureReport(document, name)
    return StreamReport(document, name)


def monitor(sources, interval=10.0, interface="", receive_buffer=4 << 20, duration=None):
    """Receives live sources ("udp://[SENDER@]GROUP:PORT", "rtp://...", or (url, name)
    pairs) and judges them as they arrive, as `quendle monitor` does; an iterator of one
    report every `interval` seconds: {"start_ns", "end_ns", "final", "flows": [{"name",
    "url", "source", "destination", "transport", "media_rate_bps", "interval": {...},
    "total": {...}, "probe": {"dropped_total", ...}}]}. With `duration` (seconds) it ends
    with a report marked final; else it runs until interrupted. The GIL is released while
    it waits for datagrams. Linux only (RuntimeError elsewhere).

    interval is a number of seconds from 0.05 to 10**9, duration (when given) one above 0
    up to 10**9, receive_buffer a whole number of bytes from 1 to 10**9, as the command
    line takes them. Raises TypeError for an argument of another type (a str or a bool for
    a number, a float for receive_buffer), ValueError for one out of its range, before
    anything is received."""
    interval = _number("interval", interval, _INTERVAL_LEAST, most=_SECONDS_MOST)
    duration = None if duration is None else _number("duration", duration, above=True,
                                                     most=_SECONDS_MOST)
    receive_buffer = _number("receive_buffer", receive_buffer, 1, most=_BUFFER_MOST, whole=True)
    urls, names = [], []
    for source in sources:
        if isinstance(source, str):
            urls.append(source)
            names.append(source)
        else:
            url, name = source
            urls.append(url)
            names.append(name)
    return _quendle.LiveMonitor(urls, names, interval, interface, receive_buffer, duration)

