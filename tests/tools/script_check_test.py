#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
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


def gnu_findings(result):
    pattern = re.compile(r"^(.+):(\d+):(\d+): (error|warning): (.+) \[([a-z0-9-]+)\]$")
    return [pattern.match(line) for line in result.stdout.decode().splitlines()]


# RFC 3986 URI reference: the characters it allows, every % followed by two hex digits.
URI_REFERENCE = re.compile(r"^([A-Za-z][A-Za-z0-9+.-]*:)?([A-Za-z0-9\-._~!$&'()*+,;=:@/]|%[0-9A-Fa-f]{2})*$")


def more_checks(quendle, work, script, broken, clean):
    # A script that converts to nothing is an error.
    empty = script("nothing.txt", b"just some text\nand more\n")
    result = run(quendle, "--format=json", empty)
    rules = [f["rule"] for f in json.loads(result.stdout)["files"][0]["findings"]]
    check("no-cue", "no-cue" in rules and result.returncode == 1, f"{rules}, exit {result.returncode}")

    # --disable (-e) leaves rules out, and the exit status follows what is left.
    result = run(quendle, "--disable=no-cue,before-first-time", empty)
    check("--disable", result.stdout == b"" and result.returncode == 0,
          f"{result.stdout!r}, exit {result.returncode}")
    result = run(quendle, "-e", "empty-text", broken)
    check("-e", b"[empty-text]" not in result.stdout and b"[last-cue-dropped]" in result.stdout)
    check("--disable unknown", run(quendle, "--disable=frob", clean).returncode == 2)

    # Display columns: a tab advances to the next multiple of 8, a wide character takes 2;
    # JSON also gives the code point column, SARIF code points.
    tabbed = script("tabbed.txt", b"[TIME 0]a\n[WAIT 1sec]\n[TIME 2000 ms]\xe5\xad\x97\xe5\xad\x97\n"
                    b"[WAIT 2 frobs]\n[TIME 9000]\n")
    gnu = {(m.group(6), int(m.group(2))): int(m.group(3)) for m in gnu_findings(run(quendle, tabbed)) if m}
    check("display columns", gnu.get(("marker-trailing", 3)) == 11, str(gnu))
    tab = script("tab.txt", b"[TIME 0]a\n[WAIT \t1 frobs]\n[TIME 9000]\n")
    gnu = {(m.group(6), int(m.group(2))): int(m.group(3)) for m in gnu_findings(run(quendle, tab)) if m}
    # "[WAIT " is 6 columns, the tab runs to the 8th, "1" is the 9th: the number ends at 10.
    check("tab stops", gnu.get(("marker-trailing", 2)) == 10, str(gnu))
    document = json.loads(run(quendle, "--format=json", tab).stdout)
    f = next(f for f in document["files"][0]["findings"] if f["rule"] == "marker-trailing")
    check("tab stops in JSON", (f["column"], f["code_point_column"]) == (10, 9), str(f))
    # Line and column numbers of many widths: the number of "[WAIT " + k spaces + "1" ends
    # at column k + 8, on the line after `blank` empty ones and the first.
    for blank, spaces in ((0, 0), (8, 2), (98, 93), (998, 995), (123455, 4)):
        far = script(f"far-{blank}.txt", b"[TIME 0]a\n" + b"\n" * blank + b"[WAIT " +
                     b" " * spaces + b"1 frobs]\n[TIME 9000]\n")
        gnu = {m.group(6): (int(m.group(2)), int(m.group(3))) for m in gnu_findings(run(quendle, far)) if m}
        check("line and column numbers", gnu.get("marker-trailing") == (blank + 2, spaces + 8), str(gnu))
    # A wide character before the start of a UTF-8 character cut short.
    cut = script("cut.txt", b"[TIME 0]\xe5\xad\x97\t\xe5\xad\n[TIME 2000]\n[TIME 4000]\n")
    document = json.loads(run(quendle, "--format=json", cut).stdout)
    f = next(f for f in document["files"][0]["findings"] if f["rule"] == "invalid-utf8")
    # "[TIME 0]" 8 columns, the wide character 2, the tab to 16: the cut one starts at 17.
    check("wide characters", (f["column"], f["code_point_column"]) == (17, 11), str(f))

    # Option forms of getopt_long: --opt=value, --opt value, options after operands, "--".
    dash = script("-x.txt", b"[TIME 0]a\n[WAIT 1sec]\n[TIME 5000]\n")
    for args in (["--format=json", "--max-cps=17", clean], ["--format", "json", clean, "--max-cps", "17"],
                 ["--form=json", clean], ["-fjson", clean], ["-f", "json", "--", clean]):
        result = run(quendle, *args)
        check(f"option forms {args}", result.returncode == 0 and json.loads(result.stdout)["files"],
              f"exit {result.returncode} {result.stderr!r}")
    result = subprocess.run([quendle, "check", "--", "-x.txt"], cwd=work, capture_output=True)
    check("--", result.returncode == 0, result.stderr.decode())
    for args, message in ((["--bogus", clean], "unrecognized option '--bogus'"),
                          (["--format"], "option '--format' requires an argument"),
                          (["--strict=yes", clean], "option '--strict' doesn't allow an argument"),
                          (["-", "-"], "standard input ('-') can be checked only once"),
                          ([], "check needs at least one SCRIPT")):
        result = run(quendle, *args, stdin=b"")
        lines = result.stderr.decode().splitlines()
        check(f"wrong call {args}", result.returncode == 2 and lines[:2] ==
              [f"quendle: {message}", "Try 'quendle check --help'."], str(lines))

    # Standard input as it is: a pipe, a file part of the way read, a socket.
    with open(broken, "rb") as f:
        whole = json.loads(run(quendle, "--format=json", broken).stdout)["files"][0]["findings"]
    with open(clean, "rb", buffering=0) as f:
        f.read(len(b"\xef\xbb\xbf[TIME 1000]Hello\n"))
        result = subprocess.run([quendle, "check", "--format=json", "-"], stdin=f, capture_output=True)
    rules = [x["rule"] for x in json.loads(result.stdout)["files"][0]["findings"]]
    check("a file at an offset", "before-first-time" in rules, str(rules))
    import socket
    left, right = socket.socketpair()
    with open(broken, "rb") as f:
        left.sendall(f.read())
    left.close()
    result = subprocess.run([quendle, "check", "--format=json", "-"], stdin=right, capture_output=True)
    right.close()
    check("a socket", result.returncode == 1 and
          json.loads(result.stdout)["files"][0]["findings"] == whole, result.stderr.decode())

    # Odd file names: valid JSON, and SARIF URIs that are URI references which keep them.
    names = ["with space.txt", "hash#.txt", "per%cent.txt", "字幕.txt", b"bad\xff.txt"]
    paths = []
    for name in names:
        raw = os.fsencode(name) if isinstance(name, str) else name
        path = os.path.join(os.fsencode(work), raw)
        with open(path, "wb") as f:
            f.write(b"[TIME 0]\n[TIME 100 x]a\n")
        paths.append(path)
    for relative in (False, True):
        args = [os.path.basename(p) if relative else p for p in paths]
        result = subprocess.run([os.fsencode(quendle), b"check", b"--format=sarif", *args],
                                cwd=work, capture_output=True)
        sarif = json.loads(result.stdout)
        uris = {r["locations"][0]["physicalLocation"]["artifactLocation"]["uri"] for r in sarif["runs"][0]["results"]}
        check("sarif uris", len(uris) == len(paths), str(uris))
        for uri in uris:
            check("sarif uri-reference", URI_REFERENCE.match(uri) is not None, uri)
            check("sarif uri form", uri.startswith("file:///") != relative, uri)
        from urllib.parse import unquote_to_bytes
        decoded = {unquote_to_bytes(u[len("file://"):] if u.startswith("file://") else u) for u in uris}
        check("sarif uris keep the names", decoded == set(args), f"{decoded} {args}")
        result = subprocess.run([os.fsencode(quendle), b"check", b"--format=json", *args], cwd=work,
                                capture_output=True)
        document = json.loads(result.stdout.decode("utf-8"))
        check("json names", len(document["files"]) == len(paths) and
              document["files"][4]["file"].endswith("bad\ufffd.txt"), str(document["files"]))

    # A script that cannot be read: "error" in JSON, a notification in SARIF, exit 2.
    missing = os.path.join(work, "missing.txt")
    result = run(quendle, "--format=json", missing, clean)
    files = json.loads(result.stdout)["files"]
    check("json error", "No such file" in files[0]["error"] and "findings" not in files[0] and
          files[1]["cues"] == 1 and result.returncode == 2, str(files))
    result = run(quendle, "--format=sarif", missing)
    invocation = json.loads(result.stdout)["runs"][0]["invocations"][0]
    check("sarif notification", invocation["executionSuccessful"] is False and
          "No such file" in invocation["toolExecutionNotifications"][0]["message"]["text"], str(invocation))

    # A failed write of standard output is trouble, with its real reason.
    if os.access("/dev/full", os.W_OK):
        with open("/dev/full", "wb") as full:
            result = subprocess.run([quendle, "check", broken], stdout=full, stderr=subprocess.PIPE)
        check("/dev/full", result.returncode == 2 and b"No space left on device" in result.stderr,
              result.stderr.decode())


