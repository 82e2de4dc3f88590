#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""The .NET classes against the command line: every finding of the suite's scripts under
every profile equal to `quendle check --format=json`, every PID report and event of the
suite's streams equal to `quendle pcr --check --json`.

    compare_with_cli.py QUENDLE MONO TESTS_EXE DATA_FOLDER
"""
import glob
import json
import os
import shutil
import subprocess
import sys
import tempfile

failures = []


def check(name, condition, detail=""):
    if not condition:
        failures.append(f"{name}: {detail}")


def dump(mono, exe, *args):
    result = subprocess.run([mono, exe, *args], capture_output=True)
    return [json.loads(line) for line in result.stdout.decode("utf-8").splitlines() if line.startswith("{")]


def main(quendle, mono, exe, data):
    scripts = sorted(glob.glob(os.path.join(data, "*.txt")))
    check("scripts", len(scripts) >= 2, str(scripts))
    for script in scripts:
        for profile in ("netflix", "netflix-ja", "none"):
            cli = json.loads(subprocess.run([quendle, "check", "--format=json", f"--profile={profile}", script],
                                            capture_output=True).stdout)["files"][0]
            net = dump(mono, exe, "--dump-check", script, profile)
            name = f"{os.path.basename(script)} {profile}"
            check(name, net and net[-1] == {"cues": cli["cues"]}, f"{net[-1:]} against {cli['cues']}")
            check(name, net[:-1] == cli["findings"], f"{net[:3]} against {cli['findings'][:3]}")
    streams = sorted(glob.glob(os.path.join(data, "ts", "*.ts")))
    check("streams", len(streams) >= 4, str(streams))
    for stream in streams:
        cli = json.loads(subprocess.run([quendle, "pcr", "--check", "--json", "--max-events=0", stream],
                                        capture_output=True).stdout)
        net = dump(mono, exe, "--dump-pcr", stream)
        reports = [r for r in net if "pid" in r]
        events = sorted((e["event"]["pid"], e["event"]["packet"], e["event"]["kind"], e["event"]["value"])
                        for e in net if "event" in e)
        name = os.path.basename(stream)
        # The figures the C report of 1.0 carries: the steps of whole packets came later.
        expected = [{k: v for k, v in p.items() if k not in ("events", "events_dropped", "packet_steps")}
                    for p in cli["pids"] if p["pcrs"]]
        check(name, reports == expected, f"{reports} against {expected}")
        expected_events = sorted([(0xFFFF, e["packet"], e["kind"], e["value"]) for e in cli["events"]] +
                                 [(p["pid"], e["packet"], e["kind"], e["value"])
                                  for p in cli["pids"] for e in p["events"]])
        check(name + " events", events == expected_events, f"{events[:4]} against {expected_events[:4]}")
    # The whole stream check: indicators, programs, verdict and document as `quendle ts
    # --check --json` gives them; also of two made streams with a program each whose PCRs
    # run at twice the stream clock's rate (its own clock) and at half of it, one of them
    # with a gap of a PID longer than the limit on that program's clock only.
    sys.path.insert(0, os.path.join(data, "..", "tools"))
    import ts_build
    made = tempfile.mkdtemp()
    two = [(1, 0x1000, 0x100, [(0x100, 0x1B, None), (0x101, 0x0F, "eng")]),
           (7, 0x1010, 0x200, [(0x200, 0x02, None), (0x201, 0x03, "fra")])]
    for name, rate, gaps in (("fast", 2, {0x201: [(500, 3100)]}), ("slow", 0.5, {})):
        path = os.path.join(made, f"two-clocks-{name}.ts")
        with open(path, "wb") as f:
            f.write(ts_build.build(duration_ms=6000, programs=two, pcr_rates={0x200: rate},
                                   pid_gaps=gaps))
        streams.append(path)
    for stream in streams:
        done = subprocess.run([quendle, "ts", "--check", "--json", stream], capture_output=True)
        cli = json.loads(done.stdout)
        del cli["file"]
        net = dump(mono, exe, "--dump-stream", stream)
        name = os.path.basename(stream) + " stream check"
        indicators = [line["indicator"] for line in net if "indicator" in line]
        expected = [{"number": i["number"], "name": i["name"], "priority": i["priority"],
                     "errors": i["errors"], "counts": i["counts"],
                     "first_packet": i["first"]["packet"] if i["first"] else None,
                     "last_packet": i["last"]["packet"] if i["last"] else None}
                    for i in cli["indicators"]]
        check(name, indicators == expected, f"{indicators[:2]} against {expected[:2]}")
        programs = [line["program"] for line in net if "program" in line]
        expected = [{k: p[k] for k in ("number", "pmt_pid", "pcr_pid", "pmt_version", "clock", "streams")}
                    for p in cli["programs"]]
        check(name + " programs", programs == expected, f"{programs} against {expected}")
        check(name + " verdict", [line["failed"] for line in net if "failed" in line] == [cli["failed"]],
              str(net[-2:]))
        check(name + " verdict and exit status", cli["failed"] == (done.returncode == 1), str(done.returncode))
        check(name + " document", [line["document"] for line in net if "document" in line] == [cli],
              "the documents differ")
        if "two-clocks" in stream:
            clocks = [p["clock"] for p in programs]
            check(name + " clocks", clocks == [{"kind": "pcr", "pid": 0x100}, {"kind": "pcr", "pid": 0x200}],
                  str(clocks))
            pid_errors = {i["number"]: i["errors"] for i in cli["indicators"]}["1.6"]
            check(name + " PID_error", pid_errors == (1 if "fast" in stream else 0), str(pid_errors))
    shutil.rmtree(made)
    for failure in failures:
        print("FAILED:", failure)
    print(f"{len(failures)} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(*sys.argv[1:5]))
