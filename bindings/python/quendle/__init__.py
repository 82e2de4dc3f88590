"""Quendle for Python: timed caption scripts to SubRip files, and MPEG-2 transport-stream
clocks.

    import quendle
    quendle.convert("script.txt", "script.srt")
    findings = quendle.check_script("script.txt")
    pcrs = quendle.read_pcrs("stream.ts")            # a NumPy structured array
    report = quendle.check_pcr("stream.ts")
    report.plot().savefig("clock.png")
"""
import os
from typing import NamedTuple, Optional

from . import _quendle

__all__ = ["convert", "Packet", "read_pcrs", "check_script", "Finding", "check_pcr",
           "PcrReport", "__version__"]

__version__ = _quendle.version()

Packet = _quendle.Packet

# The range of a PCR, in 27 MHz ticks: a 33-bit base times 300.
_PCR_RANGE = (1 << 33) * 300


def _name(value, what):
    if value is None:
        raise TypeError(f"{what} is None")
    if not isinstance(value, (str, bytes, os.PathLike)):
        raise TypeError(f"{what} must be a str or os.PathLike, not {type(value).__name__}")
    path = os.fspath(value)
    if isinstance(path, bytes):
        path = os.fsdecode(path)
    if path == "":
        raise ValueError(f"{what} is empty")
    return path


def convert(script, target):
    """Converts the timed caption script `script` into the SubRip file `target`, echoing
    every cue on the process's standard output.

    Raises OSError (with errno and the name of the file that failed) when a file cannot be
    opened, read or written; TypeError or ValueError for a None or empty name, before any
    file is opened."""
    _quendle.convert(_name(script, "script"), _name(target, "target"))


class Finding(NamedTuple):
    """One finding of the script check."""
    rule: str
    level: str  # "error" or "warning"
    line: int  # 1-based
    column: int  # 1-based, in code points
    cue: Optional[int]  # the cue concerned, or None
    message: str


_LIMITS = {"max_line_width", "max_lines", "max_cps", "min_duration", "max_duration",
           "min_gap", "fps"}


def check_script(path, profile="netflix", **limits):
    """Checks a timed caption script: what its conversion will lose or get wrong, and its
    cues that break the quality rules of `profile` ("netflix", "netflix-ja" or "none").
    Keyword limits override the profile's: max_line_width, max_lines, max_cps,
    min_duration, max_duration, min_gap (ms), fps (the smallest gap is 2 frames); 0 turns a
    rule off.

    Returns a list of Finding. Raises OSError when the script cannot be read, ValueError
    for an unknown profile, TypeError for an unknown limit."""
    unknown = set(limits) - _LIMITS
    if unknown:
        raise TypeError(f"unknown limit {sorted(unknown)[0]!r}")
    rules = _quendle.CheckRules.profile(profile)
    for key, value in limits.items():
        if key == "fps":
            if "min_gap" not in limits:
                rules.min_gap = 2000.0 / float(value)
        else:
            setattr(rules, key, float(value))
    return [Finding(*row) for row in _quendle.check_script(_name(path, "path"), rules)]


def read_pcrs(source):
    """The PCRs of a transport stream (packets of 188, 192 or 204 bytes): `source` is a
    path, a binary file object or a bytes-like object. Returns a NumPy structured array with
    the fields packet (uint64), pid (uint16) and pcr_ms (float64), one row for every packet
    whose adaptation field carries a PCR, as `quendle pcr` lists them."""
    return _quendle.read_pcrs(_source(source))


def _source(source):
    if source is None:
        raise TypeError("source is None")
    if isinstance(source, os.PathLike):
        return os.fspath(source)
    return source


