# SPDX-License-Identifier: MIT
"""`quendle srt` and the files around it: closed standard descriptors, and the ways a
file could be lost or half-written.

Run with pytest; QUENDLE_TOOL names the program, QUENDLE_TEST_DATA the golden files and
QUENDLE_SAMPLE the sample script.
"""
import itertools
import os
import pathlib
import subprocess

import pytest

TOOL = os.environ["QUENDLE_TOOL"]
DATA = pathlib.Path(os.environ["QUENDLE_TEST_DATA"])
SAMPLE = pathlib.Path(os.environ["QUENDLE_SAMPLE"])
GOLDEN_SRT = (DATA / "sample.srt").read_bytes()
GOLDEN_ECHO = (DATA / "sample.echo").read_bytes()
BAD_DESCRIPTOR = os.strerror(9)  # EBADF

# --- closed standard descriptors

CLOSED = [c for n in (1, 2, 3) for c in itertools.combinations((0, 1, 2), n)]
FORMS = [("named", "named"), ("stdin", "named"), ("named", "stdout"), ("stdin", "stdout")]


@pytest.mark.parametrize("script_form,target_form", FORMS, ids=[f"{s}-{t}" for s, t in FORMS])
@pytest.mark.parametrize("closed", CLOSED, ids=["closed-" + "".join(map(str, c)) for c in CLOSED])
def test_closed_descriptors_never_mix_the_echo_into_the_file(tmp_path, closed, script_form,
                                                             target_form):
    target = tmp_path / "out.srt"
    args = ["--no-echo"] if target_form == "stdout" else []
    args += ["-" if script_form == "stdin" else str(SAMPLE),
             "-" if target_form == "stdout" else str(target)]
    closing = " ".join(f"{d}>&-" for d in closed)
    with open(SAMPLE, "rb") as stdin, open(tmp_path / "stdout", "wb") as stdout, \
            open(tmp_path / "stderr", "wb") as stderr:
        status = subprocess.run(["sh", "-c", f'exec "$0" srt "$@" {closing}', TOOL, *args],
                                stdin=stdin, stdout=stdout, stderr=stderr).returncode
    out = (tmp_path / "stdout").read_bytes()
    err = (tmp_path / "stderr").read_bytes().decode()

    # A closed descriptor reads and writes as a closed one does: EBADF, told on standard
    # error when that is open; the SRT file is still written whole.
    if script_form == "stdin" and 0 in closed:
        assert status == 1 and not target.exists() and out == b""
        assert 2 in closed or f"cannot read 'standard input': {BAD_DESCRIPTOR}" in err
        return
    if target_form == "named":
        assert target.read_bytes() == GOLDEN_SRT
        expected_out = GOLDEN_ECHO
    else:
        expected_out = GOLDEN_SRT
    if 1 in closed:
        assert status == 1
        assert 2 in closed or f"cannot write 'standard output': {BAD_DESCRIPTOR}" in err
    else:
        assert status == 0, err
        assert out == expected_out
    assert [n for n in os.listdir(tmp_path) if n.startswith(".")] == []
