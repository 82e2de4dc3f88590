# SPDX-License-Identifier: MIT
"""quendle pcr --check on streams as they arrived: captures and M2TS files written by
capture_gen with known delivery, the expected figures following from its parameters; the
same stream in every container and link type; a real sender's loopback capture against
tshark's reading of it.

Usage: capture_check_test.py QUENDLE DATA_DIR"""

import json
import re
import math
import os
import shutil
import struct
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import capture_gen as gen  # noqa: E402
import memory_use  # noqa: E402

failures = []


def check(name, condition, detail=""):
    if not condition:
        failures.append(f"{name}: {detail}")


def near(a, b, tolerance):
    return a is not None and b is not None and abs(a - b) <= tolerance


def run(quendle, *args):
    return subprocess.run([quendle, "pcr", *args], capture_output=True)


def judge(quendle, work, name, data, *options):
    path = os.path.join(work, name)
    if data is not None:
        with open(path, "wb") as out:
            out.write(data)
    result = run(quendle, "--check", "--json", *options, path)
    try:
        return json.loads(result.stdout), result.returncode
    except json.JSONDecodeError:
        check(name, False, f"exit {result.returncode}: {result.stderr.decode()}")
        return None, result.returncode


def only_flow(document):
    flows = document["flows"]
    check("flows", len(flows) == 1, f"{len(flows)} flows")
    return flows[0]


def ideal_delivery(quendle, work):
    """Datagrams at the transport rate: the delay factor is one datagram's time, the PCRs
    sit on the arrival clock (their place in the datagram corrected for)."""
    for rate, per in ((3_000_000, 7), (10_000_000, 7), (1_000_000, 4)):
        stream = gen.Stream(rate_bps=rate, packets=per * 1500, pcr_every=11)
        document, code = judge(quendle, work, f"ideal-{rate}.pcap",
                               gen.capture(gen.datagrams(stream, per, micro=False)))
        if document is None:
            continue
        flow = only_flow(document)
        name = f"ideal {rate} bit/s, {per} a datagram"
        expected_df = per * 188 * 8 / rate * 1e3
        df = flow["mdi"]["delay_factor_ms"]
        check(name, code == 0, f"exit {code}")
        check(name, all(near(df[k], expected_df, 1e-5) for k in ("min", "mean", "max")),
              f"delay factor {df}, expected {expected_df}")
        check(name, near(flow["media_rate_bps"], rate, rate * 1e-6),
              f"media rate {flow['media_rate_bps']}")
        check(name, flow["ts_per_datagram"] == per and flow["transport"] == "udp", str(flow)[:200])
        arrival = flow["pids"][0]["arrival"]
        # PCRs are whole ticks: half a tick (18.5 ns) from the true time at most. Without
        # the correction, a PCR early in its datagram would be (per - 1) packets late.
        check(name, arrival["overall_jitter_ns"]["max_abs"] < 19.0,
              f"jitter {arrival['overall_jitter_ns']}")
        check(name, abs(arrival["frequency_offset_hz"]) < 0.05,
              f"frequency offset {arrival['frequency_offset_hz']}")
        check(name, arrival["clock"] == "capture" and arrival["drift_rate_hz_per_s"] is None,
              str(arrival)[:200])
        counts = arrival["overall_jitter_ns"]["histogram"]["counts"]
        check(name, sum(counts) == arrival["pcrs"] == flow["pids"][0]["pcrs"],
              f"histogram {counts}, {arrival['pcrs']} PCRs")


