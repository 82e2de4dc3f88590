# SPDX-License-Identifier: MIT
"""What the program says when something is wrong: the system's own reason, hints that name
the likely mistake, option errors as GNU getopt words them, one error for one fault, and
limits that cannot mean what was typed refused.

Run with pytest; QUENDLE_TOOL names the program, QUENDLE_TEST_DATA the test data and
QUENDLE_SAMPLE the sample script.
"""
import errno
import json
import os
import pathlib
import re
import shutil
import subprocess

import pytest

TOOL = os.environ["QUENDLE_TOOL"]
DATA = pathlib.Path(os.environ["QUENDLE_TEST_DATA"])
SAMPLE = pathlib.Path(os.environ["QUENDLE_SAMPLE"])
GOLDEN_SRT = (DATA / "sample.srt").read_bytes()
BOM = b"\xef\xbb\xbf"


def run(*args, **kwargs):
    kwargs.setdefault("capture_output", True)
    return subprocess.run([TOOL, *args], **kwargs)


# --- the reason of a failed write, as the system gave it

@pytest.fixture(scope="module")
def long_script(tmp_path_factory):
    path = tmp_path_factory.mktemp("long") / "long.txt"
    path.write_bytes(b"".join(b"[TIME %d]cue %d\n" % (i * 1000, i) for i in range(200000)))
    return path


READERS_THAT_LEAVE = [
    ("srt, the echo", lambda s, t: ["srt", str(s), str(t / "out.srt")]),
    ("srt, the SRT file", lambda s, t: ["srt", "--no-echo", str(s), "-"]),
    ("check", lambda s, t: ["check", "--format=json", "--min-duration=5000", str(s)]),
    ("pcr", lambda s, t: ["pcr"] + [str(DATA / "ts" / "cbr-pcr120.ts")] * 20),
]


@pytest.mark.parametrize("name,args", READERS_THAT_LEAVE, ids=[n for n, _ in READERS_THAT_LEAVE])
def test_a_reader_that_goes_away_is_a_broken_pipe(tmp_path, long_script, name, args):
    process = subprocess.Popen([TOOL, *args(long_script, tmp_path)], stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE)
    # The reader goes before reading, as `| true` does: however large the pipe, every write
    # fails.
    process.stdout.close()
    stderr = process.stderr.read().decode()
    assert process.wait() != 0
    assert f"cannot write 'standard output': {os.strerror(errno.EPIPE)}" in stderr, stderr
    assert os.strerror(errno.EIO) not in stderr


# --- hints

def test_the_hint_after_a_script_from_standard_input_names_it_as_an_operand():
    lossy = BOM + b"before\n[TIME 0]a\n[TIME 1000]b\n"
    result = run("srt", "--no-echo", "-", "-", input=lossy)
    assert result.returncode == 0
    assert result.stderr.decode().splitlines()[-1] == \
        "quendle: run 'quendle check -' for details"
    # The hint runs as it reads, and finds the dropped line it promised.
    check = run("check", "-", input=lossy)
    assert b"[lines-before-first-time]" in check.stdout or b"before" in check.stdout


SCRIPT = SAMPLE.read_bytes()
NOTES = b"my own notes\n"
# What is given as the script, what stands at the target, and whether arguments look swapped.
SWAPS = [
    ("srt file as script, script as target", GOLDEN_SRT, SCRIPT, [], True),
    ("srt file as script, notes as target", GOLDEN_SRT, NOTES, [], False),
    ("notes as script, script as target", NOTES, SCRIPT, [], False),
    ("srt file as script with --force", GOLDEN_SRT, SCRIPT, ["--force"], True),
    ("script as script, notes as target", SCRIPT, NOTES, [], False),
]


