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
import os
from typing import NamedTuple, Optional

from . import _quendle

__all__ = ["monitor", "convert", "Packet", "read_pcrs", "check_script", "Finding", "check_pcr",
           "check_stream", "StreamReport", "Indicator", "STREAM_INDICATORS",
           "PcrReport", "CaptureReport", "__version__"]


def __dir__():
    """The package's public names only: not the modules and helpers it uses itself."""
    return sorted(__all__)

__version__ = _quendle.version()

Packet = _quendle.Packet

# The range of a PCR, in 27 MHz ticks: a 33-bit base times 300.
_PCR_RANGE = (1 << 33) * 300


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
    if not isinstance(echo, bool):
        raise TypeError(f"echo must be True or False, not {type(echo).__name__}")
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
    """A limit as the command line takes it: a finite number of at least 0 (fps above 0)."""
    if isinstance(value, bool) or not isinstance(value, (int, float)):
        raise TypeError(f"{key} must be a number, not {type(value).__name__}")
    value = float(value)
    if not math.isfinite(value) or value < 0 or (key == "fps" and value == 0):
        raise ValueError(f"{key} must be a finite number {'above' if key == 'fps' else 'of at least'} 0, "
                         f"not {value!r}")
    return value


def check_script(path, profile="netflix", **limits):
    """Checks a timed caption script: what its conversion will lose or get wrong, and its
    cues that break the quality rules of `profile` ("netflix", "netflix-ja" or "none").
    Keyword limits override the profile's: max_line_width, max_lines, max_cps,
    min_duration, max_duration, min_gap (ms), fps (the smallest gap is 2 frames; above 0);
    0 turns a rule off. east_asian_widths=True counts full-width and wide characters 1 and
    the others 0.5.

    Returns a list of Finding. Raises OSError (with the name) when the script cannot be
    read, ValueError for an unknown profile or a limit that is negative or not finite,
    TypeError for an unknown limit or a path that is not str or os.PathLike."""
    unknown = set(limits) - _LIMITS
    if unknown:
        raise TypeError(f"unknown limit {sorted(unknown)[0]!r}")
    rules = _quendle.CheckRules.profile(profile)
    for key, value in limits.items():
        if key == "east_asian_widths":
            rules.east_asian_widths = bool(value)
        elif key == "fps":
            if "min_gap" not in limits:
                rules.min_gap = 2000.0 / _limit(key, value)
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
        measured) and the accuracy (ns, as the check judged it; NaN where it was not)."""
        import numpy as np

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
        figure."""
        import matplotlib.pyplot as plt
        import numpy as np

        pids = [p["pid"] for p in self.pids if p["pcrs"]] if pid is None else [pid]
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
            figures = next(p for p in self.pids if p["pid"] == one)
            seconds, interval, accuracy = self.series(one)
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
        to one destination."""
        import numpy as np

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


def _number(name, value):
    """A real number as a float: strings and bools are no numbers here (TypeError), and an
    integer too large for a float is out of range (ValueError)."""
    if isinstance(value, bool) or not isinstance(value, numbers.Real):
        raise TypeError(f"{name} must be a number, not {type(value).__name__}")
    try:
        return float(value)
    except OverflowError:
        raise ValueError(f"{name} is out of range: {value}") from None


def _optional_limit(name, value):
    if value is None:
        return float("inf")
    value = _number(name, value)
    if not value > 0 or value == float("inf"):
        raise ValueError(f"{name} must be a positive number")
    return value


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
    stamps. Raises ValueError for a bad limit or a source without transport stream
    packets, OSError when a file cannot be read."""
    import json

    max_interval_ms = _number("max_interval_ms", max_interval_ms)
    if not max_interval_ms > 0 or max_interval_ms == float("inf"):
        raise ValueError("max_interval_ms must be a positive number")
    if isinstance(max_events, bool) or not isinstance(max_events, numbers.Integral):
        raise TypeError(f"max_events must be a whole number, not {type(max_events).__name__}")
    if not 0 <= max_events < 1 << 64:
        raise ValueError("max_events must be a whole number from 0 to 2**64 - 1")
    max_events = int(max_events)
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
    pmt_pid, pcr_pid, pmt_version and streams), pids, unreferenced_pids, version_changes,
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


def check_stream(source, dvb=False, max_interval_ms=100.0, max_pid_gap_ms=5000.0,
                 max_pts_interval_ms=700.0, max_events=100):
    """The whole stream check of a transport stream (a path, a binary file object or a
    contiguous bytes-like object) by the indicators of ETSI TR 101 290 (STREAM_INDICATORS),
    as `quendle ts --check` makes it, priorities 1 and 2 and with `dvb` priority 3; with its
    programs view. At most `max_events` events of each indicator are kept (0 keeps all).
    Returns a StreamReport. Raises ValueError for a bad limit, a capture or a source
    without transport stream packets, OSError when a file cannot be read."""
    import json

    limits = []
    for name, value in (("max_interval_ms", max_interval_ms), ("max_pid_gap_ms", max_pid_gap_ms),
                        ("max_pts_interval_ms", max_pts_interval_ms)):
        value = float(value)
        if not value > 0 or value == float("inf"):
            raise ValueError(f"{name} must be a positive number")
        limits.append(value)
    if isinstance(max_events, bool) or not isinstance(max_events, int) or max_events < 0:
        raise ValueError("max_events must be a whole number, 0 or more")
    source = _source(source)
    text = _quendle.check_stream(source, bool(dvb), *limits, max_events)
    return StreamReport(json.loads(text), source if isinstance(source, str) else None)


def monitor(sources, interval=10.0, interface="", receive_buffer=4 << 20, duration=None):
    """Receives live sources ("udp://[SENDER@]GROUP:PORT", "rtp://...", or (url, name)
    pairs) and judges them as they arrive, as `quendle monitor` does; an iterator of one
    report every `interval` seconds: {"start_ns", "end_ns", "final", "flows": [{"name",
    "url", "source", "destination", "transport", "media_rate_bps", "interval": {...},
    "total": {...}, "probe": {"dropped_total", ...}}]}. With `duration` (seconds) it ends
    with a report marked final; else it runs until interrupted. The GIL is released while
    it waits for datagrams. Linux only (RuntimeError elsewhere)."""
    urls, names = [], []
    for source in sources:
        if isinstance(source, str):
            urls.append(source)
            names.append(source)
        else:
            url, name = source
            urls.append(url)
            names.append(name)
    return _quendle.LiveMonitor(urls, names, float(interval), interface, int(receive_buffer),
                                None if duration is None else float(duration))

