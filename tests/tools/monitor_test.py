# SPDX-License-Identifier: MIT
"""quendle monitor against streams of the test's own: a sender at a known rate through a
relay that drops, duplicates and reorders by a pattern, over loopback and between network
namespaces made here; the probe's JSON Lines and metrics must match what was injected, its
own drops (a probe stopped on purpose) told apart from the stream's loss. Its metrics page
goes through promtool and a real Prometheus server, which scrapes two probes.

Run with QUENDLE_TOOL naming the program; QUENDLE_SOURCE_DIR the source tree."""

import json
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
import urllib.request

import pytest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import capture_gen as gen  # noqa: E402
import ts_build  # noqa: E402

QUENDLE = os.environ.get("QUENDLE_TOOL", "quendle")
SOURCE_DIR = os.environ.get(
    "QUENDLE_SOURCE_DIR", os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))))
RATE = 2_000_000  # bit/s of the generated stream
PER_SECOND = RATE // (7 * 188 * 8)  # its datagrams a second


def free_port(kind=socket.SOCK_DGRAM):
    with socket.socket(socket.AF_INET, kind) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def stream_datagrams(seconds):
    """The generated stream's RTP datagrams, in order: (send time from start, payload)."""
    stream = gen.Stream(rate_bps=RATE, packets=7 * PER_SECOND * seconds)
    out = []
    for ns, number, payload in gen.datagrams(stream, start_ns=0, micro=False):
        out.append((ns / 1e9, gen.rtp(payload, number)))
    return out


def faulty(datagrams, drop=(), duplicate=(), swap=()):
    """The datagrams as a relay passes them on: those in `drop` left out, those in
    `duplicate` sent twice, each in `swap` sent after its successor."""
    order = []
    i = 0
    while i < len(datagrams):
        if i in swap and i + 1 < len(datagrams):
            order += [i + 1, i]
            i += 2
            continue
        if i not in drop:
            order.append(i)
            if i in duplicate:
                order.append(i)
        i += 1
    return [(datagrams[k][0], datagrams[k][1]) for k in order if k not in drop]


def send(datagrams, address, family=socket.AF_INET, pace=True, options=()):
    with socket.socket(family, socket.SOCK_DGRAM) as s:
        for level, name, value in options:
            s.setsockopt(level, name, value)
        start = time.monotonic()
        for at, payload in datagrams:
            if pace:
                delay = start + at - time.monotonic()
                if delay > 0:
                    time.sleep(delay)
            s.sendto(payload, address)


class Relay(threading.Thread):
    """Passes datagrams from its own port to `target`, with the faults of `faulty`, by
    their order of arrival."""

    def __init__(self, target, count, drop=(), duplicate=(), swap=()):
        super().__init__(daemon=True)
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.sock.bind(("127.0.0.1", 0))
        self.sock.settimeout(5)
        self.port = self.sock.getsockname()[1]
        self.target, self.count = target, count
        self.drop, self.duplicate, self.swap = set(drop), set(duplicate), set(swap)

    def run(self):
        out = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        held = None
        for i in range(self.count):
            try:
                data = self.sock.recv(4096)
            except socket.timeout:
                break
            if i in self.drop:
                continue
            if i in self.swap:
                held = data
                continue
            out.sendto(data, self.target)
            if i in self.duplicate:
                out.sendto(data, self.target)
            if held is not None:
                out.sendto(held, self.target)
                held = None
        out.close()
        self.sock.close()