def pacing_and_noise(quendle, work):
    """Delivery that moves datagrams off their schedule without touching the sender's clock:
    arrival noise on an exact clock, a sender's bursts and stall, a step of the capture's
    clock. The clock's figures are the generator's, no limit is judged on a figure the
    capture cannot measure well enough, and the jitter still shows what happened."""
    import random
    rate, per, seconds = 300_000, 7, 60

    def arrival_of(delivery):
        return only_flow(delivery)["pids"][0]["arrival"]

    # Arrival noise, uniform within +-A, on a clock 20 ppm fast that does not drift.
    for amplitude_us in (10, 100, 300):
        stream = gen.Stream(rate_bps=rate, packets=int(rate * seconds / 1504), pcr_every=5,
                            offset_hz=540.0)
        errors = 0
        for seed in range(10):
            noise = random.Random(seed * 1000 + amplitude_us)
            delay = (lambda n, r=noise, a=amplitude_us: r.uniform(-a, a) * 1000)
            document, code = judge(quendle, work, "noise.pcap",
                                   gen.capture(gen.datagrams(stream, per, delay=delay, micro=False)))
            if document is None:
                continue
            arrival = arrival_of(document)
            name = f"noise +-{amplitude_us} us, capture {seed}"
            errors += arrival["errors"]["drift_rate"] + arrival["errors"]["frequency_offset"]
            fo = arrival["frequency_offset"]
            check(name, fo["judged"] and abs(fo["hz"] - 540.0) < 5 * fo["uncertainty_hz"] + 0.01,
                  str(fo))
            dr = arrival["drift_rate"]
            # The drift's uncertainty over 60 s at this noise is above a quarter of 0.075
            # Hz/s; at +-10 us it may be below, and then the figure is near 0.
            check(name, dr["judged"] == (dr["uncertainty_hz_per_s"] < 0.075 / 4) and
                  (dr["judged"] or dr["reason"] == "its uncertainty is not below a quarter of the limit"),
                  str(dr))
            if amplitude_us >= 100:
                check(name, not dr["judged"], str(dr))
            check(name, code == 0, f"exit {code}")
        check(f"noise +-{amplitude_us} us", errors == 0, f"{errors} errors in ten captures")

    # Exact stamps over 40 s: offsets and drifts measured and judged as before.
    for offset_ppm, drift, fo_error, dr_error in ((20, 0.0, 0, 0), (40, 0.0, 1, 0), (0, 0.05, 0, 0),
                                                  (0, 0.1, 0, 1)):
        stream = gen.Stream(rate_bps=rate, packets=int(rate * 40 / 1504), pcr_every=5,
                            offset_hz=offset_ppm * 27.0, drift_hz_per_s=drift)
        document, code = judge(quendle, work, "exact.pcap",
                               gen.capture(gen.datagrams(stream, per, micro=False)))
        if document is None:
            continue
        arrival = arrival_of(document)
        name = f"exact {offset_ppm} ppm, {drift} Hz/s"
        check(name, arrival["frequency_offset"]["judged"] and arrival["drift_rate"]["judged"],
              str(arrival)[:300])
        expected_fo = offset_ppm * 27.0 + drift * 20  # the offset at the middle of 40 s
        check(name, near(arrival["frequency_offset_hz"], expected_fo, 0.05), str(arrival["frequency_offset"]))
        check(name, near(arrival["drift_rate_hz_per_s"], drift, 1e-3), str(arrival["drift_rate"]))
        check(name, arrival["errors"]["frequency_offset"] == fo_error and
              arrival["errors"]["drift_rate"] == dr_error, str(arrival["errors"]))

    # A sender whose first 1.5 s and last 2 s go out in bursts and who stalls for 300 ms at
    # 30 s, catching up ten times as fast: its clock (20 ppm fast) is still measured.
    stream = gen.Stream(rate_bps=rate, packets=int(rate * seconds / 1504), pcr_every=5,
                        offset_hz=540.0)
    end = stream.send_time(len(stream.packets) - 1)

    def paced(n):
        s = stream.send_time(min(n * per + per - 1, len(stream.packets) - 1))
        if s < 1.5:
            return (s * 0.05 - s) * 1e9
        if s > end - 2.0:
            return -(s - (end - 2.0)) * 0.95 * 1e9
        if 30.0 <= s < 30.3:
            return (30.3 + (s - 30.0) * 0.1 - s) * 1e9
        return 0.0

    document, code = judge(quendle, work, "paced.pcap",
                           gen.capture(gen.datagrams(stream, per, delay=paced, micro=False)))
    if document is not None:
        arrival = arrival_of(document)
        name = "bursts and a stall"
        check(name, abs(arrival["frequency_offset_hz"] - 540.0) < 3.0, str(arrival["frequency_offset"]))
        check(name, arrival["errors"] == {"frequency_offset": 0, "drift_rate": 0, "jitter": 0},
              str(arrival["errors"]))
        check(name, arrival["overall_jitter_ns"]["max_abs"] > 1.3e9, str(arrival["overall_jitter_ns"]))
        check(name, arrival["off_schedule_pcrs"] > 0 and arrival["clock_steps"]["count"] == 0,
              str(arrival)[:400])
        text = run(quendle, "--check", os.path.join(work, "paced.pcap")).stdout.decode()
        check(name, "PCRs off their schedule (bursts, stalls) left out of the offset" in text, text)

    # The capture's clock steps 1 s forward at 30 s: a step of its own, figures either side.
    stream = gen.Stream(rate_bps=rate, packets=int(rate * seconds / 1504), pcr_every=5,
                        offset_hz=540.0)
    stepped = (lambda n: 1e9 if stream.send_time(n * per) >= 30.0 else 0.0)
    document, code = judge(quendle, work, "stepped.pcap",
                           gen.capture(gen.datagrams(stream, per, delay=stepped, micro=False)))
    if document is not None:
        arrival = arrival_of(document)
        name = "a step of the capture's clock"
        steps = arrival["clock_steps"]
        check(name, steps["count"] == 1 and near(steps["first_ms"], 1000.0, 1e-3) and
              arrival["segments"] == 2, str(arrival)[:400])
        check(name, near(arrival["frequency_offset_hz"], 540.0, 1e-3), str(arrival["frequency_offset"]))
        check(name, arrival["errors"]["frequency_offset"] == 0 and arrival["errors"]["drift_rate"] == 0,
              str(arrival["errors"]))
        text = run(quendle, "--check", os.path.join(work, "stepped.pcap")).stdout.decode()
        said = re.search(r"the arrival clock stepped 1 times, first by ([0-9.]+) ms", text)
        check(name, said is not None and near(float(said.group(1)), 1000.0, 0.01), text)


def square_wave(quendle, work):
    """Datagrams alternately early and late by A: the delay factor grows by 2A, the PCRs'
    overall jitter is A, peak to peak 2A."""
    rate, per = 3_000_000, 7
    for a_us in (50, 400):
        stream = gen.Stream(rate_bps=rate, packets=per * 1500, pcr_every=7)
        delay = (lambda n, a=a_us: a * 1000 if n % 2 else -a * 1000)
        document, _ = judge(quendle, work, f"square-{a_us}.pcapng",
                            gen.capture(gen.datagrams(stream, per, delay=delay, micro=False),
                                        container="pcapng-ns"))
        if document is None:
            continue
        flow = only_flow(document)
        name = f"square wave +-{a_us} us"
        expected = per * 188 * 8 / rate * 1e3 + 2 * a_us / 1e3
        df = flow["mdi"]["delay_factor_ms"]
        check(name, near(df["max"], expected, 1e-4) and near(df["min"], expected, 1e-4),
              f"delay factor {df}, expected {expected}")
        jitter = flow["pids"][0]["arrival"]["overall_jitter_ns"]
        check(name, near(jitter["max_abs"], a_us * 1000, a_us * 20) and
              near(jitter["peak_to_peak"], 2 * a_us * 1000, a_us * 40), str(jitter)[:120])
        limited, code = judge(quendle, work, f"square-{a_us}.pcapng", None, "--max-jitter",
                              str(a_us * 500), "--max-delay-factor", str(expected - 0.01))
        if limited is not None:
            f = only_flow(limited)
            errors = f["pids"][0]["arrival"]["errors"]
            check(name, code == 1 and errors["jitter"] == 1 and
                  f["mdi"]["errors"]["delay_factor"] == len(f["mdi"]["intervals"]),
                  f"exit {code}, {errors}, {f['mdi']['errors']}")
            text = run(quendle, "--check", "--max-delay-factor", str(expected - 0.01),
                       os.path.join(work, f"square-{a_us}.pcapng")).stdout.decode()
            check(name, f"mdi: {len(f['mdi']['intervals'])} intervals above the delay factor "
                  "limit" in text, text[:300])


