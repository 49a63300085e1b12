#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Checks that the scripts find their programs from an ordinary user's login shell.

    login_path_test.py SCRIPTS_DIR

A Debian login shell gives an ordinary user a PATH without /usr/sbin and
/sbin, where chroot, usermod and piuparts live. For each script, the words
of it that name a program found only there must be found after the script
sources setup.sh, before the script first names one; setup.sh is sourced for
that as an ordinary user (nobody, when the test runs as root) with nothing
of the caller's environment but that PATH.
"""

import os
import pathlib
import re
import shutil
import subprocess
import sys
import tempfile

from verdict import report

LOGIN_PATH = "/usr/local/bin:/usr/bin:/bin:/usr/local/games:/usr/games"
SBIN = ("/usr/sbin", "/sbin")
SOURCES_SETUP = re.compile(r"^\s*source\s.*setup\.sh\"?\s*$")
NOBODY = 65534


def sbin_only(word):
    def runs(folder):
        return os.access(os.path.join(folder, word), os.X_OK)
    return any(runs(d) for d in SBIN) and not any(runs(d) for d in LOGIN_PATH.split(":"))


def uses(script):
    """{program: first line number} of the sbin programs a script names, comments left out."""
    first = {}
    for number, line in enumerate(script.read_text().splitlines(), 1):
        code = line.split("#", 1)[0] if not line.lstrip().startswith("#") else ""
        for word in re.findall(r"[A-Za-z][A-Za-z0-9_.+-]*", code):
            if word not in first and sbin_only(word):
                first[word] = number
    return first


def found_after_setup(setup, programs):
    """The programs that a login shell's PATH with setup.sh sourced does not find."""
    command = ["env", "-i", f"PATH={LOGIN_PATH}", "HOME=/", "bash", "-c",
               'source "$1" && shift && for p; do command -v "$p" >/dev/null || echo "$p"; done', "-",
               str(setup)] + sorted(programs)
    if os.getuid() == 0:
        command = ["setpriv", f"--reuid={NOBODY}", f"--regid={NOBODY}", "--clear-groups"] + command
    result = subprocess.run(command, capture_output=True, text=True)
    if result.returncode != 0:
        raise RuntimeError(f"sourcing {setup} failed ({result.returncode}): {result.stderr}")
    return result.stdout.split()


def main():
    scripts = pathlib.Path(sys.argv[1])
    setup = scripts / "setup.sh"
    with tempfile.TemporaryDirectory() as scratch:
        # Sourced from a copy that anyone may read: the tree may be private
        # to its owner, as a package build's is.
        os.chmod(scratch, 0o755)
        readable = pathlib.Path(scratch) / setup.name
        shutil.copyfile(setup, readable)
        os.chmod(readable, 0o644)
        return check(scripts, setup, readable)


def check(scripts, setup, readable):
    failed = 0
    for script in sorted(scripts.glob("*.sh")):
        faults = []
        programs = uses(script)
        if programs and script != setup:
            lines = script.read_text().splitlines()
            sourced = next((n for n, line in enumerate(lines, 1) if SOURCES_SETUP.match(line)), None)
            if sourced is None or sourced > min(programs.values()):
                faults.append(f"names {sorted(programs)} before it sources setup.sh, if ever")
        if programs:
            missing = found_after_setup(readable, programs)
            if missing:
                faults.append(f"a login shell's PATH with setup.sh sourced finds no {missing}")
        failed += report(f"{script.name}: {', '.join(sorted(programs)) or 'no program of sbin'}", faults)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