@pytest.mark.parametrize("name,script,target,options,swapped", SWAPS, ids=[s[0] for s in SWAPS])
def test_swapped_arguments_are_named(tmp_path, name, script, target, options, swapped):
    given_script = tmp_path / "first"
    given_target = tmp_path / "second"
    given_script.write_bytes(script)
    given_target.write_bytes(target)
    result = run("srt", *options, str(given_script), str(given_target))
    assert result.returncode == 1
    assert given_target.read_bytes() == target and given_script.read_bytes() == script
    hints = [line for line in result.stderr.decode().splitlines() if "arguments swapped?" in line]
    assert len(hints) == (1 if swapped else 0), result.stderr.decode()
    if swapped:
        assert f"'{given_script}' looks like an SRT file" in hints[0]


# --- option errors as GNU getopt words them

def long_options(command):
    text = run(command, "--help").stdout.decode()
    return list(dict.fromkeys(re.findall(r"--([a-z][a-z-]+)", text)))


@pytest.mark.skipif(shutil.which("getopt") is None, reason="util-linux getopt is missing")
@pytest.mark.parametrize("command,prefix", [("check", "m"), ("check", "max"), ("check", "max-l"),
                                            ("check", "mi"), ("pcr", "max-")])
def test_an_ambiguous_option_lists_its_candidates_as_getopt_does(command, prefix):
    names = long_options(command)
    # util-linux getopt parses with the C library's getopt_long: the reference wording.
    reference = subprocess.run(["getopt", "-o", "", "-l", ",".join(names), "--", "--" + prefix],
                               capture_output=True, text=True)
    expected = reference.stderr.splitlines()[0].replace("getopt: ", "quendle: ", 1)
    assert "is ambiguous; possibilities:" in expected
    result = run(command, "--" + prefix, str(SAMPLE))
    lines = result.stderr.decode().splitlines()
    assert result.returncode == 2
    # The candidates in any order: both list them in their own table's order.
    head, _, candidates = lines[0].partition("possibilities:")
    expected_head, _, expected_candidates = expected.partition("possibilities:")
    assert head == expected_head
    assert sorted(candidates.split()) == sorted(expected_candidates.split())
    assert lines[1] == f"Try 'quendle {command} --help'."


# --- one error for one fault

@pytest.mark.parametrize("form", ["gnu", "json", "sarif"])
def test_checking_a_folder_is_one_error(tmp_path, form):
    result = run("check", f"--format={form}", str(tmp_path))
    assert result.returncode == 2
    assert result.stderr.decode().splitlines() == [
        f"quendle: cannot read '{tmp_path}': {os.strerror(errno.EISDIR)}",
        "0 errors, 0 warnings in 0 files"]
    if form == "gnu":
        assert result.stdout == b""
    elif form == "json":
        assert [f for f in json.loads(result.stdout)["files"] for f in f.get("findings", [])] == []
    else:
        assert json.loads(result.stdout)["runs"][0]["results"] == []


# --- limits that cannot mean what was typed

BAD_NUMBERS = ["1e-320", "4.9e-324", "1e-310", "inf", "nan", "1e400", "-1", "2x", ""]


@pytest.mark.parametrize("value", BAD_NUMBERS)
@pytest.mark.parametrize("command,option", [("check", "--fps"), ("check", "--max-cps"),
                                            ("check", "--min-gap"), ("pcr", "--max-interval"),
                                            ("ts", "--max-pid-gap")])
def test_limits_that_overflow_or_lose_their_digits_are_refused(command, option, value):
    extra = ["--check"] if command in ("pcr", "ts") else []
    result = run(command, *extra, f"{option}={value}", str(SAMPLE))
    assert result.returncode == 2, result.stderr.decode()
    assert f"not '{value}'" in result.stderr.decode()


def test_a_frame_rate_whose_two_frames_overflow_is_refused():
    # Normal, but 2000 ms over it is past the largest double.
    result = run("check", "--fps=1e-306", str(SAMPLE))
    assert result.returncode == 2 and b"not '1e-306'" in result.stderr


@pytest.mark.parametrize("option", ["--fps=23.976", "--fps=1e-300", "--max-cps=0", "--min-gap=0",
                                    "--max-cps=2.5e-300"])
def test_limits_within_range_are_taken(option):
    result = run("check", option, str(SAMPLE))
    assert result.returncode in (0, 1), result.stderr.decode()