def clock_offset_and_drift(quendle, work):
    """A clock off by a known frequency, or drifting: the figures and their verdicts."""
    for offset_hz, error in ((400.0, 0), (-1200.0, 1)):
        stream = gen.Stream(rate_bps=2_000_000, packets=7 * 1200, pcr_every=9,
                            offset_hz=offset_hz)
        document, code = judge(quendle, work, f"offset{offset_hz}.pcap",
                               gen.capture(gen.datagrams(stream, 7, micro=False)))
        if document is None:
            continue
        arrival = only_flow(document)["pids"][0]["arrival"]
        name = f"frequency offset {offset_hz} Hz"
        check(name, near(arrival["frequency_offset_hz"], offset_hz, 0.5),
              f"measured {arrival['frequency_offset_hz']}")
        # The sender's packets take its own clock's time: corrected for, no false jitter.
        check(name, arrival["overall_jitter_ns"]["max_abs"] < 19.0,
              f"jitter {arrival['overall_jitter_ns']['max_abs']}")
        check(name, arrival["errors"]["frequency_offset"] == error and code == (1 if error else 0),
              f"errors {arrival['errors']}, exit {code}")
        events = [e["kind"] for e in only_flow(document)["pids"][0]["events"]]
        check(name, events.count("frequency-offset") == error, str(events))
    # 35 s at a low rate: long enough for the drift rate.
    for drift, error in ((0.05, 0), (0.3, 1)):
        stream = gen.Stream(rate_bps=150_000, packets=3500, pcr_every=3, drift_hz_per_s=drift)
        document, code = judge(quendle, work, f"drift{drift}.pcap",
                               gen.capture(gen.datagrams(stream, 7, micro=False)))
        if document is None:
            continue
        arrival = only_flow(document)["pids"][0]["arrival"]
        name = f"drift {drift} Hz/s"
        check(name, near(arrival["drift_rate_hz_per_s"], drift, drift * 0.02),
              f"measured {arrival['drift_rate_hz_per_s']}")
        check(name, arrival["errors"]["drift_rate"] == error, f"errors {arrival['errors']}")


def rtp_order_and_loss(quendle, work):
    """An RTP flow across the sequence wrap with datagrams lost, one duplicated and two
    swapped: the loss from the sequence numbers, and the transport packets judged in
    sequence order (the swap makes no continuity error)."""
    per = 7
    stream = gen.Stream(rate_bps=3_000_000, packets=per * 1000, pcr_every=10)
    delivery = gen.datagrams(stream, per, micro=False)
    lost = {300, 301, 700}
    order = [n for n in range(len(delivery)) if n not in lost]
    order.insert(order.index(451) + 1, 450)  # a duplicate
    at = order.index(498)
    order[at], order[at + 1] = order[at + 1], order[at]  # 498 and 499 swapped
    start = 65536 - 499  # the sequence wraps between datagrams 498 and 499
    for link, container in ((1, "pcap-ns"), (276, "pcapng-ns")):
        document, code = judge(quendle, work, f"rtp-{link}.pcap",
                               gen.capture(delivery, link, container, rtp_flow=True,
                                           sequence_start=start, order=order))
        if document is None:
            continue
        flow = only_flow(document)
        name = f"rtp over link type {link}"
        check(name, flow["transport"] == "rtp" and flow["ssrc"] == 0x5EED, str(flow)[:100])
        check(name, flow["rtp"] == {"lost": 3, "duplicates": 1, "reordered": 1}, str(flow["rtp"]))
        pid = flow["pids"][0]
        # Two places of loss; the swap and the duplicate make none.
        check(name, pid["continuity_errors"] == 2, f"{pid['continuity_errors']} continuity errors")
        mlr = flow["mdi"]["media_loss_rate"]
        check(name, mlr["total"] == (3 + 1) * per and not mlr["lower_bound"] and code == 1,
              f"media loss {mlr}, exit {code}")
        check(name, flow["packets"] == (len(delivery) - 3) * per, f"{flow['packets']} packets")


