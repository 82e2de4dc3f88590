# SPDX-License-Identifier: MIT
"""The peak memory of one run of a program, and the limits the tests hold it to.

The peak is the run's maximum resident set as GNU time reports it. The interpreter's own
figures cannot stand in for it: Linux counts in a child's maximum the resident set of
the process it was forked from up to the moment it starts the program, so a child of a
test script is never reported below the script's own size (14 to 20 MiB).

The limits are set for the release and debug builds, with room above what they use and
far above the run-to-run spread (a few hundred KiB). AddressSanitizer's runtime alone takes
about 10 MiB more, and every block it hands out carries red zones, and freed blocks wait in
a quarantine: measured, a run in that build needs 1.6 to 2.4 times the memory of the same
run in the release build. Limits are doubled there, which leaves the same room.
"""

import os
import subprocess
import tempfile

GNU_TIME = "/usr/bin/time"
SANITIZER_FACTOR = 2


def sanitized(program):
    """Whether the program was built with AddressSanitizer (it then calls the runtime's
    start-up function)."""
    with open(program, "rb") as f:
        return b"__asan_init" in f.read()


def peak_kib(command, **run_arguments):
    """Runs COMMAND as subprocess.run does and returns its completed process and its peak
    resident memory in KiB; the peak is None, with a note, where GNU time is missing."""
    if not os.access(GNU_TIME, os.X_OK):
        print(f"note: {GNU_TIME} (Debian's time) is not installed: memory is not measured")
        return subprocess.run(command, **run_arguments), None
    with tempfile.NamedTemporaryFile("r") as report:
        result = subprocess.run([GNU_TIME, "-f", "%M", "-o", report.name, *command], **run_arguments)
        # A failed command's report starts with a line on its exit status.
        return result, int(report.read().split()[-1])


def within(program, peak, kib):
    """Whether PEAK (None: not measured) stays below the limit for PROGRAM of one set at KIB
    for the release and debug builds; the message to report when not."""
    limit = kib * SANITIZER_FACTOR if sanitized(program) else kib
    return peak is None or peak < limit, f"peak {peak} KiB, limit {limit} KiB"
