#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Checks the subordinate ids that scripts/setup.sh gives for the package build.

    subids_test.py SETUP_SH

Each case writes /etc/subuid and /etc/subgid into a folder of its own, lets
setup.sh's kestrion_subids_give carry out its plan there with the real
usermod (--prefix), and checks the files: the user has ids, none it gained is
another owner's, nobody else's changed, root's entry comes first (unshare
--map-auto takes the first entry for root), and a second run changes nothing.
Not root, it runs usermod as root of a user namespace of its own, and skips
where it cannot have one, or has no usermod.
"""

import os
import pathlib
import shutil
import subprocess
import sys
import tempfile

SKIP = 77

PASSWD = """root:x:0:0:root:/root:/bin/bash
newcomer:x:1001:1001::/home/newcomer:/bin/bash
builder:x:1002:1002::/home/builder:/bin/bash
"""
GROUP = "root:x:0:\nnewcomer:x:1001:\nbuilder:x:1002:\n"
SHADOW = "root:*:19000:0:99999:7:::\nnewcomer:!:19000::::::\nbuilder:!:19000::::::\n"

# (name, user, /etc/subuid, /etc/subgid); None: the file is missing.
CASES = [
    ("root, empty files", "root", "", ""),
    ("root, no files", "root", None, None),
    ("root, a range after another user's first one", "root",
     "newcomer:100000:65536\nroot:1000000:65536\n", "newcomer:100000:65536\nroot:1000000:65536\n"),
    ("root, none, another user's first", "root",
     "newcomer:100000:65536\nbuilder:165536:65536\n", "newcomer:100000:65536\n"),
    ("root, first already", "root",
     "root:100000:65536\nnewcomer:165536:65536\n", "root:100000:65536\nnewcomer:165536:65536\n"),
    ("root, only ids of others by number", "root", "1001:100000:65536\n", "1001:100000:65536\n"),
    ("user, none, others high up", "newcomer",
     "root:1000000:65536\nbuilder:100000:65536\n", "root:1000000:65536\n"),
    ("user, none, empty files", "newcomer", "", ""),
    ("user, has them", "newcomer", "builder:100000:65536\nnewcomer:165536:65536\n",
     "builder:100000:65536\nnewcomer:165536:65536\n"),
]


def entries(path):
    """The (owner, first, last) ranges of a subordinate id file, in order."""
    if not path.exists():
        return []
    found = []
    for line in path.read_text().splitlines():
        owner, first, count = line.split(":")
        if int(count) > 0:
            found.append((owner, int(first), int(first) + int(count) - 1))
    return found


# usermod is in sbin, which an ordinary user's PATH may lack.
ENV = dict(os.environ, PATH=os.environ.get("PATH", "/usr/bin:/bin") + ":/usr/sbin:/sbin")


def give(setup, user, prefix):
    """Runs setup.sh's kestrion_subids_give USER PREFIX as root."""
    command = ["bash", "-c", 'source "$1" && kestrion_subids_give "$2" "$3"', "-", setup, user, str(prefix)]
    if os.getuid() != 0:
        command = ["unshare", "--map-root-user"] + command
    return subprocess.run(command, capture_output=True, text=True, env=ENV)


def check(setup, name, user, subuid, subgid):
    faults = []
    with tempfile.TemporaryDirectory() as scratch:
        prefix = pathlib.Path(scratch)
        etc = prefix / "etc"
        etc.mkdir()
        for file, text in (("passwd", PASSWD), ("group", GROUP), ("shadow", SHADOW)):
            (etc / file).write_text(text)
        files = {"subuid": subuid, "subgid": subgid}
        for file, text in files.items():
            if text is not None:
                (etc / file).write_text(text)
        before = {file: entries(etc / file) for file in files}
        result = give(setup, user, prefix)
        if result.returncode != 0:
            return [f"setup.sh failed ({result.returncode}): {result.stdout}{result.stderr}"]
        after = {file: entries(etc / file) for file in files}
        for file in files:
            gained = [e for e in after[file] if e[0] == user and e not in before[file]]
            if not any(e[0] == user for e in after[file]):
                faults.append(f"{file}: {user} has no range")
            for owner, first, last in after[file]:
                for _, gfirst, glast in gained:
                    if owner != user and first <= glast and gfirst <= last:
                        faults.append(f"{file}: {user} was given {gfirst}-{glast}, which {owner}'s {first}-{last} overlaps")
            others = lambda found: sorted(e for e in found if e[0] != user)
            if others(after[file]) != others(before[file]):
                faults.append(f"{file}: other owners' ranges changed from {others(before[file])} to {others(after[file])}")
            named = [e for e in after[file] if not e[0].isdigit()]
            if user == "root" and named[0][0] != "root":
                faults.append(f"{file}: the first entry, which unshare --map-auto takes for root, is {named[0][0]}'s")
        again = give(setup, user, prefix)
        if again.returncode != 0 or again.stdout or any(entries(etc / f) != after[f] for f in files):
            faults.append(f"a second run changed something: {again.stdout}{again.stderr}")
    return faults


def main():
    setup = sys.argv[1]
    # A package build's chroot may lack usermod (passwd).
    if not shutil.which("usermod", path=ENV["PATH"]):
        print("skipped: no usermod")
        return SKIP
    if os.getuid() != 0 and subprocess.run(["unshare", "--map-root-user", "true"], capture_output=True).returncode != 0:
        print("skipped: not root, and no user namespace to run usermod in")
        return SKIP
    failed = 0
    for name, user, subuid, subgid in CASES:
        faults = check(setup, name, user, subuid, subgid)
        print(f"{'FAIL' if faults else 'ok  '} {name}")
        for fault in faults:
            print(f"     {fault}")
        failed += bool(faults)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