def rtp_restart(quendle, work):
    """A sender that starts its sequence anew (a jump of 40000, which looks like a step back) and later loses a datagram:
    the jump is no loss, the lost datagram is."""
    stream = gen.Stream(rate_bps=3_000_000, packets=7 * 1000, pcr_every=10)
    delivery = gen.datagrams(stream, 7, micro=False)
    order = [n for n in range(len(delivery)) if n != 700]
    data = gen.capture(delivery, rtp_flow=True, order=order)
    # Datagrams from 500 on carry sequence numbers 40000 higher.
    records = []
    at = 24
    while at < len(data):
        size = struct.unpack_from("<I", data, at + 8)[0]
        frame = bytearray(data[at:at + 16 + size])
        sequence = struct.unpack_from("!H", frame, 16 + 14 + 20 + 8 + 2)[0]
        if sequence >= 500:
            struct.pack_into("!H", frame, 16 + 14 + 20 + 8 + 2, (sequence + 40000) & 0xFFFF)
        records.append(bytes(frame))
        at += 16 + size
    document, code = judge(quendle, work, "restart.pcap", data[:24] + b"".join(records))
    if document is None:
        return
    flow = only_flow(document)
    check("rtp restart", flow["mdi"]["media_loss_rate"]["total"] == 7 and code == 1 and
          flow["packets"] == 999 * 7, f"{flow['mdi']['media_loss_rate']}, {flow['rtp']}, "
          f"{flow['packets']} packets, exit {code}")


def raw_burst_loss(quendle, work):
    """21 packets lost on raw UDP at a constant bitrate: the continuity counters show only
    21 mod 16 = 5 of them, the clock line all 21."""
    stream = gen.Stream(rate_bps=3_000_000, packets=7 * 600, pcr_every=10)
    delivery = gen.datagrams(stream, 7, micro=False)
    order = [n for n in range(len(delivery)) if n not in (200, 201, 202)]
    document, code = judge(quendle, work, "burst.pcap", gen.capture(delivery, order=order))
    if document is None:
        return
    flow = only_flow(document)
    mlr = flow["mdi"]["media_loss_rate"]
    check("raw burst loss", mlr["total"] == 21 and not mlr["lower_bound"] and flow["rtp"] is None
          and code == 1, f"media loss {mlr}, exit {code}")
    check("raw burst loss", near(flow["media_rate_bps"], 3_000_000, 3), f"{flow['media_rate_bps']}")
    # PCRs that do not put the packets at a constant rate (every interval a different
    # rate): the loss is what the counters show, and a lower bound.
    vbr = gen.Stream(rate_bps=3_000_000, packets=7 * 600, pcr_every=10,
                     pcr_errors={n: (n % 5) * 2700 for n in range(420)})
    document, code = judge(quendle, work, "burst-vbr.pcap",
                           gen.capture(gen.datagrams(vbr, 7, micro=False), order=order))
    if document is not None:
        mlr = only_flow(document)["mdi"]["media_loss_rate"]
        check("raw burst loss, variable rate", mlr["total"] == 5 and mlr["lower_bound"] and
              code == 1, f"media loss {mlr}, exit {code}")


def pcr_errors(quendle, work):
    """A tenth of the PCRs 2 us late: the accuracy finds exactly those, and the overall
    jitter shows them."""
    stream = gen.Stream(rate_bps=3_000_000, packets=7 * 1000, pcr_every=10,
                        pcr_errors={n: 54 for n in range(5, 700, 10)})
    document, code = judge(quendle, work, "pcr-errors.pcap",
                           gen.capture(gen.datagrams(stream, 7, micro=False)),
                           "--max-jitter", "1000")
    if document is None:
        return
    pid = only_flow(document)["pids"][0]
    check("pcr errors", pid["accuracy_ns"]["errors"] == 70, f"accuracy {pid['accuracy_ns']}")
    jitter = pid["arrival"]["overall_jitter_ns"]
    check("pcr errors", 1700 < jitter["max_abs"] < 2000, f"jitter {jitter['max_abs']}")
    check("pcr errors", pid["arrival"]["errors"]["jitter"] == 1 and code == 1,
          f"{pid['arrival']['errors']}, exit {code}")


def m2ts_stamps(quendle, work):
    """192-byte packets stamped at their send time, across the stamp's wrap (and with a
    writer that wraps one tick early): the figures of a perfect delivery."""
    stream = gen.Stream(rate_bps=3_000_000, packets=20000, pcr_every=10)
    plain, _ = judge(quendle, work, "plain.ts", b"".join(stream.packets))
    for wrap in (1 << 30, (1 << 30) - 1):
        start = wrap - 27_000_000 // 2  # wraps half a second in
        document, code = judge(quendle, work, "stamps.m2ts", gen.m2ts(stream, start, wrap))
        if document is None or plain is None:
            continue
        name = f"m2ts wrapping at {wrap}"
        pid = document["pids"][0]
        arrival = pid.pop("arrival")
        check(name, document["packet_size"] == 192 and pid == plain["pids"][0] and code == 0,
              "the figures of the plain stream")
        check(name, arrival["clock"] == "arrival_time_stamp" and
              arrival["overall_jitter_ns"]["max_abs"] < 40 and
              abs(arrival["frequency_offset_hz"]) < 0.05, str(arrival)[:200])
    check("plain stream", plain is not None and "arrival" not in plain["pids"][0],
          "no arrival figures without arrival times")


def same_figures(a, b, path=""):
    """Whether two documents agree, numbers within 2 ns or a millionth."""
    if isinstance(a, dict) and isinstance(b, dict):
        return a.keys() == b.keys() and all(same_figures(a[k], b[k], f"{path}.{k}") for k in a)
    if isinstance(a, list) and isinstance(b, list):
        if path.endswith("histogram.counts"):
            return sum(a) == sum(b) and len(a) == len(b) and \
                all(same_figures(x, y, path) for x, y in zip(a, b))
        return len(a) == len(b) and all(same_figures(x, y, path) for x, y in zip(a, b))
    if "histogram.counts" in path:
        return abs(a - b) <= 1  # a distance 1 ns from a bin's edge may fall either side
    if isinstance(a, float) or isinstance(b, float):
        return (a is not None and b is not None and
                math.isclose(a, b, rel_tol=1e-6, abs_tol=2e-3 if "start_s" in path else 2.0))
    return a == b


