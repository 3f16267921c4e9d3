# SPDX-License-Identifier: GPL-2.0-or-later
"""Instructions a command executes, for the comparison scripts beside it.

Instruction counts do not depend on how loaded the machine is, unlike time.
`perf stat -e instructions:u` is used where the processor's counters are
reachable; elsewhere (most virtual machines) the command runs under
valgrind's callgrind, about 50 times slower, so callers keep such runs to a
few pages. Children are followed in both cases.

The tool's render processes end by SIGKILL, which callgrind gets no chance
to write a profile at; so every process writes a part of its profile after
each sendmsg (the way each of its answers leaves), and the parts are added
up. A process loses only what it did after its last answer.
"""

import os
import re
import shutil
import subprocess
import tempfile

_perf_works = None

# See above: the parts a process's profile is written in.
_CALLGRIND = ["nice", "valgrind", "--tool=callgrind", "--trace-children=yes", "--dump-after=*sendmsg*"]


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
            subprocess.run(_CALLGRIND + ["--callgrind-out-file=" + out] + command,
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


# Where a page's instructions go: (label, pattern of the function in
# callgrind_annotate's output, parts of it counted elsewhere). Counted
# inclusively, so each part holds what it calls.
PAGE_PARTS = (
    ("encoding", r"EncodeJpegPixels\(", ()),
    ("rasterisation", r"PDFDoc::displayPageSlice\(", ("clear", "composite")),
    ("clear", r"Splash::clear\(", ()),
    ("composite", r"::endPage\(\)", ()),
    ("load", r"CPdfPages::Load\(PdfBytes, std::__cxx11::basic_string<char, std::char_traits<char>, "
             r"std::allocator<char> >&\)", ()),
)


def split(command, parts=PAGE_PARTS, env=None):
    """(total, {label: instructions}) of command under callgrind, or None.

    Each part is the largest inclusive count of a function matching its
    pattern, less the parts it names as its own callees."""
    if tool() is None or shutil.which("callgrind_annotate") is None:
        return None
    with tempfile.TemporaryDirectory(prefix="pdffolder-callgrind-") as work:
        out = os.path.join(work, "callgrind.out.%p")
        subprocess.run(_CALLGRIND + ["--callgrind-out-file=" + out] + command,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=env, check=True)
        total = 0
        found = {label: 0 for label, _, _ in parts}
        for name in os.listdir(work):
            path = os.path.join(work, name)
            if os.path.getsize(path) == 0:  # a process killed before its first part
                continue
            report = subprocess.run(["callgrind_annotate", "--inclusive=yes", "--threshold=100", path],
                                    capture_output=True, text=True, check=True).stdout
            # A part's largest match for each label; the parts add up.
            in_part = {label: 0 for label, _, _ in parts}
            for line in report.splitlines():
                m = re.match(r"\s*([\d,]+) \([^)]*\)\s+(\S.*)$", line)
                if not m:
                    continue
                n = int(m.group(1).replace(",", ""))
                if "PROGRAM TOTALS" in m.group(2):
                    total += n
                    continue
                for label, pattern, _ in parts:
                    if re.search(pattern, m.group(2)):
                        in_part[label] = max(in_part[label], n)
            for label in found:
                found[label] += in_part[label]
        for label, _, own in parts:
            for other in own:
                found[label] -= found.get(other, 0)
        return total, found