class Probe:
    """quendle monitor in the background, with its events and metrics."""

    def __init__(self, sources, work, interval=0.5, metrics=True, extra=(), prefix=()):
        self.events = os.path.join(work, f"events-{time.monotonic_ns()}.jsonl")
        self.metrics_port = free_port(socket.SOCK_STREAM) if metrics else None
        args = [*prefix, QUENDLE, "monitor", "--interval", str(interval), "--events", self.events]
        if metrics:
            args += ["--metrics", f"127.0.0.1:{self.metrics_port}"]
        self.process = subprocess.Popen(args + list(extra) + list(sources),
                                        stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        try:
            self.wait_ready()
        except BaseException:
            self.process.kill()  # a probe that never became ready outlives no test
            self.process.wait()
            raise

    def wait_ready(self):
        """The metrics server starts once every socket is joined; without one, the
        first interval record says the same."""
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline:
            assert self.process.poll() is None, self.process.stderr.read().decode()
            if self.metrics_port:
                try:
                    self.scrape()
                    return
                except OSError:
                    pass
            elif os.path.exists(self.events):
                return
            time.sleep(0.05)
        raise AssertionError("the probe never became ready")

    def scrape(self):
        with urllib.request.urlopen(f"http://127.0.0.1:{self.metrics_port}/metrics", timeout=2) as r:
            assert r.headers["Content-Type"].startswith("text/plain; version=0.0.4")
            return r.read().decode()

    def stop(self, sig=signal.SIGTERM):
        self.process.send_signal(sig)
        out, err = self.process.communicate(timeout=20)
        self.stdout, self.stderr = out.decode(), err.decode()
        return self.process.returncode

    def records(self):
        with open(self.events) as f:
            return [json.loads(line) for line in f]


def final(records, flow=None):
    finals = [r for r in records if r["type"] == "final" and (flow is None or r["flow"] == flow)]
    assert len(finals) == 1, finals
    return finals[0]


def parse_page(page):
    """The samples of an exposition page: {(name, frozenset(labels)): value}."""
    samples = {}
    for line in page.splitlines():
        if not line or line.startswith("#"):
            continue
        head, value = line.rsplit(" ", 1)
        name, _, labels = head.partition("{")
        pairs = frozenset()
        if labels:
            pairs = frozenset(tuple(p.split("=", 1)) for p in labels.rstrip("}").split('",'))
            pairs = frozenset((k, v.strip('"')) for k, v in pairs)
        samples[(name, pairs)] = float(value)
    return samples


def sample(samples, name, **labels):
    found = [v for (n, ls), v in samples.items()
             if n == name and all((k, str(v)) in ls for k, v in labels.items())]
    assert len(found) == 1, (name, labels, found)
    return found[0]


@pytest.fixture
def work():
    path = tempfile.mkdtemp(prefix="quendle-monitor-")
    yield path
    shutil.rmtree(path, ignore_errors=True)


FAULTS = [
    pytest.param(dict(), id="clean"),
    pytest.param(dict(drop={50, 300, 301}), id="loss"),
    pytest.param(dict(duplicate={120, 400}), id="duplicates"),
    pytest.param(dict(swap={200, 450}), id="reordering"),
    pytest.param(dict(drop={60}, duplicate={250}, swap={500}), id="all"),
]


@pytest.mark.parametrize("faults", FAULTS)
def test_reports_match_the_injected_faults(work, faults):
    port = free_port()
    probe = Probe([f"rtp://127.0.0.1:{port}"], work)
    datagrams = stream_datagrams(3)
    relay = Relay(("127.0.0.1", port), len(datagrams), **faults)
    relay.start()
    send(datagrams, ("127.0.0.1", relay.port))
    relay.join()
    time.sleep(1.2)  # two intervals: the last datagrams judged and on the page
    page = probe.scrape()
    status = probe.stop()
    records = probe.records()
    drops = len(faults.get("drop", ()))
    duplicates = len(faults.get("duplicate", ()))
    swaps = len(faults.get("swap", ()))
    # A lone drop breaks the continuity counters once; two in a row once too.
    gaps = len({d for d in faults.get("drop", ()) if d - 1 not in faults.get("drop", ())})
    total = final(records)["total"]
    assert final(records)["transport"] == "rtp"
    assert total["rtp_lost"] == drops
    assert total["rtp_duplicates"] == duplicates
    assert total["rtp_reordered"] == swaps
    assert total["datagrams"] == len(datagrams) - drops + duplicates
    assert total["transport_packets"] == 7 * (len(datagrams) - drops)
    assert total["errors"]["continuity"] == gaps
    # The delivery index counts a packet out of order as lost where it was expected.
    assert total["media_loss"] == 7 * (drops + swaps)
    assert final(records)["probe"]["dropped_total"] == 0
    assert abs(final(records)["media_rate_bps"] - RATE) < RATE * 1e-3
    # Every error as it happened, with its PID; the intervals add up to the total.
    errors = [r for r in records if r["type"] == "error"]
    assert sum(1 for e in errors if e["indicator"] == "continuity") == gaps
    assert all(e["pid"] == gen.PCR_PID for e in errors if e["indicator"] == "continuity")
    assert sum(e["value"] for e in errors if e["indicator"] == "media-loss") == total["media_loss"]
    intervals = [r for r in records if r["type"] in ("interval", "final")]
    for key in ("datagrams", "rtp_lost", "rtp_duplicates", "rtp_reordered", "media_loss"):
        assert sum(r["interval"][key] for r in intervals) == total[key], key
    # The clock against arrival time in every interval that had PCRs (some 25 in 0.5 s),
    # not only when a segment of 4096 is judged; since the start, the farthest of them.
    with_pcrs = [r for r in intervals if r["interval"]["datagrams"] > 20]
    assert len(with_pcrs) >= 4
    for r in with_pcrs:
        assert r["interval"]["pcr_jitter_max_ns"] is not None, r
        assert r["interval"]["frequency_offset_hz"] is not None, r
        pcr = [p for p in r["pids"] if p["pid"] == gen.PCR_PID][0]
        assert pcr["pcr_jitter_max_ns"][0] == r["interval"]["pcr_jitter_max_ns"]
    assert total["pcr_jitter_max_ns"] == max(r["interval"]["pcr_jitter_max_ns"] for r in intervals
                                             if r["interval"]["pcr_jitter_max_ns"] is not None)
    # The metrics page says the same.
    samples = parse_page(page)
    assert sample(samples, "quendle_rtp_lost_datagrams_total") == drops
    assert sample(samples, "quendle_rtp_duplicate_datagrams_total") == duplicates
    assert sample(samples, "quendle_errors_total", indicator="continuity") == gaps
    assert sample(samples, "quendle_probe_dropped_datagrams_total") == 0
    # Every other indicator is clean; those against arrival time judge the sender's pacing
    # by sleeps, which a probe may well find wanting.
    arrival = {"frequency-offset", "drift-rate", "jitter"}
    assert all(n == 0 for k, n in total["errors"].items() if k not in arrival | {"continuity"})
    # The whole stream check agrees on the counters, and finds no PAT: the generator
    # writes none, an error of priority 1 that makes every run fail.
    assert total["indicators"]["Continuity_count_error"] == gaps
    assert total["indicators"]["PAT_error"] >= 1
    assert sample(samples, "quendle_errors_total", indicator="Continuity_count_error") == gaps
    assert status == 1


def test_status_lines_and_final_report(work):
    port = free_port()
    probe = Probe([f"udp://127.0.0.1:{port}"], work, interval=0.3, metrics=False)
    send(stream_datagrams(1), ("127.0.0.1", port))
    time.sleep(0.7)
    assert probe.stop(signal.SIGINT) in (0, 1)
    lines = probe.stdout.splitlines()
    final_at = [i for i, line in enumerate(lines) if line.endswith(" final")]
    assert len(final_at) == 1 and final_at[0] == len(lines) - 2
    assert f"udp://127.0.0.1:{port} 127.0.0.1:" in lines[-1]
    assert " since start: 2.00 Mbit/s " in lines[-1]
    assert " loss 0 " in lines[-1] and "continuity" not in lines[-1]
    assert sum(" Mbit/s " in line for line in lines) >= 3


def test_promtool_finds_the_page_clean(work):
    promtool = shutil.which("promtool")
    if promtool is None:
        pytest.skip("no promtool (Debian's prometheus package)")
    port = free_port()
    probe = Probe([f"rtp://127.0.0.1:{port}"], work)
    datagrams = stream_datagrams(1)
    relay = Relay(("127.0.0.1", port), len(datagrams), drop={10})
    relay.start()
    send(datagrams, ("127.0.0.1", relay.port))
    relay.join()
    time.sleep(1.2)
    page = probe.scrape()
    probe.stop()
    assert page.endswith("\n")
    lint = subprocess.run([promtool, "check", "metrics"], input=page.encode(), capture_output=True)
    assert lint.returncode == 0, lint.stdout.decode() + lint.stderr.decode()
    assert lint.stdout.decode().strip() == "" and lint.stderr.decode().strip() == ""
    # Help and type once per family, before its samples.
    names = [line.split()[2] for line in page.splitlines() if line.startswith("# TYPE ")]
    assert len(names) == len(set(names))
    assert all(n.startswith("quendle_") for n in names)


def test_alerting_rules_pass_their_unit_tests():
    promtool = shutil.which("promtool")
    if promtool is None:
        pytest.skip("no promtool (Debian's prometheus package)")
    rules = os.path.join(SOURCE_DIR, "contrib", "prometheus", "quendle-rules.yml")
    tests = os.path.join(SOURCE_DIR, "contrib", "prometheus", "quendle-rules-test.yml")
    check = subprocess.run([promtool, "check", "rules", rules], capture_output=True)
    assert check.returncode == 0, check.stdout.decode() + check.stderr.decode()
    run = subprocess.run([promtool, "test", "rules", tests], capture_output=True,
                         cwd=os.path.dirname(tests))
    assert run.returncode == 0, run.stdout.decode() + run.stderr.decode()


def query(port, expression):
    url = f"http://127.0.0.1:{port}/api/v1/query?" + urllib.parse.urlencode({"query": expression})
    with urllib.request.urlopen(url, timeout=5) as r:
        answer = json.loads(r.read().decode())
    assert answer["status"] == "success", answer
    return answer["data"]["result"]


def test_a_prometheus_server_scrapes_two_probes(work):
    server = shutil.which("prometheus")
    if server is None:
        pytest.skip("no prometheus (Debian's prometheus package)")
    ports = [free_port(), free_port()]
    listing = os.path.join(work, "sources")
    with open(listing, "w") as f:
        f.write(f"# the first probe's sources\n\nrtp://127.0.0.1:{ports[0]}  news one  # a name\n")
    probes = [Probe([], work, extra=["--sources", listing]),
              Probe([f"rtp://127.0.0.1:{ports[1]}"], work)]
    web = free_port(socket.SOCK_STREAM)
    config = os.path.join(work, "prometheus.yml")
    with open(config, "w") as f:
        f.write("global:\n  scrape_interval: 1s\n  evaluation_interval: 1s\n"
                "scrape_configs:\n  - job_name: quendle\n    static_configs:\n"
                f"      - targets: ['127.0.0.1:{probes[0].metrics_port}', "
                f"'127.0.0.1:{probes[1].metrics_port}']\n")
    prometheus = subprocess.Popen(
        [server, f"--config.file={config}", f"--storage.tsdb.path={os.path.join(work, 'tsdb')}",
         f"--web.listen-address=127.0.0.1:{web}"],
        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        deadline = time.monotonic() + 30
        while True:
            try:
                with urllib.request.urlopen(f"http://127.0.0.1:{web}/-/ready", timeout=1):
                    break
            except OSError:
                assert time.monotonic() < deadline and prometheus.poll() is None
                time.sleep(0.2)
        datagrams = stream_datagrams(2)
        relays = [Relay(("127.0.0.1", ports[0]), len(datagrams), drop={30, 31, 90}),
                  Relay(("127.0.0.1", ports[1]), len(datagrams))]
        for relay in relays:
            relay.start()
        senders = [threading.Thread(target=send, args=(datagrams, ("127.0.0.1", r.port)))
                   for r in relays]
        for t in senders:
            t.start()
        for t in senders + relays:
            t.join()
        expected = {probes[0].metrics_port: 3.0, probes[1].metrics_port: 0.0}
        deadline = time.monotonic() + 30
        while True:
            got = {int(r["metric"]["instance"].rsplit(":", 1)[1]): float(r["value"][1])
                   for r in query(web, "quendle_rtp_lost_datagrams_total")}
            if got == expected or time.monotonic() > deadline:
                break
            time.sleep(0.5)
        assert got == expected
        flows = {r["metric"]["flow"] for r in query(web, "quendle_rtp_lost_datagrams_total")}
        assert flows == {"news one", f"rtp://127.0.0.1:{ports[1]}"}
        up = query(web, 'count(up{job="quendle"} == 1)')
        assert float(up[0]["value"][1]) == 2
    finally:
        prometheus.send_signal(signal.SIGTERM)
        prometheus.wait(timeout=30)
        for probe in probes:
            probe.stop()


def test_the_probes_own_drops_are_told_apart_from_stream_loss(work):
    """The probe is stopped (SIGSTOP) while a burst comes, its socket buffer small: what
    overflows is counted by the kernel as the probe's, and the stream's own loss is what
    the relay dropped."""
    port = free_port()
    probe = Probe([f"rtp://127.0.0.1:{port}"], work, extra=["--receive-buffer", "65536"])
    datagrams = stream_datagrams(3)
    injected = {40, 41, 500}
    relay = Relay(("127.0.0.1", port), len(datagrams), drop=injected)
    relay.start()
    pause = threading.Timer(0.6, probe.process.send_signal, args=(signal.SIGSTOP,))
    resume = threading.Timer(1.6, probe.process.send_signal, args=(signal.SIGCONT,))
    pause.start()
    resume.start()
    send(datagrams, ("127.0.0.1", relay.port))
    relay.join()
    resume.join()
    time.sleep(1.2)
    probe.stop()
    records = probe.records()
    last = final(records)
    dropped = last["probe"]["dropped_total"]
    assert dropped > 0
    assert last["total"]["datagrams"] + dropped + len(injected) == len(datagrams)
    # The sequence numbers lose both; the probe's share is known and reported apart.
    assert last["total"]["rtp_lost"] == len(injected) + dropped
    probe_events = [r for r in records if r["type"] == "error" and r["indicator"] == "probe-drops"]
    assert sum(e["value"] for e in probe_events) == dropped


def table_stream_datagrams(seconds, **faults):
    """A stream of ts_build's (2 packets a ms, 3 Mbit/s) with the faults given, as raw UDP
    datagrams of 7 packets: (send time from start, payload)."""
    data = ts_build.build(duration_ms=int(seconds * 1000), **faults)
    size = 7 * ts_build.PACKET
    return [(i / size * 7 / 2 / 1000, data[i:i + size]) for i in range(0, len(data), size)]


@pytest.mark.parametrize("flow", [
    pytest.param(dict(faults=dict(pat_gaps=[(0, 10_000)]), indicator="PAT_error", pid=0),
                 id="no-pat"),
    pytest.param(dict(faults=dict(pmt_gaps={1: [(0, 10_000)]}), indicator="PMT_error",
                      pid=0x1000), id="no-pmt"),
])
def test_a_missing_table_is_an_error_while_the_stream_runs(work, flow):
    """A sender that never sends the PAT (or the PMT of the program its PAT names): the
    probe finds PAT_error (PMT_error) as soon as 0.5 s pass on the arrival clock without
    one, and again for each further 0.5 s, in the events, the interval records and the
    metrics page while the stream still runs; not once more at the end."""
    port = free_port()
    probe = Probe([f"udp://127.0.0.1:{port}"], work, interval=0.5)
    datagrams = table_stream_datagrams(3, **flow["faults"])
    sender = threading.Thread(target=send, args=(datagrams, ("127.0.0.1", port)))
    sender.start()
    time.sleep(2.0)
    running_page = parse_page(probe.scrape())
    sender.join()
    sent_until = time.time_ns()
    time.sleep(0.3)  # the last datagrams judged
    probe.stop()
    records = probe.records()
    first_arrival = min(r["start_ns"] for r in records if r["type"] == "interval"
                        and r["interval"]["datagrams"] > 0)
    name = flow["indicator"]
    events = [r for r in records if r["type"] == "error" and r["indicator"] == name]
    # One a limit of 0.5 s, for the 3 s the stream lasts (the last maybe not reached by the
    # last datagram's arrival); each raised when its limit had passed, with the time without
    # one, while the stream ran.
    assert len(events) in (5, 6), events
    for k, e in enumerate(events, start=1):
        assert e["pid"] == flow["pid"]
        assert 500 * k < e["value"] < 500 * k + 100, (k, e)
        assert e["time_ns"] <= sent_until
    assert events[0]["time_ns"] - first_arrival > 0.4e9
    # The interval records carry them as they came, and the end adds none.
    intervals = [r for r in records if r["type"] in ("interval", "final")]
    assert sum(r["interval"]["indicators"][name] for r in intervals) == len(events)
    assert final(records)["total"]["indicators"][name] == len(events)
    # The page scraped while the stream ran already counts them.
    assert sample(running_page, "quendle_errors_total", indicator=name) >= 2
    other = "PMT_error" if name == "PAT_error" else "PAT_error"
    assert final(records)["total"]["indicators"][other] == 0


def test_wrong_calls():
    for args, message in [([], "missing source"),
                          (["udp://239.1.1.1"], "no port"),
                          (["--interval", "0", "udp://:5000"], "invalid interval"),
                          (["--interval", "0.049", "udp://:5000"], "invalid interval"),
                          (["--interval", "1e10", "udp://:5000"], "invalid interval"),
                          (["--duration", "1e300", "udp://:5000"], "invalid duration"),
                          (["--bogus", "udp://:5000"], "unrecognized option")]:
        result = subprocess.run([QUENDLE, "monitor", *args], capture_output=True)
        assert result.returncode == 2, args
        assert message in result.stderr.decode(), (args, result.stderr)


SENDER = r"""
import socket, struct, sys, time
sys.path.insert(0, sys.argv[1])
import monitor_test as m
family = socket.AF_INET6 if ":" in sys.argv[3] else socket.AF_INET
s = socket.socket(family, socket.SOCK_DGRAM)
if sys.argv[2] != "-":
    s.bind((sys.argv[2], 0))
if family == socket.AF_INET6:
    s.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_MULTICAST_IF, socket.if_nametoindex(sys.argv[5]))
else:
    s.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_TTL, 4)
datagrams = m.stream_datagrams(1)[: int(sys.argv[6])]
start = time.monotonic()
for at, payload in datagrams:
    delay = start + at - time.monotonic()
    if delay > 0:
        time.sleep(delay)
    s.sendto(payload, (sys.argv[3], int(sys.argv[4])))
"""


class Namespaces:
    """A sender's and a probe's network namespace over a veth pair, with multicast routes;
    removed at the end. Nothing leaves them."""

    def __init__(self):
        tag = f"{os.getpid() % 100000}"
        self.sender, self.probe = f"qsnd{tag}", f"qprb{tag}"
        self.sender_if, self.probe_if = f"qs{tag}", f"qp{tag}"
        steps = [
            ["netns", "add", self.sender], ["netns", "add", self.probe],
            ["link", "add", self.sender_if, "netns", self.sender, "type", "veth", "peer", "name",
             self.probe_if, "netns", self.probe],
            ["-n", self.sender, "addr", "add", "10.231.0.1/24", "dev", self.sender_if],
            ["-n", self.sender, "addr", "add", "10.231.0.3/24", "dev", self.sender_if],
            ["-n", self.sender, "addr", "add", "fd00:231::1/64", "dev", self.sender_if, "nodad"],
            ["-n", self.probe, "addr", "add", "10.231.0.2/24", "dev", self.probe_if],
            ["-n", self.probe, "addr", "add", "fd00:231::2/64", "dev", self.probe_if, "nodad"],
            ["-n", self.sender, "link", "set", self.sender_if, "up"],
            ["-n", self.probe, "link", "set", self.probe_if, "up"],
            ["-n", self.sender, "link", "set", "lo", "up"],
            ["-n", self.probe, "link", "set", "lo", "up"],
            ["-n", self.sender, "route", "add", "224.0.0.0/4", "dev", self.sender_if],
            ["-n", self.probe, "route", "add", "224.0.0.0/4", "dev", self.probe_if],
        ]
        try:
            for step in steps:
                subprocess.run(["ip", *step], check=True, capture_output=True)
        except subprocess.CalledProcessError as e:
            self.close()
            pytest.skip(f"no network namespaces here: ip {' '.join(e.cmd[1:])}: {e.stderr.decode()}")

    def send(self, source, group, port, count):
        subprocess.run(["ip", "netns", "exec", self.sender, sys.executable, "-c", SENDER,
                        os.path.dirname(os.path.abspath(__file__)), source, group, str(port),
                        self.sender_if, str(count)], check=True)

    def close(self):
        for name in (self.sender, self.probe):
            subprocess.run(["ip", "netns", "del", name], capture_output=True)


@pytest.fixture
def namespaces():
    if os.geteuid() != 0:
        pytest.skip("network namespaces need root")
    if shutil.which("ip") is None:
        pytest.skip("no ip (iproute2)")
    spaces = Namespaces()
    yield spaces
    spaces.close()


def test_multicast_joins_between_namespaces(work, namespaces):
    """Any-source and source-specific joins, IPv4 and IPv6, and two groups on one port kept
    apart; each flow gets exactly what was sent to it, from the sender it names."""
    port = 5500
    listing = os.path.join(work, "sources")
    with open(listing, "w") as f:
        f.write(f"udp://239.10.0.1:{port} asm\n"
                f"udp://10.231.0.1@232.10.0.2:{port} ssm\n"
                f"udp://239.10.0.3:{port} same-port\n"
                f"udp://[ff3e::10:1]:{port} asm6\n")
    probe = Probe([], work, metrics=False, extra=["--sources", listing, "--interface",
                                                  namespaces.probe_if],
                  prefix=["ip", "netns", "exec", namespaces.probe])
    time.sleep(0.3)  # the joins reach the sender's side
    sent = {"asm": 150, "ssm": 120, "same-port": 90, "asm6": 60}
    namespaces.send("10.231.0.1", "239.10.0.1", port, sent["asm"])
    namespaces.send("10.231.0.1", "232.10.0.2", port, sent["ssm"])
    namespaces.send("10.231.0.3", "232.10.0.2", port, 70)  # not the named source
    namespaces.send("10.231.0.3", "239.10.0.3", port, sent["same-port"])
    namespaces.send("-", "ff3e::10:1", port, sent["asm6"])
    time.sleep(1.0)
    probe.stop()
    records = probe.records()
    for name, count in sent.items():
        last = final(records, name)
        assert last["total"]["datagrams"] == count, (name, last["total"])
        assert last["total"]["rtp_lost"] == 0, name
        assert last["transport"] == "rtp"
    assert final(records, "ssm")["source"].startswith("10.231.0.1:")
    assert final(records, "same-port")["source"].startswith("10.231.0.3:")
    assert final(records, "asm6")["source"].startswith("[fd00:231::1]:")
    assert final(records, "asm6")["destination"] == f"[ff3e::10:1]:{port}"