def every_container(quendle, work):
    """The same delivery (whole microseconds) in every container and over every link type:
    the same flows, PIDs and figures."""
    stream = gen.Stream(rate_bps=3_000_000, packets=7 * 800, pcr_every=10)
    delivery = gen.datagrams(stream, 7, micro=True)
    cases = [(c, 1, {}) for c in ("pcap-us", "pcap-ns-be", "pcapng-us", "pcapng-ns",
                                   "pcapng-2^-30")]
    cases += [("pcap-ns", link, {}) for link in (113, 276, 101, 12, 14, 0, 108)]
    cases += [("pcap-ns", 1, {"vlans": (0x8100,)}), ("pcap-ns", 1, {"vlans": (0x88A8, 0x8100)}),
              ("pcap-ns", 1, {"vlans": (0x9100,)}), ("pcap-ns", 1, {"fragment": True}),
              ("pcap-ns", 1, {"ipv6": True}), ("pcapng-ns", 276, {"ipv6": True})]
    base, _ = judge(quendle, work, "base.pcap", gen.capture(delivery))
    if base is None:
        return
    expected = base["flows"]
    for container, link, extra in cases:
        name = f"{container} link {link} {extra}"
        document, code = judge(quendle, work, "variant", gen.capture(delivery, link, container,
                                                                     **extra))
        if document is None:
            continue
        flows = document["flows"]
        if extra.get("ipv6"):
            check(name, flows and flows[0]["destination"] == "[ff0e::1]:1234" and
                  flows[0]["source"] == "[fd00::1]:5000", str(flows)[:120])
            for f in flows:
                f["destination"], f["source"] = "239.1.1.1:1234", "10.0.0.1:5000"
        check(name, document["capture"]["link_types"] == [link] and code == 0,
              f"{document['capture']}, exit {code}")
        check(name, same_figures(flows, expected), json.dumps(flows)[:300])
    fragmented, _ = judge(quendle, work, "fragments.pcap", gen.capture(delivery, fragment=True))
    if fragmented is not None:
        check("fragments", fragmented["capture"]["fragments"] == len(delivery),
              str(fragmented["capture"]))


def flows_and_options(quendle, work):
    """Two flows and an FEC flow beside one: every flow listed, --flow picks one."""
    stream = gen.Stream(rate_bps=2_000_000, packets=7 * 300, pcr_every=10)
    delivery = gen.datagrams(stream, 7, micro=False)
    one = gen.capture(delivery, rtp_flow=True)
    other = gen.capture(delivery, ipv6=True, order=[n for n in range(len(delivery)) if n != 100])
    # The two captures' records, interleaved by time, in one pcap; and FEC datagrams on
    # the RTP flow's port + 2.
    records = []
    for data in (one, other):
        at = 24
        while at < len(data):
            seconds, fraction, size, _ = __import__("struct").unpack_from("<IIII", data, at)
            records.append((seconds * 10**9 + fraction, data[at + 16:at + 16 + size]))
            at += 16 + size
    for n in range(0, len(delivery), 10):
        ip = gen.udp_ip(bytes(100), destination=("239.1.1.1", 1236))[0]
        records.append((delivery[n][0], gen.link_frame(1, ip)))
    records.sort(key=lambda r: r[0])
    path = os.path.join(work, "flows.pcap")
    with open(path, "wb") as out:
        out.write(gen.pcap(records))
    result = run(quendle, "--check", "--json", path)
    document = json.loads(result.stdout)
    kinds = [(f["destination"], f["transport"]) for f in document["flows"]]
    check("flows", kinds == [("239.1.1.1:1234", "rtp"), ("[ff0e::1]:1234", "udp"),
                             ("239.1.1.1:1236", "fec")], str(kinds))
    check("flows", document["flows"][2]["mdi"] is None and document["flows"][2]["pids"] == [],
          "the FEC flow is not judged as media")
    picked = run(quendle, "--check", "--json", "--flow", "[FF0E::1]:1234", path)
    flows = json.loads(picked.stdout)["flows"] if picked.stdout else []
    check("--flow", [f["destination"] for f in flows] == ["[ff0e::1]:1234"] and
          picked.returncode == 1,
          f"exit {picked.returncode}: {picked.stderr.decode()}")
    listed = run(quendle, "--format=csv", "--header", "--flow", "239.1.1.1:1234", path)
    lines = listed.stdout.decode().splitlines()
    check("listing", lines[0] == "packet,pid,pcr_ms,flow,arrival_ns" and len(lines) == 211 and
          all(line.split(",")[3] == "239.1.1.1:1234" for line in lines[1:]), str(lines[:3]))
    table = run(quendle, "--check", path)
    text = table.stdout.decode()
    check("table", table.returncode == 1 and "flow 239.1.1.1:1234 from 10.0.0.1:5000: rtp" in text
          and "relative to the capture's clock" in text and "fec" in text, text[:400])
    # The second flow alone: its events and its rows are named after it.
    second = run(quendle, "--check", "--flow", "[ff0e::1]:1234", path).stdout.decode()
    first_line = second.splitlines()[0]
    check("--flow events", first_line.startswith("flow [ff0e::1]:1234: packet 700 PID 256: "
                                                  "continuity error"), first_line)
    rows = run(quendle, "--flow", "[ff0e::1]:1234", path).stdout.decode().splitlines()
    check("--flow listing", len(rows) == 209 and
          all(r.split("\t")[3] == "[ff0e::1]:1234" for r in rows), str(rows[:2]))
    for args, message in ((["--flow", "239.1.1.1"], "ADDR:PORT"),
                          (["--flow", "239.1.1.9:1234"], "no datagram to 239.1.1.9:1234"),
                          (["--media-rate", "0"], "positive number"),
                          (["--max-jitter", "x"], "positive number")):
        wrong = run(quendle, "--check", *args, path)
        check(f"wrong {args}", wrong.returncode == 2 and message in wrong.stderr.decode(),
              f"exit {wrong.returncode}: {wrong.stderr.decode()}")
    fixed = run(quendle, "--check", "--json", "--media-rate", "4000000", path)
    rate = [f["media_rate_bps"] for f in json.loads(fixed.stdout)["flows"][:2]]
    check("--media-rate", rate == [4e6, 4e6], str(rate))


