# SPDX-License-Identifier: MIT
"""Scripts saved in UTF-16 or a single-byte code page: converted and checked as their UTF-8
twins are, named when they are read as UTF-8, and counted in the summary of `srt`.

The scripts are made here with Python's codecs from one text, so the expected SRT is the
one of the UTF-8 twin. Run with pytest; QUENDLE_TOOL names the program.
"""
import json
import os
import subprocess

import pytest

TOOL = os.environ["QUENDLE_TOOL"]
BOM = b"\xef\xbb\xbf"

# Cues with characters outside ASCII that all three encodings hold, and some without.
CUES = [
    (1000, "Café – “quoted” for €5"),
    (4000, "plain ASCII"),
    (6500, "Ñandú, naïve, façade"),
    (9000, "also ASCII"),
]
TEXT = "".join(f"[TIME {start}]{text}\n[WAIT 2sec]\n" for start, text in CUES) + "[TIME 99000]\n"
NON_ASCII_CUES = sum(1 for _, text in CUES if not text.isascii())
FIRST_NON_ASCII_LINE = 1  # the "[TIME " line of the first such cue

# Each encoding as a file starts: its mark (when it has one) and its bytes.
MARKED = {
    "utf-16le": b"\xff\xfe" + TEXT.encode("utf-16-le"),
    "utf-16be": b"\xfe\xff" + TEXT.encode("utf-16-be"),
}
UNMARKED = {
    "utf-16le": TEXT.encode("utf-16-le"),
    "utf-16be": TEXT.encode("utf-16-be"),
    "cp1252": TEXT.encode("cp1252"),
    "latin1": TEXT.replace("–", "-").replace("“", '"').replace("”", '"').replace("€", "E")
                  .encode("latin1"),
}


def run(*args, stdin=None):
    return subprocess.run([TOOL, *args], input=stdin, capture_output=True)


def twin_srt(tmp_path, text=TEXT):
    script = tmp_path / "twin.txt"
    script.write_bytes(BOM + text.encode("utf-8"))
    result = run("srt", "--no-echo", str(script), "-")
    assert result.returncode == 0, result.stderr.decode()
    return result.stdout


def twin_findings(tmp_path, text=TEXT):
    script = tmp_path / "twin.txt"
    script.write_bytes(BOM + text.encode("utf-8"))
    return json.loads(run("check", "--format=json", str(script)).stdout)["files"][0]["findings"]


@pytest.mark.parametrize("from_stdin", [False, True], ids=["named", "stdin"])
@pytest.mark.parametrize("name", MARKED)
def test_a_script_with_the_mark_of_utf16_converts_as_its_utf8_twin(tmp_path, name, from_stdin):
    script = tmp_path / f"{name}.txt"
    script.write_bytes(MARKED[name])
    if from_stdin:
        result = run("srt", "--no-echo", "-", "-", stdin=MARKED[name])
    else:
        result = run("srt", "--no-echo", str(script), "-")
    assert result.returncode == 0 and result.stderr == b"", result.stderr.decode()
    assert result.stdout == twin_srt(tmp_path)
    result.stdout.decode("utf-8")  # an SRT reader's first demand


@pytest.mark.parametrize("name", MARKED)
def test_the_check_reads_a_script_with_the_mark_of_utf16_as_its_twin(tmp_path, name):
    script = tmp_path / f"{name}.txt"
    script.write_bytes(MARKED[name])
    result = run("check", "--format=json", str(script))
    assert json.loads(result.stdout)["files"][0]["findings"] == twin_findings(tmp_path)


@pytest.mark.parametrize("name", UNMARKED)
def test_from_encoding_converts_a_script_without_a_mark_as_its_twin(tmp_path, name):
    script = tmp_path / f"{name}.txt"
    script.write_bytes(UNMARKED[name])
    text = UNMARKED[name].decode(name)
    result = run("srt", "--no-echo", f"--from-encoding={name}", str(script), "-")
    assert result.returncode == 0 and result.stderr == b"", result.stderr.decode()
    assert result.stdout == twin_srt(tmp_path, text)
    check = run("check", "--format=json", f"--from-encoding={name}", str(script))
    assert json.loads(check.stdout)["files"][0]["findings"] == twin_findings(tmp_path, text)


# What the program says about a script read as UTF-8 that is not: the likely encoding.
GUESSES = [("cp1252", "Windows-1252"), ("utf-16le", "UTF-16LE"), ("utf-16be", "UTF-16BE")]


