# SPDX-License-Identifier: MIT
"""quendle.convert in a process whose standard descriptors are closed: the files it opens
take their numbers, and the echo must never end up in the SRT file."""
import itertools
import os
import pathlib
import subprocess
import sys

import pytest

DATA = pathlib.Path(os.environ["QUENDLE_TEST_DATA"])
SAMPLE = pathlib.Path(os.environ["QUENDLE_SAMPLE"])

# Every non-empty set of the descriptors 0, 1 and 2.
CLOSED = [c for n in (1, 2, 3) for c in itertools.combinations((0, 1, 2), n)]

PROGRAM = """
import os, sys
import quendle
closed, script, target = [int(n) for n in sys.argv[1].split(",") if n], sys.argv[2], sys.argv[3]
for descriptor in closed:
    os.close(descriptor)
quendle.convert(script, target)
# Nothing is left to be written by Python at its exit.
sys.stdout = sys.stderr = None
os._exit(0)
"""


@pytest.mark.parametrize("closed", CLOSED, ids=["closed-" + "".join(map(str, c)) for c in CLOSED])
def test_convert_never_echoes_into_its_own_target(tmp_path, closed):
    target = tmp_path / "out.srt"
    echo = tmp_path / "echo"
    with open(echo, "wb") as out, open(os.devnull, "rb") as nothing:
        result = subprocess.run([sys.executable, "-c", PROGRAM, ",".join(map(str, closed)),
                                 str(SAMPLE), str(target)], stdin=nothing, stdout=out,
                                stderr=subprocess.PIPE)
    assert result.returncode == 0, result.stderr.decode()
    assert target.read_bytes() == (DATA / "sample.srt").read_bytes()
    expected_echo = b"" if 1 in closed else (DATA / "sample.echo").read_bytes()
    assert echo.read_bytes() == expected_echo