def damaged_captures(quendle, work):
    """A capture cut inside a record is read to its last whole record; one whose record
    header is broken is reported as far as it was read, with the reason, exit status 2."""
    stream = gen.Stream(rate_bps=2_000_000, packets=7 * 200, pcr_every=10)
    whole = gen.capture(gen.datagrams(stream, 7, micro=False))
    record = 16 + struct.unpack_from("<I", whole, 24 + 8)[0]  # every record is this long
    cut, code = judge(quendle, work, "cut.pcap", whole[:-100])
    if cut is not None:
        check("cut capture", code == 0 and cut["capture"]["truncated_records"] == 1 and
              cut["capture"]["records"] == 199 and cut["capture"]["error"] is None,
              f"{cut['capture']}, exit {code}")
    broken = bytearray(whole)
    struct.pack_into("<I", broken, 24 + 150 * record + 8, 20 << 20)  # record 150's length
    document, code = judge(quendle, work, "broken.pcap", bytes(broken))
    if document is not None:
        flow = only_flow(document)
        check("broken capture", code == 2 and "damaged" in (document["capture"]["error"] or "")
              and flow["packets"] == 150 * 7, f"{document['capture']}, exit {code}")
    result = run(quendle, "--check", os.path.join(work, "broken.pcap"))
    check("broken capture", result.returncode == 2 and
          "the capture is damaged" in result.stderr.decode(), result.stderr.decode())


def many_flows(quendle, work):
    """3000 flows of one datagram each: every one listed, the first 1024 judged, in bounded
    memory and time."""
    packets = gen.Stream(rate_bps=1_000_000, packets=7, pcr_every=3).packets
    records = []
    for n in range(3000):
        ip = gen.udp_ip(b"".join(packets), destination=(f"239.2.{n // 250}.{n % 250}", 5000))[0]
        records.append((10**18 + n * 1000, gen.link_frame(1, ip)))
    path = os.path.join(work, "many.pcap")
    with open(path, "wb") as out:
        out.write(gen.pcap(records))
    probe, peak_kib = memory_use.peak_kib([quendle, "pcr", "--check", "--json", "--quiet", path],
                                          capture_output=True)
    document = json.loads(probe.stdout)
    flows = document["flows"]
    judged = [f for f in flows if f["mdi"] is not None]
    check("many flows", len(flows) == 3000 and len(judged) == 1024 and
          all(f["packets"] == 7 for f in judged) and
          all(f["pids"] == [] and f["datagrams"] == 1 for f in flows[1024:]),
          f"{len(flows)} flows, {len(judged)} judged")
    check("many flows", *memory_use.within(quendle, peak_kib, 96 * 1024))
    # Those beyond the limit are named as not judged, and the capture cannot pass.
    check("many flows", document["unjudged_flows"] == 3000 - 1024 and
          [f["judged"] for f in flows] == [True] * 1024 + [False] * (3000 - 1024),
          f"{document['unjudged_flows']} unjudged")
    limited = run(quendle, "--check", "--max-flows", "2990", path)
    check("many flows", limited.returncode == 1 and
          b"10 media flows not judged (more than --max-flows=2990)" in limited.stderr,
          f"exit {limited.returncode}: {limited.stderr[-200:]}")
    everything = run(quendle, "--check", "--quiet", "--max-flows", "3000", path)
    check("many flows", everything.returncode == 0 and b"not judged" not in everything.stdout,
          f"exit {everything.returncode}: {everything.stderr[-200:]}")


def raw_loss_every_100th(quendle, work):
    """A raw-UDP flow at 1.5 Mbit/s that lost every 100th datagram (7 packets, most of them
    null-free but counted alike): the media rate is the stream's, not the bytes received,
    and the loss counts every packet of every lost datagram."""
    rate, per = 1_500_000, 7
    stream = gen.Stream(rate_bps=rate, packets=per * 3000, pcr_every=10)
    delivery = gen.datagrams(stream, per, micro=False)
    lost = [n for n in range(len(delivery)) if n % 100 == 50]
    order = [n for n in range(len(delivery)) if n % 100 != 50]
    document, code = judge(quendle, work, "raw-every-100th.pcap",
                           gen.capture(delivery, order=order))
    if document is None:
        return
    flow = only_flow(document)
    mlr = flow["mdi"]["media_loss_rate"]
    check("raw loss every 100th", near(flow["media_rate_bps"], rate, rate * 1e-5),
          f"media rate {flow['media_rate_bps']}")
    check("raw loss every 100th", mlr["total"] == len(lost) * per and not mlr["lower_bound"] and
          code == 1, f"media loss {mlr}, {len(lost) * per} lost, exit {code}")
    # The delay factor of a datagram sent at the stream's rate: one datagram's time.
    df = flow["mdi"]["delay_factor_ms"]
    check("raw loss every 100th", near(df["max"], per * 188 * 8 / rate * 1e3, 1e-3), str(df))