class PcrReport:
    """The clock check of a stream: the figures of `quendle pcr --check --json`, per PID.

    Attributes: packets, packet_size, pids (a list of dicts, one a PID), pcrs (the PCR rows
    of read_pcrs) and max_interval_ms."""

    def __init__(self, figures, max_interval_ms):
        self.packets = figures["packets"]
        self.packet_size = figures["packet_size"]
        self.pids = figures["pids"]
        self.pcrs = figures["pcr_rows"]
        self.max_interval_ms = max_interval_ms

    def to_dict(self):
        """The report as `quendle pcr --check --json` prints it, without the file name."""
        return {"packets": self.packets, "packet_size": self.packet_size, "pids": self.pids}

    def series(self, pid):
        """For one PID: the stream position of each PCR (packet number), the interval from
        the PCR before (ms; NaN where none is measured) and the accuracy (ns; NaN where none
        is measured), computed as the check computes them."""
        import numpy as np

        figures = next((p for p in self.pids if p["pid"] == pid), None)
        if figures is None:
            raise KeyError(pid)
        rows = self.pcrs[self.pcrs["pid"] == pid]
        packets = rows["packet"].astype(np.int64)
        ticks = np.rint(rows["pcr_ms"] * 27000.0).astype(np.int64) % _PCR_RANGE
        step = np.diff(ticks) % _PCR_RANGE
        step = np.where(step > _PCR_RANGE // 2, step - _PCR_RANGE, step)
        interval = np.full(len(rows), np.nan)
        interval[1:] = step / 27000.0
        # Segments start at the PCRs where an interval is not measured or breaks the clock.
        breaks = {e["packet"] for e in figures["events"]
                  if e["kind"] in ("discontinuity", "declared-discontinuity")}
        declared = {e["packet"] for e in figures["events"] if e["kind"] == "declared-discontinuity"}
        interval[[i for i, p in enumerate(packets) if p in declared]] = np.nan
        accuracy = np.full(len(rows), np.nan)
        starts = [0] + [i for i in range(1, len(rows)) if packets[i] in breaks] + [len(rows)]
        for first, last in zip(starts, starts[1:]):
            if last - first < 3:
                continue
            x = (packets[first:last] - packets[first]) * 188.0
            y = np.concatenate([[0], np.cumsum(step[first:last - 1])]).astype(float)
            xc = x - x.mean()
            yc = y - y.mean()
            slope = (xc * yc).sum() / (xc * xc).sum()
            accuracy[first:last] = (yc - slope * xc) * 1000.0 / 27.0
        return packets, interval, accuracy

    def plot(self, ax=None, pid=None):
        """Draws, for each PID (or the one given), the PCR interval over the stream with the
        repetition limit as a line, and the accuracy in ns with the +-500 ns band. Draws into
        `ax` (a pair of axes) when given. Returns the matplotlib figure."""
        import matplotlib.pyplot as plt

        pids = [p["pid"] for p in self.pids] if pid is None else [pid]
        if ax is None:
            figure, axes = plt.subplots(2, 1, sharex=True, figsize=(9, 6))
        else:
            axes = ax
            figure = axes[0].figure
        interval_axes, accuracy_axes = axes
        for one in pids:
            packets, interval, accuracy = self.series(one)
            interval_axes.plot(packets, interval, ".-", label=f"PID {one}")
            accuracy_axes.plot(packets, accuracy, ".-", label=f"PID {one}")
        interval_axes.axhline(self.max_interval_ms, color="red", linestyle="--",
                              label=f"limit {self.max_interval_ms:g} ms")
        interval_axes.set_ylabel("PCR interval (ms)")
        interval_axes.legend()
        accuracy_axes.axhspan(-500, 500, color="green", alpha=0.15, label="+-500 ns")
        accuracy_axes.set_ylabel("PCR accuracy (ns)")
        accuracy_axes.set_xlabel("stream position (packet)")
        accuracy_axes.legend()
        return figure


def check_pcr(source, max_interval_ms=100.0):
    """The clock check of a transport stream (a path, a binary file object or a bytes-like
    object): per PID, the PCR intervals against the repetition limit `max_interval_ms` and
    the 100 ms discontinuity limit, declared discontinuities, the bitrate and the accuracy
    against +-500 ns. Returns a PcrReport."""
    max_interval_ms = float(max_interval_ms)
    if not max_interval_ms > 0 or max_interval_ms == float("inf"):
        raise ValueError("max_interval_ms must be a positive number")
    return PcrReport(_quendle.check_pcr(_source(source), max_interval_ms), max_interval_ms)
