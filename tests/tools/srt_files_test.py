# SPDX-License-Identifier: MIT
"""`quendle srt` and the files around it: closed standard descriptors, and the ways a
file could be lost or half-written.

Run with pytest; QUENDLE_TOOL names the program, QUENDLE_TEST_DATA the golden files and
QUENDLE_SAMPLE the sample script.
"""
import itertools
import os
import pathlib
import shutil
import signal
import stat
import subprocess
import tempfile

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


# --- the ways a file could be lost

def srt(*args, **kwargs):
    kwargs.setdefault("capture_output", True)
    return subprocess.run([TOOL, "srt", *args], **kwargs)


def temporaries(folder):
    return [n for n in os.listdir(folder) if n.startswith(".")]


SAME_AS_STDIN = [
    ("the script by its name", lambda script, folder: script),
    ("a hard link to it", lambda script, folder: os.link(script, folder / "link.txt") or
     folder / "link.txt"),
    ("a symbolic link to it", lambda script, folder: os.symlink(script, folder / "sym.txt") or
     folder / "sym.txt"),
]


@pytest.mark.parametrize("force", [[], ["--force"]], ids=["plain", "force"])
@pytest.mark.parametrize("name,target", SAME_AS_STDIN, ids=[n for n, _ in SAME_AS_STDIN])
def test_standard_input_is_never_its_own_target(tmp_path, name, target, force):
    script = tmp_path / "script.txt"
    script.write_bytes(SAMPLE.read_bytes())
    with open(script, "rb") as stdin:
        result = srt(*force, "-", str(target(script, tmp_path)), stdin=stdin)
    assert result.returncode == 1
    assert b"it is the script itself" in result.stderr
    assert script.read_bytes() == SAMPLE.read_bytes()
    assert temporaries(tmp_path) == []


# A script long enough that the conversion is still reading when the test acts.
LONG_SCRIPT = b"".join(b"[TIME %d]cue %d\n[WAIT 1sec]\n" % (i * 2000, i) for i in range(20000))
LONG_SCRIPT += b"[TIME 99999999]\n"


