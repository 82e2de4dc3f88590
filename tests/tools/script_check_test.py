#!/usr/bin/env python3
"""`quendle check` as its users meet it: the GNU lines, the JSON and SARIF documents parsed
back, the summary, the exit codes, standard input, a script that cannot be read.

    script_check_test.py QUENDLE DATA_FOLDER SAMPLE
"""
import json
import os
import re
import subprocess
import sys
import tempfile

failures = []
BOM = b"\xef\xbb\xbf"


def check(name, condition, detail=""):
    if not condition:
        failures.append(f"{name}: {detail}")


def run(quendle, *args, stdin=None):
    return subprocess.run([quendle, "check", *args], input=stdin, capture_output=True)


def main(quendle, data, sample):
    with tempfile.TemporaryDirectory() as work:
        def script(name, text):
            path = os.path.join(work, name)
            with open(path, "wb") as f:
                f.write(BOM + text)
            return path

        broken = script("broken.txt", b"note\n[TIME 0]\n[TIME 100]a\n[TIME 2000 ms]b\n[TIME 9000]tail\n")
        clean = script("clean.txt", b"[TIME 1000]Hello\n[WAIT 2sec]\n[TIME 5000]\n")
        warned = script("warned.txt", b"[TIME 1000]" + b"x" * 50 + b"\n[WAIT 3sec]\n[TIME 5000]\n")

        # GNU lines: FILE:LINE:COLUMN: LEVEL: MESSAGE [RULE], one a finding, on standard output.
        result = run(quendle, broken)
        lines = result.stdout.decode().splitlines()
        pattern = re.compile(r"^(.+):(\d+):(\d+): (error|warning): (.+) \[([a-z0-9-]+)\]$")
        parsed = [pattern.match(line) for line in lines]
        check("gnu", lines and all(parsed), "\n".join(lines))
        found = {(m.group(6), int(m.group(2)), int(m.group(3))) for m in parsed if m}
        for expected in [("before-first-time", 1, 1), ("empty-text", 2, 1),
                         ("marker-trailing", 4, 11), ("last-cue-dropped", 5, 1)]:
            check("gnu", expected in found, f"{expected} not in {sorted(found)}")
        check("gnu", all(m.group(1) == broken for m in parsed if m))
        check("exit with errors", result.returncode == 1, f"exit {result.returncode}")
        summary = result.stderr.decode().strip()
        errors = sum(1 for m in parsed if m and m.group(4) == "error")
        warnings = sum(1 for m in parsed if m and m.group(4) == "warning")
        check("summary", summary == f"{errors} errors, {warnings} warnings in 1 file", summary)

        # JSON, with a JSON parser.
        result = run(quendle, "--format", "json", broken, clean)
        document = json.loads(result.stdout)
        check("json", [f["file"] for f in document["files"]] == [broken, clean])
        first = document["files"][0]
        check("json", first["cues"] == 3, str(first["cues"]))
        check("json", {(f["rule"], f["line"], f["column"]) for f in first["findings"]} == found,
              str(first["findings"]))
        for f in first["findings"]:
            check("json fields", set(f) == {"line", "column", "level", "rule", "cue", "message"}, str(f))
            check("json fields", f["level"] in ("error", "warning") and f["line"] >= 1 and f["column"] >= 1)
        check("json", next(f for f in first["findings"] if f["rule"] == "empty-text")["cue"] == 1)
        check("json", next(f for f in first["findings"] if f["rule"] == "before-first-time")["cue"] is None)
        check("json", document["files"][1]["findings"] == [] and document["files"][1]["cues"] == 1)

        # SARIF 2.1.0: the fields code-scanning services require.
        result = run(quendle, "--format", "sarif", broken)
        sarif = json.loads(result.stdout)
        check("sarif", sarif["version"] == "2.1.0" and len(sarif["runs"]) == 1)
        run0 = sarif["runs"][0]
        driver = run0["tool"]["driver"]
        check("sarif", driver["name"] == "quendle")
        rule_ids = [r["id"] for r in driver["rules"]]
        check("sarif", len(rule_ids) == len(set(rule_ids)) == 21, str(rule_ids))
        for r in run0["results"]:
            check("sarif", r["ruleId"] in rule_ids and r["level"] in ("error", "warning") and
                  r["message"]["text"], str(r))
            region = r["locations"][0]["physicalLocation"]["region"]
            check("sarif", region["startLine"] >= 1 and region["startColumn"] >= 1, str(region))
            check("sarif", r["locations"][0]["physicalLocation"]["artifactLocation"]["uri"] == broken)
        check("sarif", len(run0["results"]) == len(found))

        # Exit codes: clean 0; warnings 0, or 1 with --strict; a wrong call and an
        # unreadable script 2.
        check("clean", run(quendle, clean).returncode == 0)
        check("clean is quiet", run(quendle, clean).stdout == b"")
        check("warnings pass", run(quendle, warned).returncode == 0)
        check("--strict", run(quendle, "--strict", warned).returncode == 1)
        check("a limit turned off", run(quendle, "--max-line-width", "0", "--strict", warned).returncode == 0)
        check("a limit raised", run(quendle, "--max-line-width", "50", "--strict", warned).returncode == 0)
        check("profile none", run(quendle, "--profile", "none", "--strict", warned).returncode == 0)
        for args in ([], ["--profile", "broadcast", clean], ["--format", "xml", clean],
                     ["--max-cps", "x", clean], ["--fps", "0", clean], ["--bogus", clean]):
            result = run(quendle, *args)
            check(f"wrong call {args}", result.returncode == 2 and result.stdout == b"", f"exit {result.returncode}")
        missing = run(quendle, os.path.join(work, "missing.txt"), clean)
        check("unreadable", missing.returncode == 2, f"exit {missing.returncode}")
        check("unreadable", b"cannot read" in missing.stderr and b"No such file" in missing.stderr,
              missing.stderr.decode())

        # --fps sets the smallest gap to two frames.
        gap = script("gap.txt", b"[TIME 0]a\n[WAIT 1sec]\n[TIME 1070]b\n[WAIT 1sec]\n[TIME 5000]\n")
        check("--fps 24", b"gap-too-small" in run(quendle, gap).stdout)
        check("--fps 30", b"gap-too-small" not in run(quendle, "--fps", "30", gap).stdout)

        # Standard input, and the bundled sample, which converts as intended.
        with open(broken, "rb") as f:
            piped = run(quendle, "--format", "json", "-", stdin=f.read())
        document = json.loads(piped.stdout)
        check("stdin", document["files"][0]["file"] == "-" and
              {(x["rule"], x["line"], x["column"]) for x in document["files"][0]["findings"]} == found)
        result = run(quendle, "--profile", "none", sample)
        check("sample", result.returncode == 0 and result.stdout == b"", result.stdout.decode())

        # --help lists every rule with its default.
        help_text = subprocess.run([quendle, "--help"], capture_output=True).stdout.decode()
        for rule in rule_ids:
            check("--help", re.search(rf"^  {re.escape(rule)} ", help_text, re.M) is not None, rule)
        check("--help", re.search(r"^  line-too-long +warning; 42:", help_text, re.M) is not None)

    for failure in failures:
        print("FAILED:", failure)
    print(f"{len(failures)} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(*sys.argv[1:4]))
