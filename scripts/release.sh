#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Makes the release tarball of a commit: dist/kestrion-VERSION.tar.xz and its
# checksum beside it, kestrion-VERSION.tar.xz.sha256 (sha256sum's format).
#
#   bash scripts/release.sh [REV]     REV: any commit, default HEAD; or a
#                                     maintainer's release tag vX.Y.Z
#
# VERSION is the one CMakeLists.txt gives at that commit; a tag vX.Y.Z must
# name the same, and NEWS at that commit must have its heading
# "Kestrion X.Y.Z". The tarball holds the committed tree without debian/, which
# the Debian package adds beside it. It depends on the commit alone: git
# archive gives every file the commit's time and fixed owners, and xz on one
# thread with fixed options compresses it the same way each time.
# KESTRION_DIST names another folder than dist/ for it.
set -euo pipefail
KESTRION_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$KESTRION_ROOT"

[ $# -le 1 ] || { echo "usage: bash scripts/release.sh [REV]" >&2; exit 2; }
rev=${1:-HEAD}
for tool in git xz sha256sum; do
    command -v "$tool" >/dev/null || { echo "release.sh: $tool is missing (apt-get install git xz-utils coreutils)" >&2; exit 1; }
done
commit=$(git rev-parse --quiet --verify "$rev^{commit}") || {
    echo "release.sh: no commit $rev here (a clone has only the tags it fetched: git tag lists them; HEAD is always there)" >&2
    exit 1
}
version=$(git show "$commit:CMakeLists.txt" | sed -n -E 's/^project\(Kestrion VERSION ([0-9.]+) .*/\1/p')
[ -n "$version" ] || { echo "release.sh: no version in CMakeLists.txt at $rev" >&2; exit 1; }
if [[ $rev == v[0-9]* ]]; then
    if [ "$rev" != "v$version" ]; then
        echo "release.sh: tag $rev names another version than CMakeLists.txt's $version" >&2
        exit 1
    fi
    if ! git show "$commit:NEWS" 2>/dev/null | grep -qx "Kestrion $version"; then
        echo "release.sh: NEWS at $rev has no heading \"Kestrion $version\"" >&2
        exit 1
    fi
fi

dist=${KESTRION_DIST:-$KESTRION_ROOT/dist}
name=kestrion-$version.tar.xz
mkdir -p "$dist"
# tar.umask pinned: a user's git configuration would otherwise change the modes.
git -c tar.umask=0022 archive --format=tar --prefix="kestrion-$version/" "$commit" -- . ':(exclude)debian' |
    xz -T1 -6 --check=crc64 >"$dist/.part-$name"
mv "$dist/.part-$name" "$dist/$name"
(cd "$dist" && sha256sum "$name" >"$name.sha256")
echo "${dist#"$KESTRION_ROOT/"}/$name (from ${commit:0:7}):"
cat "$dist/$name.sha256"
