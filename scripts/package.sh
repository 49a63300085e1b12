#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Builds the Debian package of the committed tree (HEAD, never the uncommitted
# files beside it) in a clean chroot of a Debian release, and checks it with
# Debian's own tools. Everything lands in dist/.
#
#   bash scripts/package.sh [--release bookworm|trixie|forky] [--build-only]
#                           [--host arm64|armhf] [--commit REV]
#
#   chroots      mmdebstrap: a buildd and a minbase tarball of the release
#   source       dpkg-source, 3.0 (quilt): the release tarball of
#                scripts/release.sh as the orig tarball, debian/ beside it
#   sbuild       the build in a chroot of the buildd tarball (scripts/sbuildrc),
#                with the headless tests unless DEB_BUILD_OPTIONS has nocheck;
#                then lintian. A build of the same source package for the
#                same release, options and chroot that dist/ holds already
#                (--build-only's, say) is taken instead of building it again.
#   blhc         the build log: every compiler and linker line has the
#                release's hardening flags
#   piuparts     unless --build-only: install, remove and purge in the
#                minbase tarball
#   autopkgtest  unless --build-only: debian/tests in a testbed of the
#                buildd tarball
#   reprotest    unless --build-only: the package built again in a fresh
#                chroot with another path, time zone, locale, umask and more,
#                compared with sbuild's; diffoscope shows any difference
#
# --host cross-builds for another architecture (the cross and nocheck build
# profiles) and stops after lintian and blhc. sbuild's cross resolver works in
# a chroot of the machine's own release only; for any other release the build
# runs in a chroot that mmdebstrap makes for it, by apt-get build-dep and
# dpkg-buildpackage, and that release's lintian checks it there.
#
# Each tool's exit status is the verdict. The full check needs root
# (piuparts, and the chroot reprotest builds in); --build-only does not.
# The chroot tarballs are kept where sbuild keeps its own (~/.cache/sbuild/,
# or KESTRION_CHROOTS) and made again when a week old; delete them to start
# from the mirror's current state. KESTRION_DIST names
# another folder than dist/ for the results; a run replaces only its own
# architecture's results there.
set -euo pipefail
KESTRION_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$KESTRION_ROOT"
source scripts/setup.sh

release=$(kestrion_machine_release)
build_only=false
commit=HEAD
host=
while [ $# -gt 0 ]; do
    case $1 in
    --release) release=${2:-}; shift 2 ;;
    --release=*) release=${1#*=}; shift ;;
    --build-only) build_only=true; shift ;;
    --commit) commit=${2:-}; shift 2 ;;
    --host) host=${2:-}; shift 2 ;;
    --host=*) host=${1#*=}; shift ;;
    *) echo "usage: bash scripts/package.sh [--release bookworm|trixie|forky] [--build-only] [--host arm64|armhf] [--commit REV]" >&2; exit 2 ;;
    esac
done
kestrion_release_known package.sh "$release" || exit 2
machine_release=$(kestrion_machine_release)
arch=$(dpkg --print-architecture)
case ${host:-$arch} in
"$arch") host= ;;
arm64 | armhf) build_only=true ;;
*) echo "package.sh: --host must be arm64 or armhf (not '$host')" >&2; exit 2 ;;
esac
if ! $build_only && [ "$(id -u)" -ne 0 ]; then
    echo "package.sh: piuparts and the reprotest chroot need root: run it with sudo, or with --build-only" >&2
    exit 1
fi

# git, run as root, takes no checkout that another user owns unless sudo
# says whose it is (SUDO_UID) or safe.directory names it.
if [ "$(id -u)" -eq 0 ] && ! git rev-parse --git-dir >/dev/null 2>&1; then
    echo "package.sh: git refuses root this checkout, which $(stat -c %U "$KESTRION_ROOT") owns: run it with sudo from that account, not under su" >&2
    exit 1
fi

stage() { printf '\n=== %s ===\n' "$*"; }
started=$SECONDS
stage_started=$SECONDS
timed() { printf '(%d s)\n' $((SECONDS - stage_started)); stage_started=$SECONDS; }

kestrion_setup package

