# SPDX-License-Identifier: GPL-2.0-or-later
"""Instructions a command executes, for the comparison scripts beside it.

Instruction counts do not depend on how loaded the machine is, unlike time.
`perf stat -e instructions:u` is used where the processor's counters are
reachable; elsewhere (most virtual machines) the command runs under
valgrind's callgrind, about 50 times slower, so callers keep such runs to a
few pages. Children are followed in both cases.
"""

import os
import re
import subprocess
import tempfile

_perf_works = None


def perf_available():
    global _perf_works
    if _perf_works is None:
        try:
            done = subprocess.run(["perf", "stat", "-x,", "-e", "instructions:u", "true"],
                                  capture_output=True, text=True)
            _perf_works = done.returncode == 0 and re.search(r"^\d+,", done.stderr, re.M) is not None
        except OSError:
            _perf_works = False
    return _perf_works


def tool():
    """'perf', 'callgrind' or None."""
    if perf_available():
        return "perf"
    try:
        subprocess.run(["valgrind", "--version"], capture_output=True, check=True)
        return "callgrind"
    except (OSError, subprocess.CalledProcessError):
        return None


def count(command, env=None):
    """Instructions of command and its children, or None without a tool."""
    which = tool()
    if which == "perf":
        done = subprocess.run(["perf", "stat", "-x,", "-e", "instructions:u", "--"] + command,
                              stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True, env=env,
                              check=True)
        return int(re.search(r"^(\d+),", done.stderr, re.M).group(1))
    if which == "callgrind":
        with tempfile.TemporaryDirectory(prefix="pdffolder-callgrind-") as work:
            out = os.path.join(work, "callgrind.out.%p")
            subprocess.run(["nice", "valgrind", "--tool=callgrind", "--trace-children=yes",
                            "--callgrind-out-file=" + out] + command,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=env, check=True)
            total = 0
            for name in os.listdir(work):
                with open(os.path.join(work, name)) as f:
                    for line in f:
                        if line.startswith("summary:") or line.startswith("totals:"):
                            total += int(line.split()[1])
                            break
            return total
    return None
