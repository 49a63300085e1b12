#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Checks the subordinate ids that scripts/setup.sh gives for the package build.

    subids_test.py SETUP_SH

Each case writes /etc/subuid and /etc/subgid into a folder of its own, lets
setup.sh's kestrion_subids_give carry out its plan there with the real
usermod (--prefix), and checks the files: every line there before is there
still, unchanged and in its order; the user gained one range at the end of
each file where it had none, overlapping nobody's; a second run changes
nothing. Then kestrion_root_first, in a mount namespace of the test's own
over files of the test's own: the command it runs sees root's entries first
and everyone else's after, as they were, while the files stay as they are;
as the machine's root, unshare --map-auto there maps root's own range.
Not root, it runs as root of a user namespace of its own, and skips where it
cannot have one, or has no usermod.
"""

import os
import pathlib
import shutil
import subprocess
import sys
import tempfile

from verdict import report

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
    ("root, none, others first, not in order of ids", "root",
     "newcomer:300000:65536\nbuilder:100000:65536\n", "newcomer:100000:65536\n"),
    ("root, in one file only", "root",
     "newcomer:100000:65536\nroot:165536:65536\n", "newcomer:100000:65536\n"),
    ("root, first already", "root",
     "root:100000:65536\nnewcomer:165536:65536\n", "root:100000:65536\nnewcomer:165536:65536\n"),
    ("root, an empty range of its own is none", "root", "root:100000:0\n", "root:100000:0\n"),
    ("root, only ids of others by number", "root", "1001:100000:65536\n", "1001:100000:65536\n"),
    ("user, none, others high up", "newcomer",
     "root:1000000:65536\nbuilder:100000:65536\n", "root:1000000:65536\n"),
    ("user, none, empty files", "newcomer", "", ""),
    ("user, has them", "newcomer", "builder:100000:65536\nnewcomer:165536:65536\n",
     "builder:100000:65536\nnewcomer:165536:65536\n"),
]

# usermod is in sbin, which an ordinary user's PATH may lack.
ENV = dict(os.environ, PATH=os.environ.get("PATH", "/usr/bin:/bin") + ":/usr/sbin:/sbin")


def lines(path):
    return path.read_text().splitlines() if path.exists() else []


def ranges(file_lines):
    """The (owner, first, last) ranges of a subordinate id file's lines."""
    found = []
    for line in file_lines:
        owner, first, count = line.split(":")
        if int(count) > 0:
            found.append((owner, int(first), int(first) + int(count) - 1))
    return found


def as_root(command):
    """COMMAND as root: the machine's, or that of a user namespace of its own."""
    return command if os.getuid() == 0 else ["unshare", "--map-root-user"] + command


def give(setup, user, prefix):
    """Runs setup.sh's kestrion_subids_give USER PREFIX as root."""
    command = ["bash", "-c", 'source "$1" && kestrion_subids_give "$2" "$3"', "-", setup, user, str(prefix)]
    return subprocess.run(as_root(command), capture_output=True, text=True, env=ENV)


def check(setup, user, subuid, subgid):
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
        before = {file: lines(etc / file) for file in files}
        result = give(setup, user, prefix)
        if result.returncode != 0:
            return [f"setup.sh failed ({result.returncode}): {result.stdout}{result.stderr}"]
        after = {file: lines(etc / file) for file in files}
        for file in files:
            kept, added = after[file][:len(before[file])], after[file][len(before[file]):]
            if kept != before[file]:
                faults.append(f"{file}: the lines there before changed or moved: {before[file]} became {kept}")
                continue
            had = any(owner == user for owner, _, _ in ranges(before[file]))
            gained = ranges(added)
            if had and added:
                faults.append(f"{file}: {user} had a range and was given {added} too")
            if not had and [owner for owner, _, _ in gained] != [user]:
                faults.append(f"{file}: {user} had no range, and the lines added at the end are {added}")
            for owner, first, last in ranges(before[file]):
                for _, gfirst, glast in gained:
                    if first <= glast and gfirst <= last:
                        faults.append(f"{file}: {user} was given {gfirst}-{glast}, which {owner}'s {first}-{last} overlaps")
        again = give(setup, user, prefix)
        if again.returncode != 0 or again.stdout or any(lines(etc / f) != after[f] for f in files):
            faults.append(f"a second run changed something: {again.stdout}{again.stderr}")
    return faults