def rtp_stray_late_copy(quendle, work):
    """Datagram 150 again after 299, nothing lost: a duplicate, no loss, no restart, no
    continuity error, and the media rate the stream's."""
    rate, per = 1_200_000, 7
    stream = gen.Stream(rate_bps=rate, packets=per * 400, pcr_every=10)
    delivery = gen.datagrams(stream, per, micro=False)
    records = gen.flow_records(delivery, rtp_flow=True)
    # The copy arrives 1 us after datagram 299; every other datagram keeps its time.
    records.insert(300, (records[299][0] + 1000, records[150][1]))
    document, code = judge(quendle, work, "rtp-stray.pcap", gen.write(records))
    if document is None:
        return
    flow = only_flow(document)
    name = "rtp stray late copy"
    check(name, flow["rtp"] == {"lost": 0, "duplicates": 1, "reordered": 0}, str(flow["rtp"]))
    check(name, flow["mdi"]["media_loss_rate"]["total"] == 0, str(flow["mdi"]["media_loss_rate"]))
    pid = flow["pids"][0]
    check(name, pid["continuity_errors"] == 0 and pid["accuracy_ns"]["errors"] == 0,
          f"{pid['continuity_errors']} continuity, {pid['accuracy_ns']}")
    check(name, near(flow["media_rate_bps"], rate, rate * 1e-6) and code == 0,
          f"media rate {flow['media_rate_bps']}, exit {code}")
    check(name, flow["packets"] == len(delivery) * per, f"{flow['packets']} packets")


def two_sources(quendle, work):
    """Two senders to one group and port, each a clean stream of its own with its own PCR
    clock: an error naming both with their datagram counts; each judged alone."""
    per = 7
    first = gen.Stream(rate_bps=3_000_000, packets=per * 300, pcr_every=10)
    second = gen.Stream(rate_bps=1_500_000, packets=per * 200, pcr_every=10, first_pcr=5 * 10**9)
    group = ("239.1.1.1", 1234)
    records = gen.merge(
        gen.flow_records(gen.datagrams(first, per, micro=False), source=("10.0.0.1", 4000),
                         destination=group),
        gen.flow_records(gen.datagrams(second, per, start_ns=1_700_000_000 * 10**9 + 333_000,
                                       micro=False), source=("10.0.0.2", 4000),
                         destination=group))
    path = os.path.join(work, "two-sources.pcap")
    with open(path, "wb") as out:
        out.write(gen.write(records))
    document, code = judge(quendle, work, "two-sources.pcap", None)
    if document is None:
        return
    message = ("2 sources send to 239.1.1.1:1234: 10.0.0.1:4000 (300 datagrams), "
               "10.0.0.2:4000 (200)")
    shared = document["shared_destinations"]
    check("two sources", len(shared) == 1 and shared[0]["message"] == message and
          shared[0]["sources"] == [{"source": "10.0.0.1:4000", "datagrams": 300},
                                   {"source": "10.0.0.2:4000", "datagrams": 200}] and code == 1,
          f"{shared}, exit {code}")
    flows = document["flows"]
    check("two sources", [(f["source"], f["sources"], f["packets"]) for f in flows] ==
          [("10.0.0.1:4000", 2, 300 * per), ("10.0.0.2:4000", 2, 200 * per)], str(flows)[:300])
    for f, rate in zip(flows, (3_000_000, 1_500_000)):
        pid = f["pids"][0]
        check("two sources", pid["continuity_errors"] == 0 and pid["discontinuity_errors"] == 0 and
              pid["accuracy_ns"]["errors"] == 0 and near(f["media_rate_bps"], rate, rate * 1e-6),
              f"{f['source']}: {pid['continuity_errors']} continuity, "
              f"{pid['discontinuity_errors']} discontinuity, rate {f['media_rate_bps']}")
    text = run(quendle, "--check", path)
    check("two sources", message in text.stdout.decode() and text.returncode == 1,
          text.stdout.decode()[:300])
    # A destination chooses all its sources; SOURCE->DESTINATION one of them.
    both, _ = judge(quendle, work, "two-sources.pcap", None, "--flow", "239.1.1.1:1234")
    one, one_code = judge(quendle, work, "two-sources.pcap", None, "--flow",
                          "10.0.0.2:4000->239.1.1.1:1234")
    check("two sources --flow", both is not None and len(both["flows"]) == 2, "")
    check("two sources --flow", one is not None and
          [f["source"] for f in one["flows"]] == ["10.0.0.2:4000"] and one_code == 1, "")
    # The one flow chosen still shows every sender to its destination.
    check("two sources --flow", one is not None and
          [d["message"] for d in one["shared_destinations"]] == [message],
          str(one and one["shared_destinations"]))
    rows = run(quendle, "--flow", "10.0.0.1:4000->239.1.1.1:1234", path).stdout.decode().splitlines()
    check("two sources listing", len(rows) == first.pcr_count and
          all(r.split("\t")[3] == "10.0.0.1:4000->239.1.1.1:1234" for r in rows), str(rows[:2]))
    wrong = run(quendle, "--flow", "10.0.0.1:4000->", path)
    check("two sources --flow", wrong.returncode == 2, f"exit {wrong.returncode}")


