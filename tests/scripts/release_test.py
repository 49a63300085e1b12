#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Checks what scripts/release.sh accepts as the commit of a release.

    release_test.py RELEASE_SH

Each case makes a repository of its own holding release.sh, a CMakeLists.txt
with a version and a NEWS, tags it as the case says, and runs release.sh on
a revision: HEAD of a clone without tags makes the tarball; a tag vX.Y.Z
must name CMakeLists.txt's version and have its heading in NEWS. Skips where
git, xz or sha256sum is missing, as in a package build.
"""

import os
import pathlib
import shutil
import subprocess
import sys
import tempfile

SKIP = 77

# (name, version in CMakeLists.txt, NEWS heading, tags, revision, made, message)
CASES = [
    ("HEAD, no tags", "1.2.3", "Kestrion 1.2.3", [], None, True, ""),
    ("HEAD~0, no tags", "1.2.3", "Kestrion 1.2.3", [], "HEAD~0", True, ""),
    ("the release's tag", "1.2.3", "Kestrion 1.2.3", ["v1.2.3"], "v1.2.3", True, ""),
    ("a tag naming another version", "1.2.3", "Kestrion 1.2.3", ["v1.2.4"], "v1.2.4", False,
     "names another version"),
    ("NEWS without the version", "1.2.3", "Kestrion 1.2.2", ["v1.2.3"], "v1.2.3", False,
     'no heading "Kestrion 1.2.3"'),
    ("a tag the clone lacks", "1.2.3", "Kestrion 1.2.3", [], "v1.2.3", False, "no commit v1.2.3 here"),
]

GIT_ENV = {"GIT_AUTHOR_NAME": "t", "GIT_AUTHOR_EMAIL": "t@example.org", "GIT_COMMITTER_NAME": "t",
           "GIT_COMMITTER_EMAIL": "t@example.org", "GIT_CONFIG_NOSYSTEM": "1"}


def git(repo, *args, env):
    subprocess.run(["git", "-C", str(repo), *args], check=True, env=env, capture_output=True)


def run_case(scratch, release_sh, case):
    name, version, heading, tags, rev, made, message = case
    env = dict(os.environ, HOME=str(scratch), **GIT_ENV)
    repo = scratch / "repo"
    (repo / "scripts").mkdir(parents=True)
    shutil.copy(release_sh, repo / "scripts" / "release.sh")
    (repo / "CMakeLists.txt").write_text(f'project(Kestrion VERSION {version} DESCRIPTION "x" LANGUAGES C)\n')
    (repo / "NEWS").write_text(f"{heading}\n{'=' * len(heading)}\n")
    subprocess.run(["git", "init", "-q", str(repo)], check=True, env=env)
    git(repo, "add", ".", env=env)
    git(repo, "commit", "-q", "-m", "one", env=env)
    for tag in tags:
        git(repo, "tag", tag, env=env)
    dist = scratch / "dist"
    result = subprocess.run(["bash", "scripts/release.sh", *([rev] if rev else [])], cwd=repo, capture_output=True,
                            text=True, env=dict(env, KESTRION_DIST=str(dist)))
    tarball = dist / f"kestrion-{version}.tar.xz"
    faults = []
    if (result.returncode == 0) != made:
        faults.append(f"exit status {result.returncode}")
    if tarball.exists() != made:
        faults.append(f"the tarball is {'missing' if made else 'there'}")
    if made and tarball.exists():
        checked = subprocess.run(["sha256sum", "-c", tarball.name + ".sha256"], cwd=dist, capture_output=True)
        if checked.returncode != 0:
            faults.append("its checksum does not check")
    if message not in result.stderr:
        faults.append(f"no '{message}' in: {result.stderr.strip()}")
    return [f"{name}: {fault}" for fault in faults]


def main():
    release_sh = pathlib.Path(sys.argv[1]).resolve()
    missing = [tool for tool in ("git", "xz", "sha256sum") if not shutil.which(tool)]
    if missing:
        print(f"skipped: no {', '.join(missing)} here")
        return SKIP
    faults = []
    for case in CASES:
        scratch = pathlib.Path(tempfile.mkdtemp(prefix="kestrion-release-test-"))
        try:
            faults += run_case(scratch, release_sh, case)
        finally:
            shutil.rmtree(scratch, ignore_errors=True)
    for fault in faults:
        print(f"FAIL {fault}")
    print(f"{len(CASES)} cases, {len(faults)} faults")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
