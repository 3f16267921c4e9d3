# SPDX-License-Identifier: GPL-2.0-or-later
"""arm64 instructions of a command, counted under qemu-user.

qemu-aarch64 loads qemu's instruction-counting TCG plugin (tests/plugin/insn.c
of Debian's qemu source, built by bench/arm64-tools) and, at the program's
exit, logs the guest instructions it executed ("total insns: N") into a file
of its own (-d plugin -D FILE), apart from what the program itself prints.
The count does not depend on the machine's load; it depends on the emulated
processor (qemu's default, "max", whose features glibc's string functions
are chosen by) and on the environment, which both sides of a comparison
share. Runs repeat to within a few hundred instructions (what a program
prints of its own timings differs from run to run).

The plugin counts one process: a program that starts another is not
followed (nor, without a binfmt handler, could an arm64 program start
another arm64 program), so the add-on is driven in process by the stand-in
host (bench/host_paging) rather than by the tool's render processes.
"""

import os
import re
import subprocess
import sys
import tempfile

TOP = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def setup(build):
    """{addon, host_paging, pdftoppm, plugin, qemu}: the paths bench/arm64-tools
    made (or found) in the build tree build."""
    done = subprocess.run([os.path.join(TOP, "bench", "arm64-tools"), build], stdout=subprocess.PIPE, text=True)
    if done.returncode != 0:
        sys.exit(f"bench/arm64-tools failed (exit status {done.returncode}): no arm64 figures")
    return dict(line.split("=", 1) for line in done.stdout.splitlines() if "=" in line)


def count(tools, command):
    """Guest instructions of command, an arm64 program and its arguments."""
    with tempfile.TemporaryDirectory(prefix="pdffolder-qemu-insn-") as work:
        log = os.path.join(work, "insn.log")
        done = subprocess.run([tools["qemu"], "-plugin", tools["plugin"], "-d", "plugin", "-D", log] + command,
                              stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
        if done.returncode != 0:
            raise RuntimeError(f"{' '.join(command)} under qemu-user: exit status {done.returncode}\n"
                               f"{done.stderr[-2000:]}")
        with open(log) as f:
            m = re.search(r"^total insns: (\d+)$", f.read(), re.M)
        if m is None:
            raise RuntimeError(f"qemu's plugin logged no count for {command[0]}")
        return int(m.group(1))
