#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Checks the one sudo line that scripts/setup.sh shows anyone but root.

    setup_line_test.py SETUP_SH

A tree of the test's own holds a copy of setup.sh and a debian/control that
needs a package nobody has, and recommends one that only a repository of the
test's own offers (a folder apt reads through file:). apt runs on its own
folders (APT_CONFIG), so the machine's lists are never read or changed.
As an ordinary user (nobody, when the test runs as root), kestrion_setup
must fail and show the same one sudo line before apt's lists exist and after
an apt-get update has filled them: a line that depends on the lists makes a
fresh system's user install twice. The line runs this tree's setup.sh.
Skips where apt or dpkg-checkbuilddeps is missing.
"""

import os
import pathlib
import shutil
import subprocess
import sys
import tempfile

from verdict import report

SKIP = 77
NOBODY = 65534

CONTROL = """Source: kestrion
Build-Depends: kestrion-test-nobody-has-it

Package: kestrion
Architecture: any
Depends: ${misc:Depends}
Recommends: kestrion-test-recommended
"""

PACKAGES = """Package: kestrion-test-recommended
Version: 1.0
Architecture: all
Maintainer: Nobody <nobody@example.invalid>
Filename: ./kestrion-test-recommended_1.0_all.deb
Size: 1
SHA256: 0000000000000000000000000000000000000000000000000000000000000000
Description: a package that only the test's repository offers
"""


def apt_sandbox(scratch):
    """An APT_CONFIG whose sources are a file: repository of the test's, and whose lists start empty."""
    repo = scratch / "repo"
    repo.mkdir(parents=True)
    (repo / "Packages").write_text(PACKAGES)
    for folder in ("lists/partial", "cache/archives/partial", "parts"):
        (scratch / folder).mkdir(parents=True)
    (scratch / "sources.list").write_text(f"deb [trusted=yes] file:{repo} ./\n")
    config = scratch / "apt.conf"
    config.write_text(f"""Dir::Etc::SourceList "{scratch}/sources.list";
Dir::Etc::SourceParts "{scratch}/parts";
Dir::State::Lists "{scratch}/lists";
Dir::Cache "{scratch}/cache";
Debug::NoLocking "true";
""")
    return config


def as_user(command):
    """COMMAND as an ordinary user: nobody, when this is root."""
    if os.getuid() == 0:
        return ["setpriv", f"--reuid={NOBODY}", f"--regid={NOBODY}", "--clear-groups"] + command
    return command


def shown(tree, env):
    """kestrion_setup test's exit status and the sudo lines it shows."""
    command = ["bash", "-c", 'KESTRION_ROOT=$1 && source "$1/scripts/setup.sh" && kestrion_setup test', "-", str(tree)]
    result = subprocess.run(as_user(command), capture_output=True, text=True, env=env)
    lines = [line.strip() for line in (result.stdout + result.stderr).splitlines() if line.strip().startswith("sudo ")]
    return result.returncode, lines


def main():
    setup = pathlib.Path(sys.argv[1])
    missing = [tool for tool in ("apt-get", "dpkg-checkbuilddeps") if not shutil.which(tool)]
    if missing:
        print(f"skipped: no {', '.join(missing)} here")
        return SKIP
    with tempfile.TemporaryDirectory() as folder:
        scratch = pathlib.Path(folder)
        tree = scratch / "kestrion"
        (tree / "scripts").mkdir(parents=True)
        (tree / "debian").mkdir()
        shutil.copyfile(setup, tree / "scripts" / "setup.sh")
        (tree / "debian" / "control").write_text(CONTROL)
        config = apt_sandbox(scratch / "apt")
        if os.getuid() == 0:
            for path in [scratch, *scratch.rglob("*")]:
                os.chown(path, NOBODY, NOBODY)
        env = dict(os.environ, APT_CONFIG=str(config), HOME=str(scratch))
        failed = 0
        before = shown(tree, env)
        update = subprocess.run(as_user(["apt-get", "update", "-qq"]), capture_output=True, text=True, env=env)
        offered = subprocess.run(as_user(["apt-get", "-s", "-qq", "install", "kestrion-test-recommended"]),
                                 capture_output=True, text=True, env=env)
        if update.returncode != 0 or offered.returncode != 0:
            print(f"FAIL the test's own repository: {update.stderr}{offered.stderr}")
            return 1
        after = shown(tree, env)
        for name, (status, lines) in (("no package lists yet", before), ("after apt-get update", after)):
            faults = []
            if status == 0:
                faults.append("it passed, though a build dependency is missing")
            if len(lines) != 1:
                faults.append(f"{len(lines)} sudo lines, not one: {lines}")
            elif f"{tree}/scripts/setup.sh test" not in lines[0]:
                faults.append(f"the line does not run this tree's set-up for test.sh: {lines[0]}")
            failed += report(name, faults)
        same = [] if before[1] == after[1] else [f"before: {before[1]}", f"after:  {after[1]}"]
        failed += report("the same line whatever the lists", same)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