def far_stamps(quendle, work):
    """A pcapng whose stamps run past 2^63 ns: those datagrams are bad stamps, their packets
    still judged, and nothing counts as lost."""
    per = 7
    stream = gen.Stream(rate_bps=3_000_000, packets=per * 200, pcr_every=10)
    delivery = gen.datagrams(stream, per, start_ns=(1 << 63) - 50 * per * 188 * 8 * 1000 // 3,
                             micro=False)
    records = gen.flow_records(delivery)
    # Stamps in microseconds, 64-bit: the last ones lie beyond 2^63 ns.
    document, code = judge(quendle, work, "far.pcapng", gen.write(records, container="pcapng-us"))
    if document is None:
        return
    flow = only_flow(document)
    beyond = sum(1 for ns, _, _ in delivery if ns >= 1 << 62)
    check("far stamps", flow["bad_stamps"] == beyond and beyond > 0 and
          flow["packets"] == len(delivery) * per and
          flow["mdi"]["media_loss_rate"]["total"] == 0 and
          flow["pids"][0]["continuity_errors"] == 0, f"{beyond} beyond: {str(flow)[:300]}")


def prefixes_no_clock(quendle, work):
    """192-byte packets whose prefixes do not advance with the PCRs within 1 % (as a
    variable-bitrate M2TS writer's are): no arrival figure is judged, and the note says why;
    prefixes 0.8 % fast or 30 ppm off are still a clock."""
    stream = gen.Stream(rate_bps=3_000_000, packets=20000, pcr_every=10)
    for rate, clock in ((0.5, False), (1.02, False), (1.008, True), (1.0001, True),
                        (1.00001, True)):
        name = f"prefixes at {rate}"
        document, code = judge(quendle, work, "prefixes.m2ts", gen.m2ts(stream, stamp_rate=rate))
        if document is None:
            continue
        arrival = document["pids"][0]["arrival"]
        offset = arrival["frequency_offset_hz"]
        # The offset is measured either way: the PCRs against prefixes that run `rate`
        # times too fast, (1 / rate - 1) x 27 MHz.
        expected = (1 / rate - 1) * 27e6
        check(name, near(offset, expected, abs(expected) * 1e-4 + 1), str(arrival)[:300])
        text = run(quendle, "--check", os.path.join(work, "prefixes.m2ts")).stdout.decode()
        note = "the 4-byte prefixes are not an arrival clock"
        if clock:
            expected_errors = 1 if abs(expected) > 810 else 0
            check(name, arrival["errors"]["frequency_offset"] == expected_errors and
                  note not in text, f"{arrival['errors']}, exit {code}")
        else:
            check(name, arrival["errors"] == {"frequency_offset": 0, "drift_rate": 0,
                                              "jitter": 0} and code == 0 and note in text,
                  f"{arrival['errors']}, exit {code}, {text[-400:]}")
            check(name, note in json.dumps(arrival), str(arrival)[:400])


def loopback_against_tshark(quendle, data):
    """A real sender's capture: datagram counts, PCR values and RTP loss as tshark reads
    them."""
    path = os.path.join(data, "capture", "loopback.pcap")
    tshark = shutil.which("tshark")
    if tshark is None:
        print("capture_check_test: tshark not found; the loopback comparison is skipped")
        return
    fields = subprocess.run(
        [tshark, "-r", path, "-d", "udp.port==1234,mp2t", "-d", "udp.port==1236,rtp",
         "-T", "fields", "-E", "separator=/t", "-E", "occurrence=a", "-e", "udp.dstport",
         "-e", "rtp.seq", "-e", "mp2t.af.pcr"], capture_output=True, text=True)
    datagrams = {}
    pcrs = {}
    sequences = {}
    for line in fields.stdout.splitlines():
        port, sequence, values = (line.split("\t") + ["", ""])[:3]
        flow = f"127.0.0.1:{port}"
        datagrams[flow] = datagrams.get(flow, 0) + 1
        pcrs.setdefault(flow, []).extend(int(v, 0) for v in values.split(",") if v)
        if sequence:
            sequences.setdefault(flow, []).append(int(sequence))
    document = json.loads(run(quendle, "--check", "--json", path).stdout)
    ours = {f["destination"]: f for f in document["flows"]}
    check("loopback", {k: f["datagrams"] for k, f in ours.items()} == datagrams,
          f"{ {k: f['datagrams'] for k, f in ours.items()} } against tshark's {datagrams}")
    listed = json.loads(run(quendle, "--json", path).stdout)["pcrs"]
    for flow, values in pcrs.items():
        mine = [round(r["pcr_ms"] * 27000) for r in listed if r["flow"] == flow]
        check(f"loopback {flow}", mine == values and values,
              f"{len(mine)} PCRs against tshark's {len(values)}")
    for flow, seq in sequences.items():
        expected = (seq[-1] - seq[0]) % 65536 + 1 - len(set(seq))
        check(f"loopback {flow} rtp", ours[flow]["rtp"]["lost"] == expected,
              f"{ours[flow]['rtp']} against {expected} from tshark's sequence numbers")


def main(quendle, data):
    with tempfile.TemporaryDirectory() as work:
        ideal_delivery(quendle, work)
        square_wave(quendle, work)
        clock_offset_and_drift(quendle, work)
        pacing_and_noise(quendle, work)
        rtp_order_and_loss(quendle, work)
        rtp_restart(quendle, work)
        raw_burst_loss(quendle, work)
        pcr_errors(quendle, work)
        m2ts_stamps(quendle, work)
        every_container(quendle, work)
        flows_and_options(quendle, work)
        many_flows(quendle, work)
        raw_loss_every_100th(quendle, work)
        rtp_stray_late_copy(quendle, work)
        two_sources(quendle, work)
        far_stamps(quendle, work)
        prefixes_no_clock(quendle, work)
        damaged_captures(quendle, work)
    loopback_against_tshark(quendle, data)
    for failure in failures:
        print("FAILED:", failure)
    print(f"capture_check_test: {len(failures)} failures")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1], sys.argv[2]))
