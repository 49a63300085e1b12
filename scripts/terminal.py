#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Runs a command on a terminal that nobody types into.

    terminal.py COMMAND [ARGUMENT...]

COMMAND gets a pseudo-terminal of its own, as in a person's terminal window,
and what it shows there is copied to standard output; nothing is ever typed,
so a pager or a question waits for ever. Exits with COMMAND's status once it
has ended. script(1) does not fit: at the end of its input it spins, and
stops copying the terminal while the command on it reads keys one by one
(as apt 3 does); given an input that never ends, it outlives its command.

As the first process of a PID namespace it also takes the orphans that end.
"""

import os
import pty
import select
import signal
import sys


def reap(block):
    """The exit statuses of the children that have ended, by pid."""
    ended = {}
    while True:
        try:
            pid, code = os.waitpid(-1, 0 if block and not ended else os.WNOHANG)
        except ChildProcessError:
            return ended
        if pid == 0:
            return ended
        ended[pid] = os.waitstatus_to_exitcode(code)


def main():
    # Stopped (a time limit's SIGTERM), it ends, and with it as the first
    # process of a PID namespace everything on the terminal ends too.
    signal.signal(signal.SIGTERM, lambda number, frame: sys.exit(128 + number))
    child, terminal = pty.fork()
    if child == 0:
        os.execvp(sys.argv[1], sys.argv[1:])
    status, shown = None, True
    while status is None or shown:
        shown = False
        # A second at most between looks at whether the command has ended:
        # what it started may keep the terminal open after it.
        if terminal is not None and select.select([terminal], [], [], 1)[0]:
            try:
                data = os.read(terminal, 65536)
            except OSError:  # every process on the terminal has closed it
                data = b""
            if data:
                sys.stdout.buffer.write(data)
                sys.stdout.buffer.flush()
                shown = True
            else:
                terminal = None
        status = reap(block=terminal is None and status is None).get(child, status)
    return status if status >= 0 else 128 - status


if __name__ == "__main__":
    sys.exit(main())
