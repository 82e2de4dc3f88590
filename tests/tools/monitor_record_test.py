# SPDX-License-Identifier: MIT
"""quendle monitor --record against a stream of the test's own over loopback: a clean
multiplex (PAT, PMT, PCRs, PES) sent at its rate, with datagrams left out where the test
says. The recording must appear whole in the folder, be read back by tshark (packets,
nanosecond stamps, ports, IP and UDP checksums) and by `quendle pcr --check`, which must
find the errors the probe found live; a clean stream leaves no file, and a folder that
cannot be written is told once while monitoring goes on.

Run with QUENDLE_TOOL naming the program."""

import json
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time

import pytest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import ts_build  # noqa: E402

QUENDLE = os.environ.get("QUENDLE_TOOL", "quendle")
RATE = 2 * 188 * 8 * 1000  # ts_build's two packets a millisecond: 3.008 Mbit/s
PER_DATAGRAM = 7
PERIOD_S = PER_DATAGRAM * 188 * 8 / RATE
WINDOW_S = 1.0  # --record-seconds of the tests


def datagrams(seconds):
    data = ts_build.build(duration_ms=int(seconds * 1000), rate=2)
    size = PER_DATAGRAM * 188
    return [data[i:i + size] for i in range(0, len(data), size)]


def free_port(family=socket.AF_INET):
    with socket.socket(family, socket.SOCK_DGRAM) as s:
        s.bind(("::1" if family == socket.AF_INET6 else "127.0.0.1", 0))
        return s.getsockname()[1]


def send(payloads, address, family, leave_out=()):
    """Sends at the stream's rate, leaving out the datagrams numbered in `leave_out`.
    @return the sender's port."""
    with socket.socket(family, socket.SOCK_DGRAM) as s:
        s.bind((address[0], 0))
        start = time.monotonic()
        for i, payload in enumerate(payloads):
            delay = start + i * PERIOD_S - time.monotonic()
            if delay > 0:
                time.sleep(delay)
            if i not in leave_out:
                s.sendto(payload, address)
        return s.getsockname()[1]