dist=${KESTRION_DIST:-$KESTRION_ROOT/dist}
chroots=$(kestrion_chroots)
commit=$(git rev-parse --verify "$commit^{commit}")
version=$(git show "$commit:debian/changelog" | dpkg-parsechangelog -l- -S Version)
upstream=${version%-*}
# The .changes names the changelog's distribution, whichever release's chroot
# built it: the same source serves them all.
distribution=$(git show "$commit:debian/changelog" | dpkg-parsechangelog -l- -S Distribution)
work=$(mktemp -d /tmp/kestrion-package.XXXXXX)
# Run as root, what this run writes goes back to the user who ran sudo, or
# under su to the owner of the checkout, so that their next run, or
# test.sh's, can replace it.
owner=
if [ "$(id -u)" -eq 0 ]; then
    if [ -n "${SUDO_UID:-}" ]; then
        owner=$SUDO_UID:${SUDO_GID:-$SUDO_UID}
    elif [ "$(stat -c %u "$KESTRION_ROOT")" -ne 0 ]; then
        owner=$(stat -c %u:%g "$KESTRION_ROOT")
    fi
fi
give_back() {
    [ -n "$owner" ] || return 0
    chown -R "$owner" "$dist" 2>/dev/null || true
    # Tarballs made into the user's own cache, where sudo kept HOME.
    [ "$(stat -c %u "$chroots" 2>/dev/null)" != "${owner%%:*}" ] || chown -R "$owner" "$chroots"
}
trap 'rm -rf --one-file-system "$work"; give_back' EXIT
# Only this architecture's results are replaced: another's, or the release
# tarball, stay beside them.
clear_results() {
    mkdir -p "$dist"
    rm -rf "$dist"/kestrion*_"${host:-$arch}".* "$dist"/kestrion*_"${host:-$arch}"-*.build "$built"
    [ -n "$host" ] || rm -rf "$dist/piuparts.log" "$dist/autopkgtest.log" "$dist/reprotest" "$dist/reprotest.log"
}
chmod 0755 "$work"
mapfile -t chroot_options < <(kestrion_chroot_opts "$release")

# -- chroots ------------------------------------------------------------------
# From mmdebstrap's default mirror, with the release's updates and security;
# the buildd one named as sbuild's unshare mode names its own.
stage "chroot tarballs of $release"
buildd_tarball=$chroots/$release-$arch.tar
minbase_tarball=$chroots/$release-$arch-minbase.tar.gz
kestrion_tarball "$buildd_tarball" --variant=buildd "${chroot_options[@]}" "$release"
$build_only || kestrion_tarball "$minbase_tarball" --variant=minbase "${chroot_options[@]}" "$release"
timed

# -- source -------------------------------------------------------------------
stage "source package (from ${commit:0:7})"
if [ -n "$(git status --porcelain --untracked-files=no)" ]; then
    echo "note: the tree has uncommitted changes; the package is built from the commit without them" >&2
fi
KESTRION_DIST=$work bash scripts/release.sh "$commit"
mv "$work/kestrion-$upstream.tar.xz" "$work/kestrion_$upstream.orig.tar.xz"
tar -x -C "$work" -f "$work/kestrion_$upstream.orig.tar.xz"
git archive --format=tar --prefix="kestrion-$upstream/" "$commit" debian | tar -x -C "$work"
# Every file gets the commit's time, so the debian tarball is the same
# whenever and wherever it is made.
find "$work/kestrion-$upstream" -exec touch --no-dereference --date="@$(git log -1 --format=%ct "$commit")" {} +
(cd "$work" && dpkg-source --build "kestrion-$upstream")
dsc=$work/kestrion_$version.dsc
timed

