#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""`quendle pcr --check` against a separate computation of the same figures.

The reference below reads the packets itself and fits each segment with exact fractions;
the program's JSON report must give the same counts and events, and the same figures to
well below a nanosecond. A table adds what each derived stream must show whatever either
computation says.

    clock_check_test.py QUENDLE DATA_FOLDER
"""
import json
import os
import random
import subprocess
import sys
import tempfile
from fractions import Fraction

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import memory_use  # noqa: E402
import ts_derive  # noqa: E402

RANGE = ts_derive.PCR_RANGE
TICKS_PER_MS = 27000


def median(values):
    ordered = sorted(values)
    half = len(ordered) // 2
    return ordered[half] if len(ordered) % 2 else (ordered[half - 1] + ordered[half]) / 2


def constant_bitrate(segment):
    """At least 90 % of the intervals carry the stream within 1 % of their median rate."""
    rates = [Fraction(b[0] - a[0], b[1] - a[1]) if b[1] > a[1] else None
             for a, b in zip(segment, segment[1:])]
    finite = [r for r in rates if r is not None]
    if len(finite) * 2 <= len(rates):
        return False
    middle = median([r if r is not None else Fraction(10**30) for r in rates])
    steady = sum(1 for r in finite if abs(r - middle) <= middle / 100)
    return steady * 10 >= 9 * len(rates)


def least_squares(points):
    n = len(points)
    mx = Fraction(sum(x for x, _, _ in points), n)
    my = Fraction(sum(y for _, y, _ in points), n)
    sxx = sum((x - mx) ** 2 for x, _, _ in points)
    sxy = sum((x - mx) * (y - my) for x, y, _ in points)
    slope = sxy / sxx
    return lambda x, y: (y - my) - slope * (x - mx)


def robust_residuals(segment):
    """Residuals in ticks against the line through the median slope of points half the
    segment apart and the median offset, refitted by least squares over the points within
    500 ns of it."""
    half = len(segment) // 2
    slope = median([Fraction(segment[i + half][1] - segment[i][1], segment[i + half][0] - segment[i][0])
                    for i in range(len(segment) - half)])
    offset = median([y - slope * x for x, y, _ in segment])
    limit = Fraction(500 * 27, 1000)
    near = [p for p in segment if abs(p[1] - slope * p[0] - offset) <= limit]
    residual = least_squares(near if len(near) >= 2 else segment)
    return [(number, residual(x, y)) for x, y, number in segment]


def continuity_errors(packets):
    """Per PID: the packets whose continuity_counter breaks the order. A packet with
    transport_error_indicator set starts the count again; a repeated counter is a duplicate
    only in a copy of every byte, the PCR field aside."""
    last, repeated, errors, previous = {}, {}, {}, {}

    def same(a, b):
        if ts_derive.carries_pcr(a) and ts_derive.carries_pcr(b):
            return a[:6] == b[:6] and a[12:] == b[12:]
        return a == b

    for number, p in enumerate(packets):
        pid = ((p[1] & 0x1F) << 8) | p[2]
        if p[1] & 0x80:
            last.pop(pid, None)
            continue
        if pid == 0x1FFF or not p[3] & 0x10:
            continue
        counter = p[3] & 0x0F
        declared = bool(p[3] & 0x20) and p[4] >= 1 and bool(p[5] & 0x80)
        if pid in last and counter != (last[pid] + 1) % 16 and not declared:
            if counter == last[pid] and not repeated[pid] and same(previous[pid], p):
                repeated[pid] = True
                continue
            errors.setdefault(pid, []).append((number, "continuity", float(counter)))
        last[pid], repeated[pid], previous[pid] = counter, False, p
    return errors


def reference(packets, max_interval_ms=100):
    """Per PID: the figures and events of the clock check, from first principles, for a
    stream of sound, unframed packets."""
    pids = {}
    for number, p in enumerate(packets):
        if not p[3] & 0x20:
            continue
        pid = ((p[1] & 0x1F) << 8) | p[2]
        if pid in pids and p[4] >= 1 and p[5] & 0x80:
            pids[pid]["declared_pending"] = True
        if not (p[4] >= 7 and p[5] & 0x10):
            continue
        value = ts_derive.pcr_of(p) % RANGE
        if pid not in pids:
            pids[pid] = {"pcrs": [], "intervals": [], "events": [], "segments": [[]],
                         "declared": 0, "rep": 0, "disc": 0, "declared_pending": False}
        s = pids[pid]
        if s["pcrs"]:
            step = (value - s["pcrs"][-1][1]) % RANGE
            if step > RANGE // 2:
                step -= RANGE
            if s["declared_pending"]:
                s["declared"] += 1
                s["events"].append((number, "declared-discontinuity", None))
                s["segments"].append([])
            else:
                ms = Fraction(step, TICKS_PER_MS)
                if step >= 0:
                    s["intervals"].append(step)
                if ms > max_interval_ms:
                    s["rep"] += 1
                    s["events"].append((number, "repetition", float(ms)))
                if step < 0 or ms > 100:
                    s["disc"] += 1
                    s["events"].append((number, "discontinuity", float(ms)))
                    s["segments"].append([])
        s["declared_pending"] = False
        segment = s["segments"][-1]
        unwrapped = value if not segment else segment[-1][1] + (value - segment[-1][1]) % RANGE
        segment.append((number * 188, unwrapped, number))
        s["pcrs"].append((number, value))

    continuity = continuity_errors(packets)
    report = []
    for pid in sorted(set(pids) | set(continuity)):
        s = pids.get(pid, {"pcrs": [], "intervals": [], "events": [], "segments": [],
                           "declared": 0, "rep": 0, "disc": 0})
        accuracies, longest, rate_of_longest, constant = [], 0, None, None
        for segment in s["segments"]:
            n = len(segment)
            if n < 2:
                continue
            steady = n >= 3 and constant_bitrate(segment)
            if n > longest:
                longest = n
                span = segment[-1][1] - segment[0][1]
                rate_of_longest = Fraction(segment[-1][0] - segment[0][0], span) if span > 0 else None
                constant = steady if n >= 3 else None
            if steady:
                for number, ticks in robust_residuals(segment):
                    ns = ticks * 1000 / 27
                    accuracies.append(ns)
                    if abs(ns) > 500:
                        s["events"].append((number, "accuracy", float(ns)))
        iv = s["intervals"]
        report.append({
            "pid": pid,
            "pcrs": len(s["pcrs"]),
            "interval_ms": {
                "min": float(Fraction(min(iv), TICKS_PER_MS)) if iv else None,
                "mean": float(Fraction(sum(iv), len(iv) * TICKS_PER_MS)) if iv else None,
                "max": float(Fraction(max(iv), TICKS_PER_MS)) if iv else None,
            },
            "repetition_errors": s["rep"],
            "discontinuity_errors": s["disc"],
            "declared_discontinuities": s["declared"],
            "continuity_errors": len(continuity.get(pid, [])),
            "constant_bitrate": constant,
            "bitrate_bps": float(8 * 27_000_000 * rate_of_longest) if rate_of_longest else None,
            "accuracy_ns": {
                "judged": bool(accuracies),
                "max_abs": float(max(abs(a) for a in accuracies)) if accuracies else None,
                "errors": sum(1 for a in accuracies if abs(a) > 500),
            },
            "events": sorted(continuity.get(pid, []) + s["events"], key=lambda e: e[0]),
        })
    return report


failures = []


def check(name, condition, detail=""):
    if not condition:
        failures.append(f"{name}: {detail}")


def close(a, b, tolerance):
    if a is None or b is None:
        return a is None and b is None
    return abs(a - b) <= tolerance * max(1.0, abs(b))


def compare(name, actual, expected):
    """The program's report for one stream against the reference's."""
    check(name, len(actual) == len(expected), f"{len(actual)} PIDs, expected {len(expected)}")
    for a, e in zip(actual, expected):
        for key in ("pid", "pcrs", "repetition_errors", "discontinuity_errors",
                    "declared_discontinuities", "continuity_errors", "constant_bitrate"):
            check(name, a[key] == e[key], f"PID {e['pid']} {key} {a[key]}, expected {e[key]}")
        for key in ("min", "mean", "max"):
            check(name, close(a["interval_ms"][key], e["interval_ms"][key], 1e-12),
                  f"interval {key} {a['interval_ms'][key]}, expected {e['interval_ms'][key]}")
        check(name, close(a["bitrate_bps"], e["bitrate_bps"], 1e-9),
              f"bitrate {a['bitrate_bps']}, expected {e['bitrate_bps']}")
        am, em = a["accuracy_ns"]["max_abs"], e["accuracy_ns"]["max_abs"]
        check(name, (am is None and em is None) or
              (am is not None and em is not None and abs(am - em) < 1e-3),
              f"accuracy {am} ns, expected {em}")
        check(name, a["accuracy_ns"]["judged"] == e["accuracy_ns"]["judged"],
              f"accuracy judged {a['accuracy_ns']['judged']}, expected {e['accuracy_ns']['judged']}")
        check(name, a["accuracy_ns"]["errors"] == e["accuracy_ns"]["errors"],
              f"accuracy errors {a['accuracy_ns']['errors']}, expected {e['accuracy_ns']['errors']}")
        events = [(v["packet"], v["kind"]) for v in a["events"]]
        check(name, events == [(n, k) for n, k, _ in e["events"]],
              f"events {events[:6]}..., expected {e['events'][:6]}...")
        for v, (_, kind, value) in zip(a["events"], e["events"]):
            tolerance = 1e-3 if kind == "accuracy" else 1e-9
            check(name, (v["value"] is None and value is None) or
                  (v["value"] is not None and value is not None and abs(v["value"] - value) < tolerance),
                  f"event value {v['value']}, expected {value}")


def run(quendle, *args, stdin=None):
    return subprocess.run([quendle, "pcr", *args], input=stdin, capture_output=True)


def pid_figures(report):
    return report[0] if report else None


# What each derived stream must show, whatever either computation says. Each row: the
# stream's name, whether the row holds only for a clean source (no error of any kind),
# whether only for a constant-bitrate one, and a test of the derived stream's PCR PID (r)
# against the source's (s).
def has_event(r, kind, above):
    return any(e["kind"] == kind and e["value"] > above for e in r["events"])


EXPECTED = {
    "moved-plus-100ns": (True, True, lambda r, s: r["accuracy_ns"]["errors"] == 0
                         and r["accuracy_ns"]["max_abs"] > 100),
    "moved-minus-100ns": (True, True, lambda r, s: r["accuracy_ns"]["errors"] == 0
                          and r["accuracy_ns"]["max_abs"] > 100),
    "moved-plus-2us": (True, True, lambda r, s: r["accuracy_ns"]["errors"] == 1
                       and r["events"][0]["kind"] == "accuracy" and r["events"][0]["value"] > 1990),
    "moved-minus-2us": (True, True, lambda r, s: r["accuracy_ns"]["errors"] == 1
                        and r["events"][0]["value"] < -1990),
    "joined": (False, False, lambda r, s: r["discontinuity_errors"] == s["discontinuity_errors"] * 2 + 1
               and r["declared_discontinuities"] == 0 and r["pcrs"] == 2 * s["pcrs"]),
    "joined-declared": (False, False, lambda r, s: r["declared_discontinuities"] == 1
                        and r["discontinuity_errors"] == s["discontinuity_errors"] * 2),
    "wrapped": (False, False, lambda r, s: {k: v for k, v in r.items() if k != "accuracy_ns"}
                == {k: v for k, v in s.items() if k != "accuracy_ns"}),
    "gap": (False, False, lambda r, s: has_event(r, "repetition", 200) and has_event(r, "discontinuity", 200)),
    "framed-192": (False, False, lambda r, s: {k: v for k, v in r.items() if k != "arrival"} == s
                   and r["arrival"]["errors"] == {"frequency_offset": 0, "drift_rate": 0,
                                                  "jitter": 0}),
    "framed-204": (False, False, lambda r, s: r == s),
    "one-pcr": (False, False, lambda r, s: r["pcrs"] == 1 and r["interval_ms"]["mean"] is None
                and r["bitrate_bps"] is None and r["accuracy_ns"]["max_abs"] is None
                and r["constant_bitrate"] is None),
    "two-pcrs": (True, False, lambda r, s: r["pcrs"] == 2 and r["bitrate_bps"] is not None
                 and r["accuracy_ns"]["max_abs"] is None and not r["accuracy_ns"]["judged"]),
}


def errors_of(document):
    return (document["sync_losses"] + document["sync_byte_errors"] +
            sum(p["repetition_errors"] + p["discontinuity_errors"] + p["accuracy_ns"]["errors"] +
                p["continuity_errors"] + p["transport_errors"] for p in document["pids"]))


def damage_table(quendle, data, work):
    """A clean constant-bitrate stream damaged in the ways real ones are: what each damage
    costs, and that it costs nothing more."""
    with open(os.path.join(data, "ts", "cbr-pcr20.ts"), "rb") as f:
        clean = f.read()
    packets = ts_derive.split(clean)
    pcr_at = ts_derive.pcr_packets(packets)
    plain = next(i for i in range(100, len(packets)) if not ts_derive.carries_pcr(packets[i]))

    def overwrite(at, byte):
        damaged = bytearray(clean)
        damaged[at] = byte
        return bytes(damaged)

    tei = bytearray(clean)
    tei[pcr_at[10] * 188 + 1] |= 0x80
    cases = [
        # name, stream, stream figures that must hold, PCR PID figures that must hold
        ("one overwritten sync byte", overwrite(plain * 188, 0x00),
         {"damaged_packets": 1, "sync_byte_errors": 1, "sync_losses": 0, "skipped_bytes": 0},
         lambda r: r["accuracy_ns"]["errors"] == 0 and r["accuracy_ns"]["judged"]),
        ("a packet cut short", clean[:plain * 188 + 40] + clean[plain * 188 + 70:],
         {"damaged_packets": 1, "sync_losses": 1, "packets": len(packets)},
         lambda r: r["accuracy_ns"]["errors"] == 0 and r["accuracy_ns"]["judged"]),
        ("transport_error_indicator on a PCR packet", bytes(tei),
         {"damaged_packets": 0},
         lambda r: r["transport_errors"] == 1 and r["accuracy_ns"]["errors"] == 0),
        ("a cut in packet 3", clean[:3 * 188 + 60] + clean[3 * 188 + 80:],
         {"damaged_packets": 1, "packets": len(packets)},
         lambda r: r["accuracy_ns"]["errors"] == 0),
        ("damage in the first bytes", b"\x47\x00\x47junk" + clean,
         {"skipped_bytes": 7, "damaged_packets": 0, "sync_losses": 0},
         lambda r: r["accuracy_ns"]["errors"] == 0),
    ]
    pid = json.loads(run(quendle, "--check", "--json", os.path.join(data, "ts", "cbr-pcr20.ts"))
                     .stdout)["pids"][0]
    for name, stream, figures, holds in cases:
        path = os.path.join(work, "damaged.ts")
        with open(path, "wb") as out:
            out.write(stream)
        result = run(quendle, "--check", "--json", path)
        document = json.loads(result.stdout)
        for key, value in figures.items():
            check(name, document[key] == value, f"{key} {document[key]}, expected {value}")
        r = next((p for p in document["pids"] if p["pid"] == pid["pid"]), None)
        check(name, r is not None and holds(r), json.dumps(r)[:300])
        check(name, result.returncode == (1 if errors_of(document) else 0), f"exit {result.returncode}")
    # The resync message names the byte where sync was lost, then where it was found.
    cut = run(quendle, "--check", os.path.join(work, "damaged.ts"))
    with open(os.path.join(work, "cut.ts"), "wb") as out:
        out.write(clean[:plain * 188 + 40] + clean[plain * 188 + 70:])
    cut = run(quendle, "--check", "--quiet", os.path.join(work, "cut.ts"))
    expected = f"sync lost at byte {plain * 188}; packets found again at byte {(plain + 1) * 188 - 30}"
    check("resync message", expected.encode() in cut.stderr, cut.stderr.decode())


def loss_table(quendle, data, work):
    """A clean constant-bitrate stream from a real multiplexer with packets lost or copied
    after it stamped the PCRs, and PCRs moved on purpose: what the injection says must be
    found, and nothing else. Losses on PIDs with counters are continuity errors and are
    bridged; losses of null packets and copies are steps no counter shows, each an error."""
    with open(os.path.join(data, "ts", "cbr-pcr20.ts"), "rb") as f:
        packets = ts_derive.split(f.read())
    source = json.loads(run(quendle, "--check", "--json", os.path.join(data, "ts", "cbr-pcr20.ts")).stdout)
    pid = source["pids"][0]["pid"]
    pcr_at = ts_derive.pcr_packets(packets)
    n = len(pcr_at)
    null = lambda after, count=1: ts_derive.packets_of(packets, 0x1FFF, pcr_at[after] + 1, count)
    audio = lambda after, count=1: ts_derive.packets_of(packets, 257, pcr_at[after] + 1, count)
    video = lambda after, count=1: ts_derive.packets_of(packets, pid, pcr_at[after] + 1, count)
    cases = [
        # name, removed, copied, PCRs moved by 2 us
        ("a null packet near the start", null(2), [], []),
        ("a null packet in the middle", null(n // 2), [], []),
        ("null packets at three places", null(5) + null(n // 2, 2) + null(n - 10), [], []),
        ("an audio packet in the middle", audio(n // 2), [], []),
        ("a video packet near the start", video(3), [], []),
        ("audio and null packets at several places", audio(20) + null(20) + null(n - 30, 3), [], []),
        ("a null packet copied", [], null(n // 3), []),
        ("late PCRs either side of a loss", null(n // 2), [], [n // 4, 3 * n // 4]),
    ]
    interval = lambda i: sum(1 for at in pcr_at if at < i)  # the PCR interval a packet lies in
    for name, removed, copied, moved in cases:
        # The truth, from the injection: a step for each PCR interval that lost or gained
        # packets, shown by no counter when only null packets went; a continuity error for
        # each other packet lost (every one here is alone on its PID).
        places = {}
        for i in removed + copied:
            places.setdefault(interval(i), []).append(i)
        steps = len(places)
        uncounted = sum(1 for group in places.values()
                        if all(ts_derive.pid_of(packets[i]) == 0x1FFF or i in copied for i in group))
        missing, inserted = len(removed), len(copied)
        derived = packets
        for k in moved:
            derived = ts_derive.move_pcr(derived, k, 54)
        derived = ts_derive.copy_packets(ts_derive.remove_packets(derived, removed), set(copied))
        path = os.path.join(work, "loss.ts")
        with open(path, "wb") as out:
            out.write(b"".join(derived))
        result = run(quendle, "--check", "--json", path)
        document = json.loads(result.stdout)
        r = next(p for p in document["pids"] if p["pid"] == pid)
        expected = {"found": steps, "missing": missing, "inserted": inserted, "uncounted": uncounted}
        check(name, r["packet_steps"] == expected, f"{r['packet_steps']}, expected {expected}")
        check(name, document["packet_steps"] == expected, f"stream {document['packet_steps']}")
        check(name, abs(r["bitrate_bps"] - 400000) <= 400, f"bitrate {r['bitrate_bps']}")
        check(name, r["constant_bitrate"] is True and r["accuracy_ns"]["judged"], json.dumps(r)[:200])
        late = [ts_derive.pcr_packets(derived)[k] for k in moved]
        flagged = [e["packet"] for e in r["events"] if e["kind"] == "accuracy"]
        check(name, flagged == late and r["accuracy_ns"]["errors"] == len(moved),
              f"accuracy errors at {flagged}, expected {late}")
        check(name, all(1900 < e["value"] <= 2000 for e in r["events"] if e["kind"] == "accuracy"),
              str([e for e in r["events"] if e["kind"] == "accuracy"]))
        step_events = [e for e in r["events"] if e["kind"] == "packet-step"]
        check(name, len(step_events) == uncounted and
              sum(e["value"] for e in step_events) == sum(
                  1 for i in removed if ts_derive.pid_of(packets[i]) == 0x1FFF) - inserted,
              str(step_events))
        counters = sum(p["continuity_errors"] for p in document["pids"])
        lost = sum(1 for i in removed if ts_derive.pid_of(packets[i]) != 0x1FFF)
        check(name, counters == lost, f"{counters} continuity errors, expected {lost}")
        check(name, result.returncode == 1, f"exit {result.returncode}")
        text = run(quendle, "--check", path).stdout.decode()
        check(name, f"PID {pid}: {steps} steps of whole packets bridged" in text, text[-600:])
        if uncounted:
            check(name, f"PID {pid}: packet-step error: " in text, text[:300])


def not_streams(quendle, data, work):
    """Inputs that hold no transport stream: an error naming what they look like."""
    with open(os.path.join(data, "worked_example.txt"), "rb") as f:
        script = f.read()
    cases = [
        ("empty", b"", "the input is empty"),
        ("zeros", bytes(1 << 20), None),
        ("random bytes", random.Random(7).randbytes(1 << 20), None),
        ("a caption script", script, "a caption script"),
        ("an SRT file", "\ufeff1\r\n00:00:01,000 --> 00:00:02,000\r\nHello\r\n".encode(), "an SRT file"),
        ("a pcap capture", bytes.fromhex("d4c3b2a1020004000000000000000000ffff000001000000"), "a pcap capture"),
        ("a pcapng capture", bytes.fromhex("0a0d0d0a1c0000004d3c2b1a01000000ffffffffffffffff1c000000"),
         "a pcapng capture"),
        ("Matroska", bytes.fromhex("1a45dfa3a34286810142f7810142f2810442f381084282"), "Matroska or WebM"),
        ("MP4", b"\x00\x00\x00\x18ftypisom\x00\x00\x02\x00isomiso2", "MP4 or MOV"),
    ]
    for name, data_bytes, looks in cases:
        path = os.path.join(work, "input")
        with open(path, "wb") as out:
            out.write(data_bytes)
        for args in (["--check", "--json", path], ["--check", path], [path]):
            result = run(quendle, *args)
            message = result.stderr.decode()
            check(f"{name} {args[:-1]}", result.returncode == 2 and result.stdout == b"" and
                  "no transport stream packets found" in message and
                  (looks is None or looks in message), f"exit {result.returncode}: {message}")


def many_pids(quendle, work):
    """8192 PIDs with one PCR each: memory follows what they hold."""
    stream = bytearray()
    for pid in range(8192):
        packet = bytearray(188)
        packet[0:6] = bytes([0x47, pid >> 8, pid & 0xFF, 0x20, 183, 0x10])
        stream += packet
    path = os.path.join(work, "pids.ts")
    with open(path, "wb") as out:
        out.write(stream)
    result, peak = memory_use.peak_kib([quendle, "pcr", "--check", "--json", path], capture_output=True)
    document = json.loads(result.stdout)
    check("8192 PIDs", len(document["pids"]) == 8192 and result.returncode == 0, f"exit {result.returncode}")
    check("8192 PIDs", *memory_use.within(quendle, peak, 32 * 1024))


def max_events_lines(quendle, work):
    """--max-events limits the event lines as it limits the JSON: the first N of each kind
    for each PID, then one line for each PID and kind with how many more."""
    stream = bytearray()
    for i in range(150):
        for pid in (0x44, 0x45):
            packet = bytearray(b"\xff" * 188)
            packet[0:4] = bytes([0x47, pid >> 8, pid & 0xFF, 0x10 | (i * 2) % 16])
            stream += packet
    path = os.path.join(work, "counters.ts")
    with open(path, "wb") as out:
        out.write(stream)
    errors = 149  # every packet after the first skips a counter
    for args, shown in (([], 100), (["--max-events", "10"], 10), (["--max-events", "0"], errors),
                        (["--max-events", "149"], errors)):
        result = run(quendle, "--check", *args, path)
        lines = result.stdout.decode().splitlines()
        for pid in (0x44, 0x45):
            events = [l for l in lines if l.startswith("packet ") and f" PID {pid}: continuity" in l]
            more = [l for l in lines if l.startswith(f"PID {pid}: ")]
            check(f"max-events {args} PID {pid}", len(events) == shown, f"{len(events)} lines")
            expected = [] if shown == errors else \
                [f"PID {pid}: {errors - shown} more continuity events not shown "
                 f"(the first {shown} are; --max-events)"]
            check(f"max-events {args} PID {pid}", more == expected, str(more))
        document = json.loads(run(quendle, "--check", "--json", *args, path).stdout)
        for p in document["pids"]:
            check(f"max-events {args} JSON", p["continuity_errors"] == errors and
                  len(p["events"]) == shown and p["events_dropped"] == errors - shown, str(p)[:200])
        check(f"max-events {args}", result.returncode == 1, f"exit {result.returncode}")


def main(quendle, data):
    sources = ["cbr-pcr20.ts", "cbr-pcr60.ts", "cbr-pcr120.ts", "small.ts", "vbr-pcr20.ts"]
    checked = set()
    clean_sources = 0
    constant_sources = 0
    with tempfile.TemporaryDirectory() as work:
        for source in sources:
            with open(os.path.join(data, "ts", source), "rb") as f:
                packets = ts_derive.split(f.read())
            base = run(quendle, "--check", "--json", os.path.join(data, "ts", source))
            base_document = json.loads(base.stdout)
            base_report = base_document["pids"]
            compare(source, base_report, reference(packets))
            expected_errors = errors_of(base_document) != 0
            check(source, base.returncode == (1 if expected_errors else 0), f"exit {base.returncode}")
            expected_clean = not expected_errors
            clean_sources += expected_clean
            constant = base_report[0]["constant_bitrate"] is True
            constant_sources += constant
            check(source, constant == source.startswith("cbr-pcr") or source == "cbr-pcr120.ts",
                  f"constant bitrate {base_report[0]['constant_bitrate']}")
            for name, data_bytes in ts_derive.variants(packets).items():
                path = os.path.join(work, f"{source}.{name}")
                with open(path, "wb") as out:
                    out.write(data_bytes)
                label = f"{source} {name}"
                result = run(quendle, "--check", "--json", path)
                document = json.loads(result.stdout)
                report = document["pids"]
                size = int(name[-3:]) if name.startswith("framed") else 188
                check(label, document["packet_size"] == size, f"packet size {document['packet_size']}")
                unframed = ts_derive.split(data_bytes) if size == 188 else packets
                compare(label, report, reference(unframed))
                if name == "no-pcr":
                    check(label, report == [] and result.returncode == 0, "a stream without PCRs")
                elif name in EXPECTED and (expected_clean or not EXPECTED[name][0]) and \
                        (constant or not EXPECTED[name][1]):
                    r = next((p for p in report if p["pid"] == base_report[0]["pid"]), None)
                    check(label, r is not None and EXPECTED[name][2](r, base_report[0]),
                          json.dumps(report)[:300])
                checked.add(name)

        check("table of derived streams", checked == set(EXPECTED) | {"no-pcr"} and clean_sources == 4
              and constant_sources == 2, f"{sorted(checked)}, {clean_sources} clean sources, "
              f"{constant_sources} at a constant bitrate")

        damage_table(quendle, data, work)
        loss_table(quendle, data, work)
        not_streams(quendle, data, work)
        many_pids(quendle, work)

        # The older 40 ms limit turns the 60 ms stream's intervals into repetition errors.
        path = os.path.join(data, "ts", "cbr-pcr60.ts")
        with open(path, "rb") as f:
            packets = ts_derive.split(f.read())
        strict = run(quendle, "--check", "--json", "--max-interval", "40", path)
        compare("max-interval 40", json.loads(strict.stdout)["pids"], reference(packets, 40))
        check("max-interval 40", strict.returncode == 1, f"exit {strict.returncode}")

        # The table and the event lines; --quiet leaves the events out.
        # The event lines as they are found, then the table; --quiet leaves the events out.
        table = run(quendle, "--check", os.path.join(data, "ts", "cbr-pcr120.ts"))
        lines = table.stdout.decode().splitlines()
        check("table", len(lines) == 50 + 4 and lines[0].startswith("packet 32 PID 256: repetition"),
              str(lines[:2]))
        check("table", lines[50].split()[:2] == ["PID", "PCRs"], lines[50])
        check("table", lines[51].split()[:2] == ["256", "26"], lines[51])
        check("table", lines[52].startswith("stream: 811 packets of 188 bytes"), lines[52])
        check("table", "constant" in lines[53], lines[53])
        max_events_lines(quendle, work)
        quiet = run(quendle, "--check", "--quiet", os.path.join(data, "ts", "cbr-pcr120.ts"))
        check("--quiet", quiet.stdout.decode().splitlines() == lines[50:], quiet.stdout.decode())
        vbr = run(quendle, "--check", os.path.join(data, "ts", "small.ts")).stdout.decode().splitlines()
        check("table at a variable bitrate", vbr[1].split()[-2:] == ["vbr", "vbr"] and
              "accuracy needs a constant bitrate or arrival times" in vbr[-1], str(vbr))

        # The listing takes only fields that can hold a PCR: a packet whose adaptation field
        # is empty, with a 0x10 of payload in byte 5, is no PCR, though CPacket says it is.
        empty_field = bytes([0x47, 0x01, 0x00, 0x30, 0x00, 0x10]) + bytes(182)
        mixed = packets[:10] + [empty_field] + packets[10:20]
        listing = run(quendle, "-", stdin=b"".join(mixed))
        rows = [r.split("\t") for r in listing.stdout.decode().splitlines()]
        expected_rows = [i for i, p in enumerate(mixed) if ts_derive.carries_pcr(p)]
        check("listing", [int(r[0]) for r in rows] == expected_rows and 10 not in expected_rows,
              str(rows))
        check("listing", all(float(r[2]) == ts_derive.pcr_of(mixed[int(r[0])]) / 27000 and r[1] == "256"
                             for r in rows), str(rows))

        # Standard input, a truncated last packet, random bytes.
        with open(os.path.join(data, "ts", "cbr-pcr20.ts"), "rb") as f:
            stream = f.read()
        piped = run(quendle, "--check", "--json", "-", stdin=stream)
        check("standard input", json.loads(piped.stdout)["pids"] ==
              json.loads(run(quendle, "--check", "--json", os.path.join(data, "ts", "cbr-pcr20.ts")).stdout)["pids"])
        check("standard input", json.loads(piped.stdout)["file"] == "-")
        cut = run(quendle, "--check", "--json", "-", stdin=stream[:-100])
        check("truncated", cut.returncode == 0 and json.loads(cut.stdout)["packets"] == len(stream) // 188 - 1)
        check("truncated", b"ignored 88 trailing bytes" in cut.stderr, cut.stderr.decode())

        # Wrong calls and unreadable files exit 2; options need --check.
        for args in (["--check"], ["--quiet", path], ["--check", "--max-interval", "0", path],
                     ["--check", "--max-interval", "x", path], ["--check", "--bogus", path],
                     ["--check", "-", "-"], ["--check", "--header", path], ["--format=xml", path]):
            result = run(quendle, *args)
            check(f"wrong call {args}", result.returncode == 2 and result.stdout == b"",
                  f"exit {result.returncode}")
        missing = run(quendle, "--check", os.path.join(work, "missing.ts"))
        check("missing file", missing.returncode == 2 and b"cannot read" in missing.stderr,
              missing.stderr.decode())
        # In JSON an unreadable stream is a document with its error; several streams a list.
        missing = run(quendle, "--check", "--json", os.path.join(work, "missing.ts"))
        document = json.loads(missing.stdout)
        check("missing file in JSON", missing.returncode == 2 and "No such file" in document["error"],
              str(document))
        both = run(quendle, "--check", "--json", path, os.path.join(work, "missing.ts"), path)
        documents = json.loads(both.stdout)
        check("several files", both.returncode == 2 and len(documents) == 3 and
              documents[0] == documents[2] and "error" in documents[1] and
              documents[0]["pids"] == json.loads(run(quendle, "--check", "--json", path).stdout)["pids"],
              both.stdout.decode()[:300])
        listed = run(quendle, "--format=json", path, path)
        lists = json.loads(listed.stdout)
        rows = [r.split("\t") for r in run(quendle, path).stdout.decode().splitlines()]
        check("several files listed", listed.returncode == 0 and len(lists) == 2 and
              [[str(p["packet"]), str(p["pid"]), repr(p["pcr_ms"])] for p in lists[1]["pcrs"]] ==
              [[a, b, repr(float(c))] for a, b, c in rows], listed.stdout.decode()[:300])
        csv_rows = run(quendle, "--format", "csv", "--header", path).stdout.decode().splitlines()
        check("csv", csv_rows[0] == "packet,pid,pcr_ms" and
              [r.split(",") for r in csv_rows[1:]] == rows, str(csv_rows[:3]))
        if os.access("/dev/full", os.W_OK):
            with open("/dev/full", "wb") as full:
                written = subprocess.run([quendle, "pcr", "--check", path], stdout=full,
                                         stderr=subprocess.PIPE)
            # A report that cannot be written is trouble, not a finding.
            check("full standard output", written.returncode == 2 and b"cannot write" in written.stderr,
                  f"exit {written.returncode}")

    for failure in failures:
        print("FAILED:", failure)
    print(f"{len(failures)} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1], sys.argv[2]))