def typed_markers(quendle, script):
    """Markers as people mistype them, each line with the finding it must give, through
    JSON and SARIF: the rule, the level, the line and the milliseconds meant."""
    lines = [
        (b"[TIME 0]first", None),
        (b"[time 3000]", ("marker-case", "error", "[TIME 3000]")),
        (b"[Time 3000]", ("marker-case", "error", "[TIME 3000]")),
        (b"[TIME3000]", ("marker-case", "error", "[TIME 3000]")),
        (b"[ TIME 3000]", ("marker-case", "error", "[TIME 3000]")),
        (b"[wait 2sec]", ("marker-case", "error", "[WAIT 2sec]")),
        (b"[TIME 00:01:10,250]second", ("time-timecode", "error", "[TIME 70250]")),
        (b"[WAIT 2000ms]", ("wait-unit", "warning", "2000 seconds")),
        (b"[TIME 100000]third", None),
        (b"[WAIT 2.5s]", ("wait-unit", "warning", "2.5 seconds")),
        (b"[Time to go]", None),
        (b"[TIME 200000]", None),
    ]
    path = script("typed.txt", b"".join(line + b"\n" for line, _ in lines))
    typos = {"marker-case", "time-timecode", "wait-unit"}
    result = run(quendle, "--format=json", "--profile=none", path)
    findings = [f for f in json.loads(result.stdout)["files"][0]["findings"] if f["rule"] in typos]
    expected = [(number, found) for number, (_, found) in enumerate(lines, 1) if found]
    check("typed markers", len(findings) == len(expected), str(findings))
    for f, (number, (rule, level, part)) in zip(findings, expected):
        check("typed markers", (f["line"], f["rule"], f["level"]) == (number, rule, level), str(f))
        check("typed markers: message", part in f["message"], f["message"])
    check("typed markers: no marker-trailing where a typo is named",
          all(f["rule"] != "marker-trailing" for f in json.loads(result.stdout)["files"][0]["findings"]))
    check("typed markers: exit 1 for the errors", result.returncode == 1, f"exit {result.returncode}")
    sarif = json.loads(run(quendle, "--format=sarif", "--profile=none", path).stdout)
    results = [(r["ruleId"], r["level"], r["locations"][0]["physicalLocation"]["region"]["startLine"])
               for r in sarif["runs"][0]["results"] if r["ruleId"] in typos]
    check("typed markers in SARIF", results == [(rule, level, number)
                                                 for number, (rule, level, _) in expected], str(results))
    # Each rule can be left out on its own.
    result = run(quendle, "--profile=none", "--disable=marker-case,time-timecode", path)
    check("typed markers: --disable", b"[wait-unit]" in result.stdout and b"[marker-case]" not in
          result.stdout and b"[time-timecode]" not in result.stdout, result.stdout.decode())