def start_slow(target, *args):
    """A conversion whose script comes through a pipe that the test feeds: half now."""
    process = subprocess.Popen([TOOL, "srt", *args, "-", str(target)], stdin=subprocess.PIPE,
                               stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    process.stdin.write(LONG_SCRIPT[:len(LONG_SCRIPT) // 2])
    process.stdin.flush()
    for _ in range(500):
        if temporaries(target.parent):
            break
        subprocess.run(["sleep", "0.01"])
    assert temporaries(target.parent), "no temporary file appeared"
    return process


def finish_slow(process):
    try:
        process.stdin.write(LONG_SCRIPT[len(LONG_SCRIPT) // 2:])
        process.stdin.close()
    except BrokenPipeError:
        pass
    stderr = process.stderr.read().decode()
    return process.wait(), stderr


# Another program acts on the target while the conversion runs, each in a process of its own.
RACES = [
    ("created", None, "echo theirs > out.srt"),
    ("replaced", GOLDEN_SRT, "echo theirs > new.srt && mv new.srt out.srt"),
    ("appended to", GOLDEN_SRT, "echo theirs >> out.srt"),
    ("removed", GOLDEN_SRT, "rm out.srt"),
]


@pytest.mark.parametrize("name,before,action", RACES, ids=[r[0] for r in RACES])
def test_a_target_changed_during_the_conversion_is_kept(tmp_path, name, before, action):
    target = tmp_path / "out.srt"
    if before is not None:
        target.write_bytes(before)
    process = start_slow(target)
    subprocess.run(["sh", "-c", action], cwd=tmp_path, check=True)
    expected = target.read_bytes() if target.exists() else None
    status, stderr = finish_slow(process)
    assert status == 1, stderr
    assert "by another program during the conversion: not replaced" in stderr
    assert (target.read_bytes() if target.exists() else None) == expected
    assert temporaries(tmp_path) == []


def test_an_untouched_target_is_replaced_after_a_slow_conversion(tmp_path):
    target = tmp_path / "out.srt"
    target.write_bytes(GOLDEN_SRT)
    status, stderr = finish_slow(start_slow(target))
    reference = tmp_path / "reference.srt"
    reference_run = srt("-", str(reference), input=LONG_SCRIPT)
    assert status == 0 and reference_run.returncode == 0, stderr
    assert target.read_bytes() == reference.read_bytes()


SIGNALS = [signal.SIGINT, signal.SIGTERM, signal.SIGHUP, signal.SIGQUIT]


@pytest.mark.parametrize("before", [None, GOLDEN_SRT], ids=["new", "existing"])
@pytest.mark.parametrize("signal_number", SIGNALS, ids=[s.name for s in SIGNALS])
def test_a_signal_removes_the_temporary_file_and_ends_the_program_as_usual(tmp_path,
                                                                          signal_number, before):
    target = tmp_path / "out.srt"
    if before is not None:
        target.write_bytes(before)
    process = start_slow(target)
    process.send_signal(signal_number)
    status = process.wait()
    process.stdin.close()
    assert status == -signal_number  # the default action's end, not an exit status
    assert temporaries(tmp_path) == []
    assert (target.read_bytes() if target.exists() else None) == before


@pytest.mark.parametrize("length", range(248, 256))
def test_target_names_of_any_length_the_system_allows(tmp_path, length):
    target = tmp_path / ("n" * (length - 4) + ".srt")
    result = srt(str(SAMPLE), str(target))
    assert result.returncode == 0, result.stderr.decode()
    assert target.read_bytes() == GOLDEN_SRT
    assert temporaries(tmp_path) == []


@pytest.mark.parametrize("script,message", [
    (b"just text, no cue\n", "no cue"),
    (b"", "no cue"),
    (None, "Is a directory"),
], ids=["text", "empty", "folder"])
def test_nothing_on_standard_output_before_a_failure(tmp_path, script, message):
    if script is None:
        result = srt("--no-echo", str(tmp_path), "-")
    else:
        result = srt("--no-echo", "-", "-", input=script)
    assert result.returncode == 1 and message in result.stderr.decode()
    assert result.stdout == b""


# --- owner, group, mode and access control list of a replaced file

NOBODY = 65534
AS_ROOT = os.geteuid() == 0
HAVE_ACL_TOOLS = shutil.which("setfacl") is not None and shutil.which("getfacl") is not None


def reachable_tool(runner, folder):
    """The program as `runner` can start it, and the environment to start it in. A build
    inside a folder that only its owner may enter (root's home, say) is out of another
    user's reach: the program and the library it loads are then copied into `folder`."""
    check = subprocess.run(["setpriv", f"--reuid={runner}", f"--regid={runner}",
                            "--clear-groups", TOOL, "--version"], capture_output=True)
    if check.returncode == 0:
        return TOOL, None
    copy = folder / "bin"
    copy.mkdir(mode=0o755)
    shutil.copy2(TOOL, copy / "quendle")
    for line in subprocess.run(["ldd", TOOL], capture_output=True, text=True).stdout.splitlines():
        parts = line.split()
        if len(parts) >= 3 and parts[1] == "=>" and "libquendle" in parts[0]:
            shutil.copy2(parts[2], copy / parts[0])
    return str(copy / "quendle"), {**os.environ, "LD_LIBRARY_PATH": str(copy)}


def access_list(path):
    """The entries of the file's access control list, as getfacl prints them."""
    return subprocess.run(["getfacl", "--omit-header", "--absolute-names", str(path)],
                          capture_output=True, check=True, text=True).stdout


# Who converts, who owns the target before, its mode and extra ACL entries, and what must
# hold after: the owner and group it has then, and the notes the program writes.
ATTRIBUTES = [
    ("root replaces another user's file", 0, (NOBODY, NOBODY), 0o640, "u:daemon:r--,g:adm:rw-",
     (NOBODY, NOBODY), []),
    ("root replaces a set-group-ID file", 0, (NOBODY, 0), 0o2750, "", (NOBODY, 0), []),
    ("a user replaces a file of their own", NOBODY, (NOBODY, NOBODY), 0o604, "u:daemon:rw-",
     (NOBODY, NOBODY), []),
    ("a user replaces root's file", NOBODY, (0, 0), 0o666, "u:daemon:rw-", (NOBODY, NOBODY),
     ["its group (0) could not be kept", "its owner (0) could not be kept"]),
]


@pytest.mark.skipif(not AS_ROOT or not HAVE_ACL_TOOLS,
                    reason="needs root to give files away, and setfacl/getfacl (package acl)")
@pytest.mark.parametrize("name,runner,owner,mode,acl,after,notes", ATTRIBUTES,
                         ids=[a[0] for a in ATTRIBUTES])
def test_a_replaced_file_keeps_what_may_be_kept(name, runner, owner, mode, acl, after, notes):
    # Under /tmp itself: the other user must reach the folder, and rename in it.
    folder = pathlib.Path(tempfile.mkdtemp(prefix="quendle-owner-", dir="/tmp"))
    try:
        os.chmod(folder, 0o777)
        target = folder / "out.srt"
        target.write_bytes(b"")
        os.chown(target, *owner)
        os.chmod(target, mode)
        if acl:
            subprocess.run(["setfacl", "-m", acl, str(target)], check=True)
        expected_acl = access_list(target)
        mode = stat.S_IMODE(os.stat(target).st_mode)  # an ACL's mask shows in the group bits
        as_user = [] if runner == 0 else ["setpriv", f"--reuid={runner}", f"--regid={runner}",
                                          "--clear-groups"]
        tool, env = (TOOL, None) if runner == 0 else reachable_tool(runner, folder)
        sample = folder / "sample.txt"
        shutil.copyfile(SAMPLE, sample)
        os.chmod(sample, 0o644)
        result = subprocess.run([*as_user, tool, "srt", "--no-echo", str(sample), str(target)],
                                capture_output=True, text=True, env=env)
        assert result.returncode == 0, result.stderr
        assert target.read_bytes() == GOLDEN_SRT
        status = os.stat(target)
        assert (status.st_uid, status.st_gid) == after
        if after == owner:
            assert stat.S_IMODE(status.st_mode) == mode
            assert access_list(target) == expected_acl
        else:
            # Owner and group went to the user; the mode bits and the named entries stay.
            assert stat.S_IMODE(status.st_mode) == mode & 0o777
            assert [l for l in access_list(target).splitlines() if l.count(":") == 2 and
                    l.split(":")[1]] == [l for l in expected_acl.splitlines() if
                                         l.count(":") == 2 and l.split(":")[1]]
        said = [line for line in result.stderr.splitlines() if ": note: " in line]
        assert len(said) == len(notes) and all(n in s for n, s in zip(notes, sorted(said))), \
            result.stderr
    finally:
        shutil.rmtree(folder)
