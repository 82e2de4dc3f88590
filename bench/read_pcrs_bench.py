#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Times quendle.read_pcrs and quendle.check_pcr on a stream in the page cache, inside one
interpreter (its start and NumPy's import are not the reading's), best of RUNS:

    read_pcrs_bench.py STREAM RUNS
"""
import sys
import time

import quendle


def best(runs, call):
    times = []
    for _ in range(runs):
        start = time.perf_counter()
        result = call()
        times.append(time.perf_counter() - start)
    return min(times), result


def main(stream, runs):
    seconds, rows = best(runs, lambda: quendle.read_pcrs(stream))
    print(f"read_pcrs {seconds:.3f} s ({len(rows)} PCRs)")
    seconds, report = best(runs, lambda: quendle.check_pcr(stream))
    print(f"check_pcr {seconds:.3f} s ({report.packets} packets)")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1], int(sys.argv[2])))