def monitor(source, events, folder, extra=()):
    process = subprocess.Popen(
        [QUENDLE, "monitor", "--interval", "0.5", "--events", events, "--record", folder,
         "--record-seconds", str(WINDOW_S), *extra, source],
        stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    deadline = time.monotonic() + 10
    while not os.path.exists(events):  # the first interval record: every socket is open
        assert process.poll() is None, process.stderr.read().decode()
        assert time.monotonic() < deadline, "the probe never became ready"
        time.sleep(0.05)
    return process


def stop(process):
    process.send_signal(signal.SIGTERM)
    out, err = process.communicate(timeout=30)
    return process.returncode, out.decode(), err.decode()


def records(events, kind):
    with open(events) as f:
        return [r for r in map(json.loads, f) if r["type"] == kind]


def tshark_packets(path):
    """(stamp in ns, source port, destination port, UDP length, IP checksum status, UDP
    checksum status, payload) per packet, as tshark reads them, checksums verified."""
    tshark = shutil.which("tshark")
    if tshark is None:
        pytest.skip("no tshark")
    fields = ["frame.time_epoch", "udp.srcport", "udp.dstport", "udp.length",
              "ip.checksum.status", "udp.checksum.status", "udp.payload"]
    run = subprocess.run(
        [tshark, "-r", path, "-o", "ip.check_checksum:TRUE", "-o", "udp.check_checksum:TRUE",
         "-T", "fields", "-E", "separator=\t", *sum((["-e", f] for f in fields), [])],
        capture_output=True, env={**os.environ, "HOME": tempfile.gettempdir()})
    assert run.returncode == 0, run.stderr.decode()
    packets = []
    for line in run.stdout.decode().splitlines():
        stamp, sport, dport, length, ip_ok, udp_ok, data = line.split("\t")
        whole, _, fraction = stamp.partition(".")
        ns = int(whole) * 10**9 + int(fraction.ljust(9, "0")[:9])
        packets.append((ns, int(sport), int(dport), int(length), ip_ok, udp_ok,
                        bytes.fromhex(data.replace(":", ""))))
    return packets


@pytest.fixture
def work():
    path = tempfile.mkdtemp(prefix="quendle-record-")
    yield path
    shutil.rmtree(path, ignore_errors=True)


FAMILIES = [pytest.param(socket.AF_INET, "127.0.0.1", id="ipv4"),
            pytest.param(socket.AF_INET6, "::1", id="ipv6")]


@pytest.mark.parametrize("family,host", FAMILIES)
def test_a_recording_holds_the_seconds_around_the_errors_and_replays_them(work, family, host):
    if family == socket.AF_INET6 and not socket.has_ipv6:
        pytest.skip("no IPv6")
    folder = os.path.join(work, "recordings")
    os.mkdir(folder)
    events = os.path.join(work, "events.jsonl")
    port = free_port(family)
    shown = f"[{host}]" if family == socket.AF_INET6 else host
    probe = monitor(f"udp://{shown}:{port}", events, folder)
    payloads = datagrams(3.5)
    # Two datagrams left out half a second apart: the second error lengthens the recording
    # that the first began, and one file holds both.
    first, second = 430, 570
    sender_port = send(payloads, (host, port), family, leave_out={first, second})
    time.sleep(2 * WINDOW_S)  # the recording ends by the clock after the stream
    status, _, err = stop(probe)
    assert status == 1, err
    errors = [e for e in records(events, "error") if e["indicator"] == "continuity"]
    assert errors, records(events, "error")
    # Every recording begins at an error; the one of the two gaps at the first of them. (A
    # sender paced by sleeps may earn a judgement against arrival time at the end: another.)
    recordings = records(events, "recording")
    assert {r["time_ns"] for r in recordings} <= {e["time_ns"] for e in records(events, "error")}
    assert sorted(os.listdir(folder)) == sorted(os.path.basename(r["file"]) for r in recordings)
    first_error = min(e["time_ns"] for e in errors)
    made = [r for r in recordings if r["time_ns"] == first_error]
    assert len(made) == 1, recordings
    made = made[0]
    assert made["file"].endswith(".pcapng") and made["source"] == f"{shown}:{sender_port}"
    name = os.path.basename(made["file"])
    assert all(c.isalnum() or c in ".-_" for c in name), name

    packets = tshark_packets(made["file"])
    assert len(packets) == made["datagrams"]
    assert all(p[1] == sender_port and p[2] == port for p in packets)
    assert all(p[3] == 8 + PER_DATAGRAM * 188 for p in packets)
    if family == socket.AF_INET:
        assert {p[4] for p in packets} == {"1"}  # Good
    assert {p[5] for p in packets} == {"1"}
    stamps = [p[0] for p in packets]
    assert stamps == sorted(stamps) and stamps[0] == made["first_ns"] and stamps[-1] == made["last_ns"]
    # The stamps are the kernel's arrivals, to the nanosecond: the live errors name them.
    assert all(e["time_ns"] in stamps for e in errors)
    assert made["time_ns"] == first_error
    # The window before the first error (the ring keeps whole pages: up to one more), and
    # the window after the last one it holds, never more.
    last_error = max(e["time_ns"] for e in records(events, "error") if e["time_ns"] <= stamps[-1])
    assert first_error - stamps[0] >= WINDOW_S * 1e9
    assert first_error - stamps[0] < (WINDOW_S + 1.0) * 1e9
    assert last_error + (WINDOW_S - 0.5) * 1e9 < stamps[-1] <= last_error + WINDOW_S * 1e9
    # Every datagram sent in between, in order, but the two left out.
    # (datagrams repeat in a stream this regular: the run is found where it matches whole).
    sent = [i for i in range(len(payloads)) if i not in (first, second)]
    got = [p[6] for p in packets]
    starts = [k for k in range(len(sent) - len(got) + 1)
              if all(payloads[sent[k + j]] == got[j] for j in range(len(got)))]
    assert starts, "the recording is not a run of the datagrams sent"
    assert sent[starts[0]] < first and sent[starts[0] + len(got) - 1] > second

    # Judged again from the file: the same continuity errors, PID by PID.
    replay = subprocess.run([QUENDLE, "pcr", "--check", "--json", made["file"]],
                            capture_output=True)
    assert replay.returncode == 1, replay.stderr.decode()
    report = json.loads(replay.stdout)
    assert report["capture"]["link_types"] == [101]
    assert report["capture"]["datagrams"] == len(packets)
    (flow,) = report["flows"]
    assert flow["source"] == made["source"] and flow["destination"] == made["destination"]
    replayed = sorted((p["pid"], e["value"]) for p in flow["pids"] for e in p["events"]
                      if e["kind"] == "continuity")
    assert replayed == sorted((e["pid"], e["value"]) for e in errors)
    live_loss = sum(e["value"] for e in records(events, "error") if e["indicator"] == "media-loss")
    assert flow["mdi"]["media_loss_rate"]["total"] == live_loss == 2 * PER_DATAGRAM


def test_a_flow_keeps_no_more_than_its_bytes_and_the_end_writes_what_is_recording(work):
    """A window of 10 s at 3 Mbit/s would be 3.7 MB: 1 MiB keeps fewer seconds. The probe is
    stopped while the recording runs: what it has is written whole."""
    folder = os.path.join(work, "recordings")
    os.mkdir(folder)
    events = os.path.join(work, "events.jsonl")
    port = free_port()
    cap = 1 << 20
    probe = monitor(f"udp://127.0.0.1:{port}", events, folder,
                    extra=["--record-seconds", "10", "--record-bytes", str(cap)])
    payloads = datagrams(4.0)
    left_out = 1000
    send(payloads, ("127.0.0.1", port), socket.AF_INET, leave_out={left_out})
    time.sleep(0.3)  # the last datagrams received, the recording still running
    status, _, err = stop(probe)
    assert status == 1, err
    (made,) = records(events, "recording")
    packets = tshark_packets(made["file"])
    assert len(packets) == made["datagrams"]
    before = [p for p in packets if p[0] < made["time_ns"]]
    assert 0 < len(before) * PER_DATAGRAM * 188 <= cap
    assert made["time_ns"] - packets[0][0] < 3.5e9  # not the 10 s asked
    # From the error (the datagram after the gap) every datagram to the end of the stream.
    assert len(packets) - len(before) == len(payloads) - (left_out + 1)
    assert os.listdir(folder) == [os.path.basename(made["file"])]


def test_a_clean_stream_leaves_no_recording(work):
    folder = os.path.join(work, "recordings")
    os.mkdir(folder)
    events = os.path.join(work, "events.jsonl")
    port = free_port()
    probe = monitor(f"udp://127.0.0.1:{port}", events, folder)
    send(datagrams(2.0), ("127.0.0.1", port), socket.AF_INET)
    time.sleep(0.6)
    status, _, err = stop(probe)
    assert records(events, "final")[0]["total"]["datagrams"] > 0
    errors = records(events, "error")
    # The stream is clean; a sender paced by sleeps on a loaded machine may still earn a
    # judgement of the clock against arrival time when the probe ends, and with it a file.
    assert {e["indicator"] for e in errors} <= {"frequency-offset", "drift-rate"}, errors
    recordings = records(events, "recording")
    assert len(recordings) == (1 if errors else 0), (errors, recordings)
    assert os.listdir(folder) == [os.path.basename(r["file"]) for r in recordings]
    assert status == (1 if errors else 0), err


@pytest.mark.parametrize("kind", ["missing", "a-file"])
def test_a_folder_that_cannot_be_written_is_told_once_and_monitoring_goes_on(work, kind):
    folder = os.path.join(work, "recordings")
    if kind == "a-file":
        with open(folder, "w") as f:
            f.write("not a folder\n")
    events = os.path.join(work, "events.jsonl")
    port = free_port()
    probe = monitor(f"udp://127.0.0.1:{port}", events, folder)
    # Two errors further apart than a recording lasts: two recordings that fail.
    payloads = datagrams(3.5)
    send(payloads, ("127.0.0.1", port), socket.AF_INET, leave_out={150, 850})
    time.sleep(0.6)
    status, _, err = stop(probe)
    assert status == 1, err
    told = [line for line in err.splitlines() if "cannot record to" in line]
    assert len(told) == 1, err
    assert folder in told[0] and "monitoring goes on" in told[0]
    assert ("No such file or directory" if kind == "missing" else "Not a directory") in told[0]
    # One for each gap; a sender paced by sleeps may earn one more at the end.
    lost = [line for line in err.splitlines() if "recordings could not be written" in line]
    assert len(lost) == 1 and f"to '{folder}'" in lost[0], err
    assert int(lost[0].split("quendle: ")[1].split()[0]) >= 2, err
    # The monitoring itself is whole: every datagram judged, both losses found.
    total = records(events, "final")[0]["total"]
    assert total["datagrams"] == len(payloads) - 2
    assert total["media_loss"] == 2 * PER_DATAGRAM
    assert records(events, "recording") == []
    assert len(records(events, "interval")) >= 6


@pytest.mark.parametrize("args,message", [
    (["--record-seconds", "0"], "invalid record seconds"),
    (["--record-seconds", "5000"], "invalid record seconds"),
    (["--record-bytes", "1000"], "invalid record bytes"),
    (["--record", ""], "folder has no name"),
])
def test_wrong_record_options(args, message):
    result = subprocess.run([QUENDLE, "monitor", *args, "udp://127.0.0.1:5000"],
                            capture_output=True)
    assert result.returncode == 2, args
    assert message in result.stderr.decode(), (args, result.stderr)