@pytest.mark.parametrize("name,looks_like", GUESSES, ids=[g[0] for g in GUESSES])
def test_the_check_names_the_encoding_a_script_looks_like(tmp_path, name, looks_like):
    script = tmp_path / "script.txt"
    script.write_bytes(UNMARKED[name])
    result = run("check", str(script))
    assert result.returncode == 1
    assert (f"quendle: '{script}': bytes that are not UTF-8: the script looks like "
            f"{looks_like}; try --from-encoding={name}") in result.stderr.decode().splitlines()


# Text in other alphabets, in their own code pages: not Windows-1252, whose bytes they reuse.
RUSSIAN = "[TIME 1000]Последний поезд ушёл\n[TIME 4000]Идём пешком\n[TIME 9000]\n"


@pytest.mark.parametrize("codec,iconv_name", [("koi8_r", "KOI8-R"), ("cp1251", "CP1251")])
def test_a_script_in_another_alphabet_is_told_to_name_its_encoding(tmp_path, codec, iconv_name):
    script = tmp_path / "script.txt"
    script.write_bytes(RUSSIAN.encode(codec))
    result = run("check", str(script))
    assert (f"quendle: '{script}': bytes that are not UTF-8: the script looks like a "
            "single-byte encoding; try --from-encoding=NAME") in result.stderr.decode().splitlines()
    named = run("srt", "--no-echo", f"--from-encoding={iconv_name}", str(script), "-")
    assert named.returncode == 0 and named.stdout == twin_srt(tmp_path, RUSSIAN)


def test_a_utf8_script_is_not_given_an_encoding(tmp_path):
    script = tmp_path / "script.txt"
    script.write_bytes(BOM + TEXT.encode("utf-8") + b"[TIME 100000]bad \xff byte\n[TIME 1]\n")
    result = run("check", str(script))
    assert b"invalid-utf8" in result.stdout and b"looks like" not in result.stderr


@pytest.mark.parametrize("strict", [False, True], ids=["plain", "strict"])
def test_srt_counts_the_cues_that_are_not_utf8(tmp_path, strict):
    script = tmp_path / "script.txt"
    script.write_bytes(UNMARKED["cp1252"])
    target = tmp_path / "out.srt"
    result = run("srt", *(["--strict"] if strict else []), str(script), str(target))
    lines = result.stderr.decode().splitlines()
    assert (f"quendle: '{script}': {NON_ASCII_CUES} cues hold bytes that are not UTF-8, which "
            f"subtitle readers refuse (first at line {FIRST_NON_ASCII_LINE})") in lines
    assert (f"quendle: '{script}': the script looks like Windows-1252; "
            "try --from-encoding=cp1252") in lines
    assert result.returncode == (1 if strict else 0)
    assert target.exists()  # written all the same, as the bytes were given
    with pytest.raises(UnicodeDecodeError):
        target.read_bytes().decode("utf-8")


@pytest.mark.parametrize("args,status", [([], 0), (["--strict"], 1), (["--strict", "--quiet"], 1)])
def test_strict_makes_any_warning_fail(tmp_path, args, status):
    script = tmp_path / "script.txt"
    script.write_bytes(BOM + b"dropped\n[TIME 0]a\n[TIME 1000]b\n")
    result = run("srt", *args, "--no-echo", str(script), "-")
    assert result.returncode == status
    clean = run("srt", "--strict", "--no-echo", "-", "-", stdin=BOM + b"[TIME 0]a\n[TIME 9]\n")
    assert clean.returncode == 0 and clean.stderr == b""


def test_a_byte_that_is_not_of_the_encoding_is_a_read_error(tmp_path):
    script = tmp_path / "script.txt"
    script.write_bytes(b"[TIME 0]\x81\n[TIME 1]\n")  # 0x81 is no character of Windows-1252
    result = run("srt", "--from-encoding=cp1252", str(script), str(tmp_path / "out.srt"))
    assert result.returncode == 1
    assert f"cannot read '{script}': {os.strerror(84)}" in result.stderr.decode()  # EILSEQ
    assert not (tmp_path / "out.srt").exists()


def test_an_unknown_encoding_is_a_wrong_call(tmp_path):
    for command in ("srt", "check"):
        args = [command, "--from-encoding=no-such-code", "x.txt"] + (["x.srt"] * (command == "srt"))
        result = run(*args)
        assert result.returncode == 2
        assert b"unknown encoding 'no-such-code' for --from-encoding" in result.stderr
