#!/usr/bin/env python3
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
import ts_derive  # noqa: E402

RANGE = ts_derive.PCR_RANGE
TICKS_PER_MS = 27000


def reference(packets, max_interval_ms=100):
    """Per PID: the figures and events of the clock check, from first principles."""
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
        segment.append((number * 188 + 10, unwrapped, number))
        s["pcrs"].append((number, value))

    report = []
    for pid in sorted(pids):
        s = pids[pid]
        accuracies, longest, slope_of_longest = [], 0, None
        for segment in s["segments"]:
            n = len(segment)
            if n < 2:
                continue
            mx = Fraction(sum(x for x, _, _ in segment), n)
            my = Fraction(sum(y for _, y, _ in segment), n)
            sxx = sum((x - mx) ** 2 for x, _, _ in segment)
            sxy = sum((x - mx) * (y - my) for x, y, _ in segment)
            slope = sxy / sxx
            if n > longest:
                longest, slope_of_longest = n, slope
            if n >= 3:
                for x, y, number in segment:
                    ns = ((y - my) - slope * (x - mx)) * 1000 / 27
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
            "bitrate_bps": float(8 * 27_000_000 / slope_of_longest)
            if slope_of_longest and slope_of_longest > 0 else None,
            "accuracy_ns": {
                "max_abs": float(max(abs(a) for a in accuracies)) if accuracies else None,
                "errors": sum(1 for a in accuracies if abs(a) > 500),
            },
            "events": sorted(s["events"], key=lambda e: e[0]),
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
                    "declared_discontinuities"):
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
# stream's name, whether the row holds only for a clean source (no error of any kind), and
# a test of the derived stream's single PID (r) against the source's (s).
def has_event(r, kind, above):
    return any(e["kind"] == kind and e["value"] > above for e in r["events"])


EXPECTED = {
    "moved-plus-100ns": (True, lambda r, s: r["accuracy_ns"]["errors"] == 0
                         and r["accuracy_ns"]["max_abs"] > 100),
    "moved-minus-100ns": (True, lambda r, s: r["accuracy_ns"]["errors"] == 0
                          and r["accuracy_ns"]["max_abs"] > 100),
    "moved-plus-2us": (True, lambda r, s: r["accuracy_ns"]["errors"] == 1
                       and r["events"][0]["kind"] == "accuracy" and r["events"][0]["value"] > 1900),
    "moved-minus-2us": (True, lambda r, s: r["accuracy_ns"]["errors"] == 1
                        and r["events"][0]["value"] < -1900),
    "joined": (False, lambda r, s: r["discontinuity_errors"] == s["discontinuity_errors"] * 2 + 1
               and r["declared_discontinuities"] == 0 and r["pcrs"] == 2 * s["pcrs"]),
    "joined-declared": (False, lambda r, s: r["declared_discontinuities"] == 1
                        and r["discontinuity_errors"] == s["discontinuity_errors"] * 2),
    "wrapped": (False, lambda r, s: {k: v for k, v in r.items() if k != "accuracy_ns"}
                == {k: v for k, v in s.items() if k != "accuracy_ns"}),
    "gap": (False, lambda r, s: has_event(r, "repetition", 200) and has_event(r, "discontinuity", 200)),
    "framed-192": (False, lambda r, s: r == s),
    "framed-204": (False, lambda r, s: r == s),
    "one-pcr": (False, lambda r, s: r["pcrs"] == 1 and r["interval_ms"]["mean"] is None
                and r["bitrate_bps"] is None and r["accuracy_ns"]["max_abs"] is None),
    "two-pcrs": (True, lambda r, s: r["pcrs"] == 2 and r["bitrate_bps"] is not None
                 and r["accuracy_ns"]["max_abs"] is None),
}


def main(quendle, data):
    sources = ["cbr-pcr20.ts", "cbr-pcr60.ts", "cbr-pcr120.ts", "small.ts"]
    checked = set()
    clean_sources = 0
    with tempfile.TemporaryDirectory() as work:
        for source in sources:
            with open(os.path.join(data, "ts", source), "rb") as f:
                packets = ts_derive.split(f.read())
            base = run(quendle, "--check", "--json", os.path.join(data, "ts", source))
            base_report = json.loads(base.stdout)["pids"]
            compare(source, base_report, reference(packets))
            expected_errors = any(p["repetition_errors"] + p["discontinuity_errors"] +
                                  p["accuracy_ns"]["errors"] for p in base_report)
            check(source, base.returncode == (1 if expected_errors else 0), f"exit {base.returncode}")
            expected_clean = not expected_errors
            clean_sources += expected_clean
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
                elif name in EXPECTED and (expected_clean or not EXPECTED[name][0]):
                    check(label, len(report) == 1 and EXPECTED[name][1](report[0], base_report[0]),
                          json.dumps(report)[:300])
                checked.add(name)

        check("table of derived streams", checked == set(EXPECTED) | {"no-pcr"} and clean_sources == 2,
              f"{sorted(checked)}, {clean_sources} clean sources")

        # The older 40 ms limit turns the 60 ms stream's intervals into repetition errors.
        path = os.path.join(data, "ts", "cbr-pcr60.ts")
        with open(path, "rb") as f:
            packets = ts_derive.split(f.read())
        strict = run(quendle, "--check", "--json", "--max-interval", "40", path)
        compare("max-interval 40", json.loads(strict.stdout)["pids"], reference(packets, 40))
        check("max-interval 40", strict.returncode == 1, f"exit {strict.returncode}")

        # The table and the event lines; --quiet leaves the events out.
        table = run(quendle, "--check", os.path.join(data, "ts", "cbr-pcr120.ts"))
        lines = table.stdout.decode().splitlines()
        check("table", lines[0].split()[:2] == ["PID", "PCRs"], lines[0])
        check("table", lines[1].split()[:2] == ["256", "26"], lines[1])
        check("table", "constant bitrate" in lines[2], lines[2])
        check("table", len(lines) == 3 + 50 and lines[3].startswith("packet 32 PID 256: repetition"),
              str(lines[3:5]))
        quiet = run(quendle, "--check", "--quiet", os.path.join(data, "ts", "cbr-pcr120.ts"))
        check("--quiet", len(quiet.stdout.decode().splitlines()) == 3, quiet.stdout.decode())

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
        noise = run(quendle, "--check", "--json", "-", stdin=random.Random(7).randbytes(1 << 20))
        check("random bytes", noise.returncode in (0, 1) and "pids" in json.loads(noise.stdout),
              f"exit {noise.returncode}")

        # Wrong calls and unreadable files exit 2; options need --check.
        for args in (["--check"], ["--json", path], ["--check", "--max-interval", "0", path],
                     ["--check", "--max-interval", "x", path], ["--check", "--bogus", path],
                     ["--check", path, path]):
            result = run(quendle, *args)
            check(f"wrong call {args}", result.returncode == 2 and result.stdout == b"",
                  f"exit {result.returncode}")
        missing = run(quendle, "--check", os.path.join(work, "missing.ts"))
        check("missing file", missing.returncode == 2 and b"cannot read" in missing.stderr,
              missing.stderr.decode())
        if os.access("/dev/full", os.W_OK):
            with open("/dev/full", "wb") as full:
                written = subprocess.run([quendle, "pcr", "--check", path], stdout=full,
                                         stderr=subprocess.PIPE)
            check("full standard output", written.returncode == 1 and b"cannot write" in written.stderr)

    for failure in failures:
        print("FAILED:", failure)
    print(f"{len(failures)} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1], sys.argv[2]))
