#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Checks scripts/terminal.py, the terminal that nobody types into.

    terminal_test.py TERMINAL_PY

Each case runs a shell command on it, with the test's standard input closed
as CI's is, and checks the exit status and what it copied: the command has a
terminal for its input and output, its status is the terminal's (a death by
a signal as the shell gives it), every byte of a long output arrives, and a
process it left running on the terminal does not keep the terminal open.
Skips where no pseudo-terminal can be had (a build chroot may have none).
"""

import os
import pathlib
import signal
import subprocess
import sys
import tempfile

from verdict import report

SKIP = 77
LONG = 200000

# (name, shell command, exit status, what the output must be, or end with)
CASES = [
    ("input and output are a terminal", "test -t 0 && test -t 1 && echo on-a-terminal", 0, "on-a-terminal\r\n"),
    ("its exit status", "echo bye; exit 3", 3, "bye\r\n"),
    ("a death by a signal", "kill -KILL $$", 128 + signal.SIGKILL, ""),
    ("a long output, whole", f"seq {LONG}", 0, "".join(f"{n}\r\n" for n in range(1, LONG + 1))),
    ("a process left on the terminal", 'sleep 1000 & echo $! >"$LEFT"; echo left', 0, "left\r\n"),
]


def main():
    terminal = sys.argv[1]
    try:
        for fd in os.openpty():
            os.close(fd)
    except OSError as error:
        print(f"skipped: no pseudo-terminal here ({error})")
        return SKIP
    failed = 0
    with tempfile.TemporaryDirectory() as scratch:
        left = pathlib.Path(scratch) / "left"
        for name, command, status, output in CASES:
            result = subprocess.run([sys.executable, terminal, "sh", "-c", command], stdin=subprocess.DEVNULL,
                                    capture_output=True, env=dict(os.environ, LEFT=str(left)))
            faults = []
            if result.returncode != status:
                faults.append(f"exit status {result.returncode}, not {status}: {result.stderr.decode()}")
            shown = result.stdout.decode()
            if shown != output:
                faults.append(f"showed {shown[-200:]!r}, not {output[-200:]!r} ({len(shown)} of {len(output)} characters)")
            failed += report(name, faults)
        if left.exists():
            os.kill(int(left.read_text()), signal.SIGKILL)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
