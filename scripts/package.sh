#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Builds the Debian package of the committed tree (HEAD, never the uncommitted
# files beside it) in a clean chroot of a Debian release, and checks it with
# Debian's own tools. Everything lands in dist/.
#
#   bash scripts/package.sh [--release bookworm|trixie|forky] [--build-only]
#                           [--commit REV]
#
#   source package    dpkg-source, native format, from git archive HEAD
#   build             sbuild in a clean chroot (unshare mode, a tarball made
#                     by mmdebstrap), source and binary, with the headless
#                     tests unless DEB_BUILD_OPTIONS has nocheck
#   lintian           the release's own lintian, --pedantic, inside that
#                     chroot, on the .changes: no error or warning passes
#   reproducible      a second sbuild run in another build path, time zone
#                     and locale; the .debs must be byte-identical
#   autopkgtest       debian/tests against the built .deb in a clean testbed
#                     of the release
#   piuparts          install, remove and purge in a clean minbase chroot
#
# --build-only stops after lintian. The release defaults to this machine's;
# the commit to HEAD.
# The chroot tarballs are kept in build-pkg/chroots/ and made when absent;
# delete them to start from the mirror's current state. KESTRION_DIST names
# another folder than dist/ for the results.
set -euo pipefail
KESTRION_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$KESTRION_ROOT"

# shellcheck source=/dev/null
release=$(. /etc/os-release && echo "${VERSION_CODENAME:-}")
build_only=false
commit=HEAD
while [ $# -gt 0 ]; do
    case $1 in
    --release) release=${2:-}; shift 2 ;;
    --release=*) release=${1#*=}; shift ;;
    --build-only) build_only=true; shift ;;
    --commit) commit=${2:-}; shift 2 ;;
    *)
        echo "usage: bash scripts/package.sh [--release bookworm|trixie|forky] [--build-only] [--commit REV]" >&2
        exit 2
        ;;
    esac
done
case $release in
bookworm | trixie | forky) ;;
*)
    echo "package.sh: --release must be bookworm, trixie or forky (not '$release')" >&2
    exit 2
    ;;
esac

stage() { printf '\n=== %s ===\n' "$*"; }
started=$SECONDS
stage_started=$SECONDS
timed() { printf '(%d s)\n' $((SECONDS - stage_started)); stage_started=$SECONDS; }

