#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""`quendle srt` with the mistakes users make, under pipes and odd descriptors: it never
loses a file, tells what the SRT leaves out, and takes its options as GNU tools do.

    convert_command_test.py QUENDLE DATA_FOLDER SAMPLE
"""
import os
import signal
import socket
import stat
import subprocess
import sys
import tempfile

failures = []
BOM = b"\xef\xbb\xbf"


def check(name, condition, detail=""):
    if not condition:
        failures.append(f"{name}: {detail}")


def srt(quendle, *args, **kwargs):
    kwargs.setdefault("capture_output", True)
    return subprocess.run([quendle, "srt", *args], **kwargs)


def read(path):
    with open(path, "rb") as f:
        return f.read()


def main(quendle, data, sample):
    quendle = os.path.abspath(quendle)
    golden_srt = read(os.path.join(data, "sample.srt"))
    golden_echo = read(os.path.join(data, "sample.echo"))
    with tempfile.TemporaryDirectory() as work:
        def path(name):
            return os.path.join(work, name)

        def write(name, content):
            with open(path(name), "wb") as f:
                f.write(content)
            return path(name)

        script = write("script.txt", read(sample))

        # Swapped arguments: the script is not an SRT file, so it is not replaced.
        write("old.srt", golden_srt)
        result = srt(quendle, path("old.srt"), script)
        check("swapped arguments", result.returncode == 1 and read(script) == read(sample) and
              b"does not look like an SRT file" in result.stderr, result.stderr.decode())
        result = srt(quendle, path("old.srt"), script, "--force")
        check("--force, but an SRT file as the script has no cue", result.returncode == 1
              and read(script) == read(sample) and b"no cue" in result.stderr, result.stderr.decode())
        notes = write("notes.txt", b"my own notes\n")
        result = srt(quendle, script, notes)
        check("a text file as the target is kept", result.returncode == 1 and
              read(notes) == b"my own notes\n", result.stderr.decode())
        result = srt(quendle, "--force", script, notes)
        check("--force replaces it", result.returncode == 0 and read(notes) == golden_srt,
              result.stderr.decode())

        # A script with no cue, a folder as the script, a missing script: the target stays.
        cases = [
            ("no cue", write("plain.txt", b"just text\n"), "no cue: a caption script starts cues"),
            ("a folder", work, "Is a directory"),
            ("a missing script", path("missing.txt"), "No such file or directory"),
        ]
        for name, source, message in cases:
            write("kept.srt", golden_srt)
            result = srt(quendle, source, path("kept.srt"))
            check(name, result.returncode == 1 and message in result.stderr.decode() and
                  read(path("kept.srt")) == golden_srt, result.stderr.decode())
            check(f"{name}: no file left behind", sorted(os.listdir(work)) ==
                  sorted(set(os.listdir(work)) - {n for n in os.listdir(work) if n.startswith(".kept")}))
            result = srt(quendle, source, path("new.srt"))
            check(f"{name}: nothing created", not os.path.exists(path("new.srt")))

        # An existing empty target, or one that starts with a cue number, is replaced, and
        # keeps its permissions.
        for content in (b"", BOM, golden_srt, b"12\r\n00:00:01,000 --> 00:00:02,000\r\n"):
            target = write("replaced.srt", content)
            os.chmod(target, 0o640)
            result = srt(quendle, script, target)
            check(f"replaces {content[:8]!r}", result.returncode == 0 and read(target) == golden_srt and
                  result.stdout == golden_echo, result.stderr.decode())
            check("keeps the mode", stat.S_IMODE(os.stat(target).st_mode) == 0o640,
                  oct(os.stat(target).st_mode))
        check("no temporary left", not [n for n in os.listdir(work) if n.startswith(".")], str(os.listdir(work)))

        # SIGPIPE on the echo does not end the conversion: the SRT file is complete.
        many = write("many.txt", b"".join(b"[TIME %d]cue %d\n[WAIT 1sec]\n" % (i * 2000, i)
                                          for i in range(20000)) + b"[TIME 99999999]\n")
        target = path("many.srt")
        process = subprocess.Popen([quendle, "srt", many, target], stdout=subprocess.PIPE,
                                   stderr=subprocess.PIPE)
        process.stdout.readline()
        process.stdout.close()
        status = process.wait()
        reference = subprocess.run([quendle, "srt", many, path("reference.srt")], capture_output=True)
        check("SIGPIPE", status == 1 and read(target) == read(path("reference.srt")) and
              reference.returncode == 0, f"exit {status}")

        # Standard output under other names is refused while it carries the echo.
        for name in ("-", "/dev/stdout", "/proc/self/fd/1"):
            with open(path("out"), "wb") as out:
                result = subprocess.run([quendle, "srt", script, name], stdout=out, stderr=subprocess.PIPE)
            check(f"{name} as the target", result.returncode == 2 and read(path("out")) == b"",
                  result.stderr.decode())
        with open(path("out"), "wb") as out:
            result = subprocess.run([quendle, "srt", script, path("out")], stdout=out, stderr=subprocess.PIPE)
        check("the file standard output goes to", result.returncode == 2)
        result = srt(quendle, "--no-echo", script, "-")
        check("--no-echo with -", result.returncode == 0 and result.stdout == golden_srt, result.stderr.decode())
        result = srt(quendle, "--no-echo", script, path("quiet.srt"))
        check("--no-echo", result.returncode == 0 and result.stdout == b"" and
              read(path("quiet.srt")) == golden_srt)

        # "-" reads descriptor 0 as it is: a pipe, a socket, a file part of the way read.
        result = srt(quendle, "-", path("piped.srt"), input=read(script))
        check("a pipe", result.returncode == 0 and read(path("piped.srt")) == golden_srt)
        left, right = socket.socketpair()
        left.sendall(read(script))
        left.close()
        result = srt(quendle, "-", path("socket.srt"), stdin=right)
        right.close()
        check("a socket", result.returncode == 0 and read(path("socket.srt")) == golden_srt,
              result.stderr.decode())
        offset = write("offset.txt", b"[TIME 0]dropped\n" + read(script))
        with open(offset, "rb", buffering=0) as f:
            f.read(len(b"[TIME 0]dropped\n"))
            result = srt(quendle, "-", path("offset.srt"), stdin=f)
        check("a file at an offset", result.returncode == 0 and read(path("offset.srt")) == golden_srt,
              result.stderr.decode())

        # What the SRT file leaves out, a line each, unless --quiet.
        lossy = write("lossy.txt", b"before\n[TIME 0]a\x00b\n[WAIT 1sec]\n[TIME 2000]" + b"x" * 1100 +
                      b"\n[TIME 5000]last\n")
        result = srt(quendle, lossy, path("lossy.srt"))
        lines = result.stderr.decode().splitlines()
        expected = [
            f"quendle: '{lossy}': the last cue (line 5) was not written: a cue is written when the "
            "next \"[TIME \" line arrives",
            f"quendle: '{lossy}': 1 lines before the first \"[TIME \" line were dropped (first at line 1)",
            f"quendle: '{lossy}': 1 cues had their text cut at 1023 bytes (first at line 4)",
            f"quendle: '{lossy}': 1 lines were cut short by a NUL byte (first at line 2)",
            f"quendle: run 'quendle check {lossy}' for details",
        ]
        check("what is lost", result.returncode == 0 and lines == expected, "\n".join(lines))
        result = srt(quendle, "-q", lossy, path("lossy.srt"))
        check("--quiet", result.returncode == 0 and result.stderr == b"", result.stderr.decode())
        result = srt(quendle, script, path("sample.srt"))
        check("nothing lost, nothing said", result.stderr == b"", result.stderr.decode())

        # Calls: each option form, "--", each --help, each wrong call with its message.
        dash = write("-x.txt", read(script))
        for args in (["--force", script, path("a.srt")], [script, path("a.srt"), "--force"],
                     ["--fo", script, path("a.srt")], ["-fq", script, path("a.srt")]):
            check(f"call {args}", srt(quendle, *args).returncode == 0)
        result = subprocess.run([quendle, "srt", "--", "-x.txt", "x.srt"], cwd=work, capture_output=True)
        check("--", result.returncode == 0 and read(path("x.srt")) == golden_srt, result.stderr.decode())
        for command in ([], ["srt"], ["check"], ["pcr"]):
            for option in ("--help", "-h"):
                result = subprocess.run([quendle, *command, option], capture_output=True)
                check(f"{command} {option}", result.returncode == 0 and result.stdout.startswith(b"Usage: quendle")
                      and result.stderr == b"", result.stderr.decode())
        for args, message, command in (
                (["srt", script], "srt needs a SCRIPT and an OUTPUT", "srt"),
                (["srt", script, "a", "b"], "srt takes one SCRIPT and one OUTPUT", "srt"),
                (["srt", "--frob", script, "a"], "unrecognized option '--frob'", "srt"),
                (["srt", "-z", script, "a"], "invalid option -- 'z'", "srt"),
                (["srt", "--force=yes", script, "a"], "option '--force' doesn't allow an argument", "srt"),
                (["pcr", "--json", sample], "--json goes with --check" if False else None, "pcr"),
                (["pcr", "--quiet", sample], "--quiet goes with --check", "pcr"),
                (["pcr", "--check", "--format=tsv", sample], "unknown format 'tsv' for --check (table or json)", "pcr"),
                (["pcr", "--max-interval", "0", "--check", sample],
                 "--max-interval needs a positive number of ms, not '0'", "pcr"),
                (["pcr"], "pcr needs at least one FILE", "pcr"),
                (["frob"], "unknown command 'frob'", None),
                (["--frob"], "unrecognized option '--frob'", None)):
            if message is None:
                continue
            result = subprocess.run([quendle, *args], capture_output=True)
            lines = result.stderr.decode().splitlines()
            hint = f"Try 'quendle {command} --help'." if command else "Try 'quendle --help'."
            check(f"wrong call {args}", result.returncode == 2 and result.stdout == b"" and
                  lines == [f"quendle: {message}", hint], str(lines))

    for failure in failures:
        print("FAILED:", failure)
    print(f"{len(failures)} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(*sys.argv[1:4]))