def buffer_edges(quendle):
    """Findings whose bytes lie at the edge of the check's 1 MiB buffer, at every offset
    around it, are those of the same bytes anywhere else."""
    mib = 1 << 20

    def findings(data, rule):
        result = run(quendle, "--format=json", "--profile=none", "-", stdin=data)
        return [(f["line"], f["code_point_column"]) for f in json.loads(result.stdout)["files"][0]["findings"]
                if f["rule"] == rule]

    # A marker's number, then spaces to around the edge, then what closes the marker.
    for body, tail, trailing in ((b"[TIME 5", b"]a", True), (b"[TIME 5", b"x]a", True),
                                 (b"[WAIT 1", b"sec]", True), (b"[WAIT 1", b"", True)):
        for before in (b"", b"[TIME 0]a\n"):
            for k in range(-8, 9):
                if not tail and k != 0:
                    continue
                line = body + b" " * (mib + k - len(body) - len(before)) + tail
                data = before + line + b"\n[TIME 9000]\n[TIME 10000]\n"
                expected = [(before.count(b"\n") + 1, 8)] if trailing else []
                got = findings(data, "marker-trailing")
                check("buffer edge: marker", got == expected, f"{body + tail} at {k}: {got}")
        # A marker whose "sec]" is cut by the edge is whole.
        line = b"[WAIT 1" + b"sec]"
        for k in range(-5, 1):
            pad = b"[TIME 0]" + b"a" * (mib + k - 8 - 1) + b"\n"
            data = pad + line + b"\n[TIME 9000]\n[TIME 10000]\n"
            check("buffer edge: sec]", findings(data, "marker-trailing") == [], f"at {k}")
    # A line that ends inside a UTF-8 character which the edge cuts.
    for k in range(-6, 7):
        data = b"[TIME 0]" + b"a" * (mib + k - 8) + b"\xe5\xad\n[TIME 9000]\n[TIME 10000]\n"
        got = findings(data, "invalid-utf8")
        check("buffer edge: cut character", got == [(1, mib + k + 1)], f"at {k}: {got}")