# -- tools --------------------------------------------------------------------
# iproute2: sbuild's unshare mode brings up the build's loopback with ip.
tools=(git dpkg-dev sbuild mmdebstrap uidmap iproute2 autopkgtest piuparts)
missing=()
for package in "${tools[@]}"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" || missing+=("$package")
done
if [ ${#missing[@]} -gt 0 ]; then
    if [ "$(id -u)" -ne 0 ]; then
        echo "Install these Debian packages, then run this again: sudo apt-get install ${missing[*]}" >&2
        exit 1
    fi
    echo "Installing: ${missing[*]}"
    DEBIAN_FRONTEND=noninteractive apt-get update -q
    DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

# sbuild and autopkgtest run their chroots in a user namespace, which maps
# root inside to a range of subordinate ids of the user outside.
user=$(id -un)
if ! grep -q "^$user:" /etc/subuid 2>/dev/null || ! grep -q "^$user:" /etc/subgid 2>/dev/null; then
    if [ "$(id -u)" -ne 0 ]; then
        echo "package.sh: $user has no subordinate ids; run: sudo usermod --add-subuids 100000-165535 --add-subgids 100000-165535 $user" >&2
        exit 1
    fi
    echo "Giving $user the subordinate ids 100000-165535 for the chroots' user namespaces"
    usermod --add-subuids 100000-165535 --add-subgids 100000-165535 "$user"
fi

# -- where things go ----------------------------------------------------------
dist=${KESTRION_DIST:-$KESTRION_ROOT/dist}
chroots=$KESTRION_ROOT/build-pkg/chroots
commit=$(git rev-parse --verify "$commit^{commit}")
version=$(git show "$commit:debian/changelog" | dpkg-parsechangelog -l- -S Version)
# The .changes names the changelog's distribution, whichever release's chroot
# built it: the same source serves them all.
distribution=$(git show "$commit:debian/changelog" | dpkg-parsechangelog -l- -S Distribution)
arch=$(dpkg --print-architecture)
work=$(mktemp -d /tmp/kestrion-package.XXXXXX)
trap 'rm -rf --one-file-system "$work"' EXIT
chmod 0755 "$work"

# The Debian mirror apt uses here, or the default one.
mirror=""
if [ -r /etc/apt/sources.list.d/debian.sources ]; then
    mirror=$(awk '$1 == "URIs:" && $2 !~ /security/ { print $2; exit }' /etc/apt/sources.list.d/debian.sources)
fi
mirror=${mirror:-http://deb.debian.org/debian}
security=${mirror%/debian}/debian-security
sources=("deb $mirror $release main")
apt_options=()
if [ "$release" = forky ]; then
    # The testing snapshot of the mirror here carries an expired Release
    # file. Only inside these throwaway chroots does apt take it anyway; the
    # option is written into the tarballs, so sbuild, autopkgtest and piuparts
    # inherit it, and nothing users run ever sees it.
    apt_options=(--aptopt='Acquire::Check-Valid-Until "false"')
else
    sources+=("deb $mirror $release-updates main" "deb $security $release-security main")
fi

# make_tarball VARIANT FILE: a chroot of the release from the mirror, unless
# it is there already. mmdebstrap takes the format from the name's ending.
make_tarball() {
    local variant=$1 file=$2
    [ -s "$file" ] && return 0
    echo "mmdebstrap --variant=$variant $release ${file#"$KESTRION_ROOT/"}"
    mkdir -p "$chroots"
    local part
    part=$chroots/.part-$(basename "$file")
    mmdebstrap --quiet --variant="$variant" "${apt_options[@]}" "$release" "$part" "${sources[@]}"
    mv "$part" "$file"
}

buildd_tarball=$chroots/$release-buildd.tar
minbase_tarball=$chroots/$release-minbase.tar.gz

stage "chroot tarballs of $release"
make_tarball buildd "$buildd_tarball"
$build_only || make_tarball minbase "$minbase_tarball"
(cd "$chroots" && ls -l -- "$release"-*)
timed

# -- source package -----------------------------------------------------------
stage "source package (from ${commit:0:7})"
if [ -n "$(git status --porcelain --untracked-files=no 2>/dev/null)" ]; then
    echo "note: the tree has uncommitted changes; the package is built from the commit without them" >&2
fi
src=$work/kestrion-$version
mkdir -p "$src"
git archive --format=tar "$commit" | tar -x -C "$src"
# Every file gets the commit's time, so the source tarball is the same
# whenever and wherever it is made.
commit_time=$(git log -1 --format=%ct "$commit")
find "$src" -exec touch --no-dereference --date="@$commit_time" {} +
(cd "$work" && dpkg-source --build "kestrion-$version" >/dev/null)
dsc=$work/kestrion_$version.dsc
(cd "$work" && ls -l "kestrion_$version.dsc" "kestrion_$version.tar.xz")
timed

# -- build --------------------------------------------------------------------
options=${DEB_BUILD_OPTIONS:-}
[[ $options == *parallel=* ]] || options="$options parallel=$(nproc)"
options=${options# }
profiles=()
[[ " $options " == *" nocheck "* ]] && profiles=(--profiles=nocheck)

# sbuild_run DIR [sbuild options...]: one build of the source package in a
# fresh chroot of the tarball. The release's lintian then runs inside the same
# chroot on the .changes (source and binary); appstreamcli goes in first,
# after the build, so lintian validates the metainfo with the release's
# AppStream. Any lintian error or warning fails the run.
sbuild_run() {
    local dir=$1
    shift
    mkdir -p "$dir"
    cat >"$work/sbuildrc" <<'EOF'
$lintian_require_success = 1;
1;
EOF
    SBUILD_CONFIG=$work/sbuildrc sbuild \
        --chroot-mode=unshare --chroot="$buildd_tarball" --dist="$distribution" --arch="$arch" \
        --source --no-arch-all --arch-any "${profiles[@]}" \
        --no-run-autopkgtest --no-run-piuparts \
        --run-lintian --lintian-opts="--pedantic --display-info --show-overrides --fail-on error,warning" \
        --finished-build-commands='apt-get install -y -q --no-install-recommends appstream >/dev/null' \
        --build-dir="$dir" --nolog "$@" "$dsc" >"$dir/sbuild.log" 2>&1
}

# The lintian section of an sbuild log.
lintian_of() { sed -n '/^Running lintian/,/Lintian run was/p' "$1"; }

stage "sbuild in a clean $release chroot (DEB_BUILD_OPTIONS='$options')"
rm -rf "$dist"
mkdir -p "$dist"
first=$work/first
if ! DEB_BUILD_OPTIONS=$options sbuild_run "$first"; then
    cp "$first/sbuild.log" "$dist/sbuild-failed.log"
    tail -n 60 "$first/sbuild.log" >&2
    echo "package.sh: the build failed; the whole log is dist/sbuild-failed.log" >&2
    exit 1
fi
cp "$work"/kestrion_"$version".{dsc,tar.xz} "$dist/" 2>/dev/null || true
cp "$first"/*.deb "$first"/*.changes "$first"/*.buildinfo "$first"/*.dsc "$first"/*.tar.xz "$dist/" 2>/dev/null || true
cp "$first/sbuild.log" "$dist/sbuild-$release.log"
grep -E '^(Status|Build-Time|Package-Time|Build-Space):' "$first/sbuild.log" || true
grep -E '^[0-9]+% tests passed|^Total Test time' "$first/sbuild.log" || true
(cd "$dist" && ls -l -- *.dsc *.tar.xz *.deb *.changes *.buildinfo)
timed

stage "lintian of $release, --pedantic, on the .changes (in the chroot)"
lintian_of "$first/sbuild.log"
echo "lintian: no errors, no warnings"

if $build_only; then
    echo
    echo "Package: ${dist#"$KESTRION_ROOT/"}/kestrion_${version}_$arch.deb ($release; $((SECONDS - started)) s in all)"
    exit 0
fi

# -- reproducible -------------------------------------------------------------
stage "reproducible: a second build in another path, time zone, locale and umask"
# dpkg-buildpackage (--sanitize-env, as sbuild runs it) sets the umask back
# to 0022 itself; the path, time zone and locale reach the build. The second
# build leaves the tests out: they make nothing that is installed.
cat >"$work/sbuildrc-second" <<'EOF'
$lintian_require_success = 1;
$build_environment = { 'TZ' => 'Etc/GMT-14', 'LANG' => 'fr_FR.UTF-8', 'LC_ALL' => 'fr_FR.UTF-8', 'LANGUAGE' => 'fr' };
1;
EOF
second=$work/second
mkdir -p "$second"
if ! (
    umask 0002
    DEB_BUILD_OPTIONS="nocheck $options" SBUILD_CONFIG=$work/sbuildrc-second sbuild \
        --chroot-mode=unshare --chroot="$buildd_tarball" --dist="$distribution" --arch="$arch" \
        --no-arch-all --arch-any --no-run-lintian --no-run-autopkgtest --no-run-piuparts \
        --add-depends=locales-all \
        --build-path=/build/a-second-and-much-longer-build-path-for-kestrion \
        --build-dir="$second" --nolog "$dsc" >"$second/sbuild.log" 2>&1
); then
    cp "$second/sbuild.log" "$dist/sbuild-second-failed.log"
    tail -n 40 "$second/sbuild.log" >&2
    echo "package.sh: the second build failed; see dist/sbuild-second-failed.log" >&2
    exit 1
fi
same=true
for deb in "$first"/*.deb; do
    name=$(basename "$deb")
    one=$(sha256sum <"$deb" | cut -d' ' -f1)
    two=$(sha256sum <"$second/$name" | cut -d' ' -f1)
    printf '%s\n  %s  first\n  %s  second\n' "$name" "$one" "$two"
    if [ "$one" != "$two" ]; then
        same=false
        if dpkg-query -W -f='${Status}' diffoscope-minimal 2>/dev/null | grep -q "ok installed" ||
            DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends diffoscope-minimal >/dev/null; then
            diffoscope --text "$dist/diffoscope-${name%.deb}.txt" "$deb" "$second/$name" || true
            echo "  differ: see dist/diffoscope-${name%.deb}.txt"
        fi
    fi
done
$same || { echo "package.sh: the two builds differ" >&2; exit 1; }
echo "reproducible: the two builds are byte-identical"
timed

# -- autopkgtest --------------------------------------------------------------
stage "autopkgtest in a clean $release testbed"
deb=$dist/kestrion_${version}_$arch.deb
status=0
# --apt-upgrade: the tarball has no package lists, which the testbed's set-up
# needs; it also brings the testbed to the release's current state.
autopkgtest --apt-upgrade --output-dir "$dist/autopkgtest" --no-built-binaries \
    "$deb" "$dist/kestrion_$version.dsc" \
    -- unshare --release "$release" --arch "$arch" --tarball "$buildd_tarball" \
    >"$dist/autopkgtest.log" 2>&1 || status=$?
sed -n '/^@@@@@@@@@@@@@@@@@@@@ summary/,$p' "$dist/autopkgtest.log"
grep -E '^(status colour|[0-9]+ files opened|FAIL|PASS|[0-9]+% tests passed)' "$dist/autopkgtest.log" || true
# 2: at least one test skipped, the rest passed.
failed=()
if [ "$status" -ne 0 ] && [ "$status" -ne 2 ]; then
    echo "package.sh: autopkgtest failed ($status); the log is ${dist#"$KESTRION_ROOT/"}/autopkgtest.log" >&2
    failed+=(autopkgtest)
fi
timed

# -- piuparts -----------------------------------------------------------------
stage "piuparts: install, remove and purge in a clean $release minbase chroot"
extra=()
for line in "${sources[@]:1}"; do extra+=(--extra-repo="$line"); done
status=0
# Debian 13's debconf leaves its own scratch folder behind whatever package
# it configured; newer piuparts ignore it, this machine's may not.
piuparts --basetgz="$minbase_tarball" --distribution="$release" --mirror="$mirror main" "${extra[@]}" \
    --ignore=/var/cache/debconf/tmp.ci/ --no-upgrade-test --tmpdir="$work" "$deb" >"$dist/piuparts.log" 2>&1 || status=$?
grep -E ' (INFO|ERROR|FAIL): (PASS|FAIL|ERROR)|left in the chroot|not owned by any package' "$dist/piuparts.log" | tail -n 20 || true
if [ "$status" -ne 0 ]; then
    tail -n 40 "$dist/piuparts.log" >&2
    echo "package.sh: piuparts failed; the log is ${dist#"$KESTRION_ROOT/"}/piuparts.log" >&2
    failed+=(piuparts)
fi
timed

echo
if [ ${#failed[@]} -gt 0 ]; then
    echo "package.sh: failed: ${failed[*]} ($release; $((SECONDS - started)) s in all)" >&2
    exit 1
fi
echo "Package: ${dist#"$KESTRION_ROOT/"}/kestrion_${version}_$arch.deb ($release; every check passed; $((SECONDS - started)) s in all)"
