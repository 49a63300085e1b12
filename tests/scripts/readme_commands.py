#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Runs the commands of README.md's sh code blocks and fails when one fails.

    readme_commands.py [--keep]

The commands run in order, each in its own bash from the top of a copy of the
repository (a clone with the work tree's changes laid over it), with a home
folder of its own and no display, so the work tree and the machine stay as
they are. sudo is left out and sets DESTDIR to a folder of the copy, so an
install lands there. SKIPPED names each command left out and why; EXPECTED the ones
that must fail in a set way here. --keep keeps the copy and prints where.
"""

import os
import pathlib
import re
import shutil
import subprocess
import sys
import tempfile

ROOT = pathlib.Path(__file__).resolve().parents[2]

SKIPPED = {
    "bash scripts/test.sh": "this check runs inside it",
    "sudo apt-get update && sudo apt-get satisfy --no-install-recommends '...'":
        "a pattern; the scripts print the real line, and their set-up ran before this",
    "sudo usermod --add-subuids FIRST-LAST --add-subgids FIRST-LAST USER":
        "a pattern; the test of label scripts runs the set-up's own usermod lines",
    "easymoto-phone init ~/phone": "the package's command; its autopkgtest runs init and list",
    "EASYMOTO_PHONE=~/phone kestrion": "the package's command, a window; its autopkgtest starts it under Xvfb",
    "bash scripts/package.sh": "the whole package check, which CI runs",
    "bash scripts/package.sh --release trixie": "the whole package check, which CI runs for trixie",
    "bash scripts/package.sh --build-only": "test.sh's last stage runs it",
    "sudo apt install ./dist/kestrion_1.0.0-1_amd64.deb": "installs on this machine; autopkgtest installs it in a testbed",
    "bash scripts/package.sh --release bookworm --host arm64": "a cross build of many minutes, which CI runs",
    "bash scripts/release.sh v1.0.0": "needs the release's tag, which is made when a version is released",
    "sudo apt purge kestrion": "removes from this machine; piuparts installs and purges it in a chroot",
    "bash scripts/bench.sh": "minutes of measuring on a build of its own, not a check",
    # test.sh runs this line itself; the check below holds it to that.
    'run-clang-tidy -p build -quiet "^$PWD/(phonelink|ui|app|easymoto(/[a-z]+)?|tests/fake|tests/soak)/[^/]*\\.cpp\\$"':
        "test.sh's clang-tidy stage runs this very line",
}

# Without a display run.sh builds, says so, and exits with 1.
NO_DISPLAY = (1, "No display available")
EXPECTED = {
    "bash scripts/run.sh": NO_DISPLAY,
    "EASYMOTO_PHONE=~/phone bash scripts/run.sh": NO_DISPLAY,
}


def commands(readme):
    """The commands of the sh code blocks, comments and continuations joined."""
    found, inside, pending = [], False, ""
    for line in readme.read_text().splitlines():
        if line.startswith("```"):
            inside = line == "```sh"
            continue
        if not inside or not line.strip():
            continue
        pending += line
        if pending.endswith("\\") and not pending.endswith("\\$"):
            pending = pending[:-1]
            continue
        found.append(pending)
        pending = ""
    return found


def bare(command):
    """The command without its trailing comment."""
    return re.sub(r"\s+#\s.*$", "", command).strip()


def copy_of_tree(scratch):
    """A clone of the repository with the work tree's changes laid over it."""
    copy = scratch / "kestrion"
    subprocess.run(["git", "clone", "--quiet", str(ROOT), str(copy)], check=True)
    listed = subprocess.run(["git", "-C", str(ROOT), "ls-files", "-z", "--cached", "--others", "--exclude-standard"],
                            capture_output=True, check=True).stdout.decode().split("\0")
    for name in filter(None, listed):
        source = ROOT / name
        if source.is_file() and not source.is_symlink():
            (copy / name).parent.mkdir(parents=True, exist_ok=True)
            shutil.copy2(source, copy / name)
    return copy


def main():
    keep = "--keep" in sys.argv[1:]
    listed = commands(ROOT / "README.md")
    faults = []
    test_sh = (ROOT / "scripts" / "test.sh").read_text()
    for command in listed:
        if bare(command).startswith("run-clang-tidy") and bare(command) not in test_sh:
            faults.append(f"test.sh does not run the README's clang-tidy line: {bare(command)}")
    unused = set(SKIPPED) | set(EXPECTED)
    scratch = pathlib.Path(tempfile.mkdtemp(prefix="kestrion-readme-"))
    try:
        copy = copy_of_tree(scratch)
        home = scratch / "home"
        home.mkdir()
        env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY", "EASYMOTO_PHONE")}
        destdir = str(scratch / "installed")
        env.update(HOME=str(home), KESTRION_CHECK_DESTDIR=destdir)
        # As root an install that lacks its sudo would still land in the copy;
        # anyone else finds it refused, as the reader would.
        if os.getuid() == 0:
            env.update(DESTDIR=destdir)
        for command in listed:
            key = bare(command)
            unused.discard(key)
            if key in SKIPPED:
                print(f"skip  {key}\n      ({SKIPPED[key]})")
                continue
            status, text = EXPECTED.get(key, (0, ""))
            print(f"run   {key}", flush=True)
            result = subprocess.run(["bash", "-c", 'set -eo pipefail; sudo() { DESTDIR=$KESTRION_CHECK_DESTDIR "$@"; }; ' + command],
                                    cwd=copy, env=env, stdin=subprocess.DEVNULL,
                                    stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
            if result.returncode != status or text not in result.stdout:
                tail = "\n".join(result.stdout.splitlines()[-30:])
                faults.append(f"{key}: exit status {result.returncode}, expected {status}"
                              + (f" and '{text}'" if text else "") + f"\n{tail}")
                print("      FAILED")
        for key in sorted(unused):
            faults.append(f"listed in the check but not in README.md: {key}")
    finally:
        if keep:
            print(f"the copy: {scratch}")
        else:
            shutil.rmtree(scratch, ignore_errors=True)
    for fault in faults:
        print(f"\nFAIL {fault}")
    print(f"\n{len(listed)} commands: {'every one ran as shown' if not faults else 'some failed'}")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