# Inside a mount namespace of the test's: the files bound over the machine's,
# then what a command run by kestrion_root_first sees, then what is seen
# after it; with MAP set, the uid map that unshare --map-auto makes there.
VIEW = r'''set -e
mount --bind "$2/subuid" /etc/subuid
mount --bind "$2/subgid" /etc/subgid
source "$1"
kestrion_root_first cat /etc/subuid /etc/subgid
echo --
cat /etc/subuid /etc/subgid
echo --
[ -z "$MAP" ] || kestrion_root_first unshare --map-auto --map-root-user cat /proc/self/uid_map
'''

# (name, /etc/subuid and /etc/subgid, what kestrion_root_first shows)
VIEWS = [
    ("another user's entries first", "newcomer:200000:65536\n1002:400000:65536\nroot:300000:65536\n",
     "root:300000:65536\nnewcomer:200000:65536\n1002:400000:65536\n"),
    ("root's entry first already", "root:300000:65536\nnewcomer:200000:65536\n",
     "root:300000:65536\nnewcomer:200000:65536\n"),
    ("root's entry by number", "newcomer:200000:65536\n0:300000:65536\n",
     "0:300000:65536\nnewcomer:200000:65536\n"),
]


def initial_root():
    """Whether this is root of the machine's first user namespace, and may
    make another (a chroot may not)."""
    return (os.getuid() == 0 and pathlib.Path("/proc/self/uid_map").read_text().split() == ["0", "0", "4294967295"]
            and subprocess.run(["unshare", "--user", "true"], capture_output=True).returncode == 0)


def check_view(setup, text, expected):
    faults = []
    with tempfile.TemporaryDirectory() as scratch:
        view = pathlib.Path(scratch)
        os.chmod(view, 0o755)
        for file in ("subuid", "subgid"):
            (view / file).write_text(text)
        # Only the machine's root can have newuidmap map a range it owns.
        env = dict(ENV, MAP="1" if initial_root() else "")
        command = as_root(["unshare", "--mount", "--propagation", "private", "bash", "-c", VIEW, "-", setup, scratch])
        result = subprocess.run(command, capture_output=True, text=True, env=env)
        if result.returncode != 0:
            return [f"failed ({result.returncode}): {result.stdout}{result.stderr}"]
        seen, outside, uid_map = result.stdout.split("--\n")
        if seen != expected * 2:
            faults.append(f"the command saw {seen!r}, not {expected * 2!r}")
        if outside != text * 2 or any((view / f).read_text() != text for f in ("subuid", "subgid")):
            faults.append(f"the files changed: {outside!r}")
        if env["MAP"]:
            root_first = int(expected.splitlines()[0].split(":")[1])
            mapped = [line.split() for line in uid_map.splitlines()]
            # How many ids it maps differs between releases; where they start, not.
            if not any(line[:2] == ["1", str(root_first)] for line in mapped):
                faults.append(f"unshare --map-auto mapped {mapped}, not root's range from {root_first}")
    return faults


def main():
    setup = sys.argv[1]
    # A package build's chroot may lack usermod (passwd).
    if not shutil.which("usermod", path=ENV["PATH"]):
        print("skipped: no usermod")
        return SKIP
    if os.getuid() != 0 and subprocess.run(as_root(["unshare", "--mount", "true"]), capture_output=True).returncode != 0:
        print("skipped: not root, and no user namespace to run usermod in")
        return SKIP
    failed = 0
    for name, user, subuid, subgid in CASES:
        faults = check(setup, user, subuid, subgid)
        failed += report(name, faults)
    # A chroot whose root is no mount point (a package build's) can give no
    # mount namespace a private root; what the view is for runs on machines.
    private = as_root(["unshare", "--mount", "--propagation", "private", "true"])
    if not shutil.which("mount", path=ENV["PATH"]) or subprocess.run(private, capture_output=True).returncode != 0:
        print("skipped root's views: no mount, or no mount namespace with a private root here")
        return 1 if failed else 0
    for name, text, expected in VIEWS:
        faults = check_view(setup, text, expected)
        failed += report(f"root's view: {name}", faults)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
