#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Runs the commands of README.md's sh code blocks and fails when one fails.

    readme_commands.py [--long [--full-trixie]] [--keep]

The commands run in order, each in its own bash from the top of a copy of the
repository (a clone with the work tree's changes laid over it), with a home
folder of its own and no display, so the work tree and the machine stay as
they are. sudo is left out and sets DESTDIR to a folder of the copy, so an
install lands there. SKIPPED names each command left out and why; EXPECTED the ones
that must fail in a set way here.

LONG names the package block's lines, each many minutes: left out by
default, and --long runs them alone, as root, in their order, with dist/ of
the copy, then checks what the install line names is there: the whole
check's package stage is that run, and its readme stage the other one.
GATED names the long lines that the whole check runs only when asked
(--full-trixie), since they would take CI past its budget. Either way the
copy's commands find the caller's chroot tarballs (KESTRION_CHROOTS) and
ccache's objects, so that neither is made again. --keep keeps the copy and
prints where.
"""

import os
import pathlib
import re
import shutil
import subprocess
import sys
import tempfile
import time

ROOT = pathlib.Path(__file__).resolve().parents[2]

SKIPPED = {
    "bash scripts/test.sh": "the test command, which runs before the whole check",
    "bash scripts/check.sh": "this check runs inside it",
    "bash scripts/check.sh --full-trixie": "this check runs inside it",
    "cmake --workflow --preset asan": "the test command's asan stage, which runs before the whole check, is this preset",
    "sudo bash scripts/setup.sh test":
        "installs on this machine; the scripts' set-up ran before this, and the pristine stage runs the line",
    "sudo usermod --add-subuids FIRST-LAST --add-subgids FIRST-LAST USER":
        "a pattern; the test of label scripts runs the set-up's own usermod lines",
    "rm -rf ~/phone && easymoto-phone init ~/phone":
        "the package's command, and the package is not installed here; its autopkgtest runs init and list",
    "EASYMOTO_PHONE=~/phone kestrion": "the package's command, a window; its autopkgtest starts it under Xvfb",
    "sudo apt install ./dist/kestrion_1.0.0-1_amd64.deb":
        "installs on this machine; autopkgtest installs it in a testbed, and --long checks the file is there",
    "sudo apt purge kestrion": "removes from this machine; piuparts installs and purges it in a chroot",
    "sudo bash scripts/pristine.sh": "the whole check's pristine stage, which runs beside this one",
    "sudo bash scripts/pristine.sh --release trixie": "the pristine stage runs it with --full-trixie",
    "bash scripts/bench.sh": "over an hour of measuring; the --quick line below runs every case of it",
    # check.sh runs this line itself; the check below holds it to that.
    'run-clang-tidy -p build -quiet "^$PWD/(phonelink|ui|app|easymoto(/[a-z]+)?|tests/fake|tests/soak)/[^/]*\\.cpp\\$"':
        "check.sh's clang-tidy stage runs this very line",
}

# The package block's lines: each many minutes, the sudo ones as root.
LONG = [
    "bash scripts/package.sh --build-only",
    "sudo bash scripts/package.sh",
    "bash scripts/package.sh --release trixie --build-only",
    "sudo bash scripts/package.sh --release trixie",
    "bash scripts/package.sh --release bookworm --host arm64",
]
# Repeat for Debian 13 what the lines for this machine's release prove of
# the package, at a cost CI cannot carry.
GATED = {
    "bash scripts/package.sh --release trixie --build-only": "--full-trixie",
    "sudo bash scripts/package.sh --release trixie": "--full-trixie",
}
# What a line left out names, which the long lines before it must have made.
MADE = {"sudo apt install ./dist/kestrion_1.0.0-1_amd64.deb": "dist/kestrion_1.0.0-1_amd64.deb"}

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


def cache(name, variable):
    """The caller's folder of a cache that the copy's commands share (its own HOME has none)."""
    if os.environ.get(variable):
        return os.environ[variable]
    base = os.environ.get("XDG_CACHE_HOME") or os.path.join(os.path.expanduser("~"), ".cache")
    return os.path.join(base, name)


def main():
    arguments = sys.argv[1:]
    keep = "--keep" in arguments
    long = "--long" in arguments
    asked = {flag for flag in GATED.values() if flag in arguments}
    if set(arguments) - {"--keep", "--long"} - set(GATED.values()) or (asked and not long):
        print("usage: readme_commands.py [--long [--full-trixie]] [--keep]", file=sys.stderr)
        return 2
    if long and os.getuid() != 0:
        print("readme_commands.py: --long runs the package checks that need root: run it as root", file=sys.stderr)
        return 2
    listed = commands(ROOT / "README.md")
    faults = []
    check_sh = (ROOT / "scripts" / "check.sh").read_text()
    for command in listed:
        if bare(command).startswith("run-clang-tidy") and bare(command) not in check_sh:
            faults.append(f"check.sh does not run the README's clang-tidy line: {bare(command)}")
    unused = set(SKIPPED) | set(EXPECTED) | set(LONG)
    scratch = pathlib.Path(tempfile.mkdtemp(prefix="kestrion-readme-"))
    try:
        copy = copy_of_tree(scratch)
        home = scratch / "home"
        home.mkdir()
        env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY", "EASYMOTO_PHONE")}
        destdir = str(scratch / "installed")
        env.update(HOME=str(home), KESTRION_CHECK_DESTDIR=destdir, KESTRION_CHROOTS=cache("sbuild", "KESTRION_CHROOTS"))
        if not long and shutil.which("ccache"):
            # The copy's builds go through ccache, paths taken from the
            # copy's top, so that what the test command built with the same
            # flags is not compiled again. Not the package's: its builds
            # happen in chroots, which must not see it.
            env.update(CMAKE_C_COMPILER_LAUNCHER="ccache", CMAKE_CXX_COMPILER_LAUNCHER="ccache",
                       CCACHE_DIR=cache("ccache", "CCACHE_DIR"), CCACHE_BASEDIR=str(copy), CCACHE_NOHASHDIR="1")
        # As root an install that lacks its sudo would still land in the copy;
        # anyone else finds it refused, as the reader would.
        if os.getuid() == 0:
            env.update(DESTDIR=destdir)
        for command in listed:
            key = bare(command)
            unused.discard(key)
            if long and key not in LONG:
                if key in MADE and not (copy / MADE[key]).is_file():
                    faults.append(f"{key}: {MADE[key]} is not there after the lines before it")
                continue
            if key in SKIPPED:
                print(f"skip  {key}\n      ({SKIPPED[key]})")
                continue
            if key in LONG and not long:
                print(f"long  {key}\n      (many minutes: the package stage runs it)")
                continue
            if key in GATED and GATED[key] not in asked:
                print(f"gated {key}\n      (CI leaves it out: {GATED[key]} runs it)")
                continue
            status, text = EXPECTED.get(key, (0, ""))
            print(f"run   {key}", flush=True)
            started = time.monotonic()
            result = subprocess.run(["bash", "-c", 'set -eo pipefail; sudo() { DESTDIR=$KESTRION_CHECK_DESTDIR "$@"; }; ' + command],
                                    cwd=copy, env=env, stdin=subprocess.DEVNULL,
                                    stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
            if result.returncode != status or text not in result.stdout:
                tail = "\n".join(result.stdout.splitlines()[-30:])
                faults.append(f"{key}: exit status {result.returncode}, expected {status}"
                              + (f" and '{text}'" if text else "") + f"\n{tail}")
                print("      FAILED")
            print(f"      ({time.monotonic() - started:.0f} s)", flush=True)
        for key in sorted(unused):
            faults.append(f"listed in the check but not in README.md: {key}")
    finally:
        if keep:
            print(f"the copy: {scratch}")
        else:
            shutil.rmtree(scratch, ignore_errors=True)
    for fault in faults:
        print(f"\nFAIL {fault}")
    ran = "the long ones" if long else "every one but those left out"
    print(f"\n{len(listed)} commands, {ran}: {'each ran as shown' if not faults else 'some failed'}")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