def main(quendle, data, sample):
    quendle = os.path.abspath(quendle)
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
            check("json fields", set(f) == {"line", "column", "code_point_column", "level", "rule",
                                            "cue", "message"}, str(f))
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
        check("sarif", len(rule_ids) == len(set(rule_ids)) == 25, str(rule_ids))
        check("sarif", run0["columnKind"] == "unicodeCodePoints", str(run0.get("columnKind")))
        for r in driver["rules"]:
            check("sarif rules", r["fullDescription"]["text"] and r["help"]["text"], str(r))
        check("sarif", run0["invocations"][0]["executionSuccessful"] is True, str(run0["invocations"]))
        for r in run0["results"]:
            check("sarif", r["ruleId"] in rule_ids and r["level"] in ("error", "warning") and
                  r["message"]["text"], str(r))
            region = r["locations"][0]["physicalLocation"]["region"]
            check("sarif", region["startLine"] >= 1 and region["startColumn"] >= 1, str(region))
            check("sarif", r["locations"][0]["physicalLocation"]["artifactLocation"]["uri"] ==
                  "file://" + broken)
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

        # check --help lists every rule with its default and its option.
        help_text = subprocess.run([quendle, "check", "--help"], capture_output=True).stdout.decode()
        for rule in rule_ids:
            check("--help", re.search(rf"^  {re.escape(rule)} ", help_text, re.M) is not None, rule)
        check("--help", re.search(r"^  line-too-long +warning; 42, --max-line-width:", help_text, re.M)
              is not None)
        check("--help", re.search(r"^  too-short +warning; 833, --min-duration:", help_text, re.M)
              is not None)

        more_checks(quendle, work, script, broken, clean)
        typed_markers(quendle, script)
        buffer_edges(quendle)

    for failure in failures:
        print("FAILED:", failure)
    print(f"{len(failures)} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(*sys.argv[1:4]))