# -- sbuild -------------------------------------------------------------------
options=${DEB_BUILD_OPTIONS:-}
[[ $options == *parallel=* ]] || options="$options parallel=$(nproc)"
options=${options# }
profiles=()
[[ " $options " == *" nocheck "* ]] && profiles=(--profiles=nocheck)
if [ -n "$host" ]; then
    # Nothing built for another architecture runs here.
    [[ " $options " == *" nocheck "* ]] || options="$options nocheck"
    profiles=(--profiles=cross,nocheck)
fi
log=$dist/kestrion_${version}_${host:-$arch}.build
changes=$dist/kestrion_${version}_${host:-$arch}.changes
# What the build in dist/ was made of: the same source package, release,
# options and chroot give the same package, so it is not built twice.
built=$dist/.kestrion_${host:-$arch}.built
made_of="$(sha256sum <"$dsc" | cut -d' ' -f1) $release ${host:-$arch} '$options' $(stat -c %Y "$buildd_tarball")"
status=0

if [ -s "$built" ] && [ "$(cat "$built")" = "$made_of" ] && [ -s "$changes" ]; then
    stage "sbuild: the same build is in dist/ already"
    echo "${changes#"$KESTRION_ROOT/"}, built $(date -r "$changes" '+%F %T') from this source package for $release with DEB_BUILD_OPTIONS='$options'; its log: ${log#"$KESTRION_ROOT/"}"
elif [ -z "$host" ] || [ "$release" = "$machine_release" ]; then
    clear_results
    stage "sbuild in a clean $release chroot${host:+ for $host} (DEB_BUILD_OPTIONS='$options'), lintian"
    env DEB_BUILD_OPTIONS="$options" SBUILD_CONFIG="$KESTRION_ROOT/scripts/sbuildrc" sbuild \
        --chroot="$buildd_tarball" --dist="$distribution" --build="$arch" --host="${host:-$arch}" "${profiles[@]}" \
        --build-dir="$dist" "$dsc" >/dev/null 2>&1 || status=$?
    # sbuild's own summary of the build and lintian's verdict.
    sed -n '/^| Summary/,$p' "$log" | grep -E '^(Status|Lintian|Build-Time|Fail-Stage):' || true
    echo "sbuild's log, with lintian's output: ${log#"$KESTRION_ROOT/"}"
else
    clear_results
    # This sbuild resolves a cross build's dependencies with the machine's
    # own apt solver inside the chroot, which fails in another release's.
    # apt-get build-dep of that release resolves them instead.
    stage "cross build for $host in a clean $release chroot of mmdebstrap (DEB_BUILD_OPTIONS='$options'), lintian"
    mkdir -p "$work/build"
    cp "$dsc" "$work/kestrion_$upstream.orig.tar.xz" "$work/kestrion_$version.debian.tar.xz" "$work/build/"
    # The cross compiler, which sbuild would add as it does build-essential;
    # lintian as scripts/sbuildrc runs it. The results go to dist/ however
    # the build ends.
    mmdebstrap --variant=buildd --architectures="$arch,$host" "${chroot_options[@]}" --include="crossbuild-essential-$host,lintian" \
        --customize-hook="copy-in $work/build /srv" \
        --customize-hook="chroot \"\$1\" apt-get build-dep -y -q -a $host -P cross,nocheck /srv/build/kestrion_$version.dsc" \
        --customize-hook="status=0; chroot \"\$1\" sh -c 'cd /srv/build && dpkg-source -x kestrion_$version.dsc src && \
            cd src && DEB_BUILD_OPTIONS=\"$options\" dpkg-buildpackage -a$host -Pcross,nocheck -B -us -uc && cd .. && \
            lintian --pedantic --display-info --fail-on error,warning kestrion_${version}_$host.changes' || status=\$?; \
            rm -rf \"\$1/srv/build/src\"; cp -r \"\$1/srv/build/.\" $dist/; exit \$status" \
        "$release" /dev/null >"$log" 2>&1 || status=$?
    echo "The build's log, with lintian's output: ${log#"$KESTRION_ROOT/"}"
fi
if [ $status -ne 0 ]; then
    tail -n 40 "$log" >&2
    echo "package.sh: the build failed ($status); see ${log#"$KESTRION_ROOT/"}" >&2
    exit 1
fi
echo "$made_of" >"$built"
timed

# -- blhc ---------------------------------------------------------------------
# --all: every hardening flag of the release, bindnow and PIE too, on every
# compiler and linker line; --debian: except -fPIE, which Debian's compiler
# applies by itself.
stage "blhc: hardening flags in the build log"
blhc --all --debian "$log" || { echo "package.sh: blhc found a compiler or linker line without the release's flags" >&2; exit 1; }
echo "no missing flags"
timed

if $build_only; then
    echo "Package: ${dist#"$KESTRION_ROOT/"}/kestrion_${version}_${host:-$arch}.deb ($release; $((SECONDS - started)) s in all)"
    exit 0
fi

# The checks' results of an earlier run go; the build's stay.
rm -rf "$dist/piuparts.log" "$dist/autopkgtest.log" "$dist/reprotest" "$dist/reprotest.log"

# -- piuparts -----------------------------------------------------------------
stage "piuparts: installed, removed and purged in a clean $release chroot"
piuparts_log=$dist/piuparts.log
# Debian 13's debconf leaves its own scratch folder behind whatever package
# it configured; newer piuparts ignore it.
status=0
piuparts --basetgz="$minbase_tarball" --distribution="$release" --keep-sources-list --no-upgrade-test \
    --ignore=/var/cache/debconf/tmp.ci/ "$changes" >"$piuparts_log" 2>&1 || status=$?
tail -n 3 "$piuparts_log"
echo "piuparts' log: ${piuparts_log#"$KESTRION_ROOT/"}"
[ $status -eq 0 ] || { echo "package.sh: piuparts failed ($status)" >&2; exit 1; }
timed

# -- autopkgtest --------------------------------------------------------------
stage "autopkgtest: debian/tests against the package in a clean $release testbed"
autopkgtest_log=$dist/autopkgtest.log
status=0
# --apt-upgrade: the tarball has no package lists, which the testbed needs.
# The unshare testbed maps root's ids with unshare --map-auto.
kestrion_root_first autopkgtest --apt-upgrade "$changes" -- unshare --release "$release" --arch "$arch" \
    --tarball "$buildd_tarball" >"$autopkgtest_log" 2>&1 || status=$?
sed -n '/^@@@@@@@@@@@@@@@@@@@@ summary/,$p' "$autopkgtest_log"
echo "autopkgtest's log: ${autopkgtest_log#"$KESTRION_ROOT/"}"
[ $status -eq 0 ] || { echo "package.sh: autopkgtest failed ($status)" >&2; exit 1; }
timed

# -- reprotest ----------------------------------------------------------------
# reprotest builds the source again in a fresh chroot of the release, where it
# runs as on the host (its null testbed), and compares with sbuild's .debs.
# Varying the user, the file order or the host name needs what a chroot
# lacks (sudo, FUSE, a namespace of its own); the rest is varied.
stage "reprotest: the package built again, varied, in a clean $release chroot"
status=0
mkdir -p "$work/reprotest/control/source-root" "$dist/reprotest"
cp "$dsc" "$work/kestrion_$upstream.orig.tar.xz" "$work/kestrion_$version.debian.tar.xz" "$work/reprotest/"
# reprotest keeps each build's artifacts in source-root/.
cp "$dist"/*.deb "$work/reprotest/control/source-root/"
variations=-all,+environment,+build_path,+kernel,+aslr,+num_cpus,+home,+locales,+exec_path,+timezone,+umask
mmdebstrap --quiet --variant=buildd "${chroot_options[@]}" --include=reprotest,diffoscope-minimal,locales-all \
    --customize-hook="copy-in $work/reprotest /srv" \
    --customize-hook="chroot \"\$1\" apt-get build-dep -y -q -P nocheck /srv/reprotest/kestrion_$version.dsc >/dev/null" \
    --customize-hook="status=0; chroot \"\$1\" sh -c 'cd /srv/reprotest && DEB_BUILD_OPTIONS=nocheck \
        reprotest --variations=$variations --append-build-command=-Pnocheck --control-build=control \
        --store-dir=out kestrion_$version.dsc -- null' || status=\$?; cp -r \"\$1/srv/reprotest/out/.\" $dist/reprotest/; exit \$status" \
    "$release" /dev/null >"$dist/reprotest.log" 2>&1 || status=$?
tail -n 5 "$dist/reprotest.log"
echo "reprotest's log: ${dist#"$KESTRION_ROOT/"}/reprotest.log; what it kept, with diffoscope's report of any difference: ${dist#"$KESTRION_ROOT/"}/reprotest/"
[ $status -eq 0 ] || { echo "package.sh: reprotest failed ($status)" >&2; exit 1; }
timed

echo
echo "Package: ${dist#"$KESTRION_ROOT/"}/kestrion_${version}_$arch.deb ($release; every check passed; $((SECONDS - started)) s in all)"
