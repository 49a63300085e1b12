#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The README's two commands where nothing was installed by hand: in pristine
# roots of a Debian release (mmdebstrap's minbase and git, no package lists),
# each in a clone of the committed tree, run as a newcomer runs them:
#
#   root-run    as root: run.sh, without a display, builds and says so
#   root-test   then test.sh installs the rest itself, and passes
#   user-first  in another such root, as an ordinary user through su -:
#               test.sh shows exactly one sudo line, and stops
#   user-line   that line, as root
#   user-test   test.sh again, which passes and shows no sudo line
#
#   sudo bash scripts/pristine.sh [--release bookworm|trixie|forky] [--commit REV] [STEP...]
#
# Named steps run alone, in their order; each of the two roots is made by
# its first step (root-run, user-first).
#
# Two roots, since each contract needs one with nothing installed: root must
# install for itself, and the user must meet the set-up's line. Each command
# runs on a terminal of its own (scripts/terminal.py) that nobody types into,
# so that a pager or a question waits for ever, and under a time limit that
# makes such a wait fail the step (KESTRION_PRISTINE_LIMIT seconds, 2400 by
# default). Each step prints its time.
#
# The roots' tarball is kept where the package's chroots are, and made again
# when a week old; it has the settings of those chroots (dpkg does not sync,
# and for testing apt takes the mirror's expired Release file). Two caches go
# into the roots, neither of them an install: apt's downloaded .deb files (a
# folder for each release) and ccache's objects, which root's builds add to
# and the user's only read.
#
# Needs root: a root is entered in mount and PID namespaces of its own through
# pivot_root, as a container is, so that inside it root may make user
# namespaces as on a machine (a chroot may not), which the set-up's tests do.
set -euo pipefail
KESTRION_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$KESTRION_ROOT"
source scripts/setup.sh

release=$(kestrion_machine_release)
commit=HEAD
names=()
while [ $# -gt 0 ]; do
    case $1 in
    --release) release=${2:-}; shift 2 ;;
    --release=*) release=${1#*=}; shift ;;
    --commit) commit=${2:-}; shift 2 ;;
    --commit=*) commit=${1#*=}; shift ;;
    -*) echo "usage: sudo bash scripts/pristine.sh [--release bookworm|trixie|forky] [--commit REV] [STEP...]" >&2; exit 2 ;;
    *) names+=("$1"); shift ;;
    esac
done
steps="root-run root-test user-first user-line user-test"
kestrion_stages_named "$steps" "${names[@]}" || exit 2
kestrion_release_known pristine.sh "$release" || exit 2
if [ "$(id -u)" -ne 0 ]; then
    echo "pristine.sh: it makes roots and enters them, which needs root: sudo bash scripts/pristine.sh" >&2
    exit 1
fi
kestrion_setup pristine
commit=$(git rev-parse --verify --quiet "$commit^{commit}") || {
    echo "pristine.sh: no commit $commit here" >&2
    exit 2
}

limit=${KESTRION_PRISTINE_LIMIT:-2400}
tarball=$(kestrion_chroots)/$release-$(dpkg --print-architecture)-pristine.tar
caches=${XDG_CACHE_HOME:-$HOME/.cache}
debs=$caches/kestrion-pristine/$release-debs
objects=${CCACHE_DIR:-$caches/ccache}
mkdir -p "$debs" "$objects"
echo "pristine roots of $release, with $(git log -1 --format='%h %s' "$commit")"

mapfile -t chroot_options < <(kestrion_chroot_opts "$release")
kestrion_tarball "$tarball" --variant=minbase --include=git "${chroot_options[@]}" "$release"

scratch=$(mktemp -d /var/tmp/kestrion-pristine.XXXXXX)
# The roots' mounts live in namespaces that end with each step, so nothing
# of the caches is below the scratch folder when it goes; if anything were,
# it stays.
trap 'if grep -q " $scratch/" /proc/self/mountinfo; then echo "pristine.sh: mounts left under $scratch, kept" >&2; else rm -rf "$scratch"; fi' EXIT

# The clone's source: a bundle of the commit, which anyone may clone (a
# repository owned by another user is refused).
git clone --quiet --no-checkout "$KESTRION_ROOT" "$scratch/source"
# update-ref, not branch --force: the clone's HEAD may be main already.
git -C "$scratch/source" update-ref refs/heads/main "$commit"
git -C "$scratch/source" symbolic-ref HEAD refs/heads/main
git -C "$scratch/source" bundle create --quiet "$scratch/kestrion.bundle" HEAD main

# unpack NAME: a pristine root at $scratch/NAME, the bundle in its /srv.
unpack() {
    mkdir "$scratch/$1"
    tar -x -f "$tarball" -C "$scratch/$1" --exclude='./dev/*'
    install -m 0644 "$scratch/kestrion.bundle" "$scratch/$1/srv/kestrion.bundle"
}

# Inside a mount and a PID namespace: the root's own /proc, the machine's
# devices, resolver and caches; then the root becomes / (pivot_root), and
# the command runs in it.
# shellcheck disable=SC2016
enter='set -euo pipefail
root=$1 debs=$2 objects=$3 cache_at=$4 cache_mode=$5
mount --bind "$root" "$root"
mount -t proc proc "$root/proc"
mount --rbind /dev "$root/dev"
mount --rbind /sys "$root/sys"
mount --bind /etc/resolv.conf "$root/etc/resolv.conf"
mount --bind "$debs" "$root/var/cache/apt/archives"
mkdir -p "$root$cache_at"
mount --bind -o "$cache_mode" "$objects" "$root$cache_at"
cd "$root"
pivot_root . .
umount -l .
cd /
exec env -i TERM=xterm PATH=/usr/sbin:/usr/bin:/sbin:/bin sh -c "$6"'

# inside NAME USER COMMAND: COMMAND in a login shell of USER in the root
# NAME, on a terminal that nobody types into (terminal.py, the first process
# of the namespaces), its output also in $scratch/NAME.log; fails after the
# time limit.
inside() {
    local home=/root mode=rw status=0
    [ "$2" = root ] || { home=/home/$2 && mode=ro; }
    timeout --kill-after=30 "$limit" unshare --mount --propagation private --pid --fork --kill-child \
        python3 scripts/terminal.py bash -c "$enter" enter "$scratch/$1" "$debs" "$objects" "$home/.cache/ccache" "$mode" \
        "su - $2 -c $(printf %q "$3")" </dev/null | tee "$scratch/$1.log" || status=$?
    case $status in 124 | 137) echo "pristine.sh: still running after $limit s, as if it waited for a key: stopped" >&2 ;; esac
    return "$status"
}

# sudo_lines NAME: the lines of the last command's output that ask for sudo.
sudo_lines() {
    tr -d '\r' <"$scratch/$1.log" | grep -E '^\s*sudo ' || true
}

root-run() {
    unpack root
    inside root root 'git clone --quiet /srv/kestrion.bundle kestrion' || return
    local status=0
    inside root root 'cd kestrion && bash scripts/run.sh' || status=$?
    if [ "$status" -ne 1 ] || ! grep -q 'No display available' "$scratch/root.log"; then
        echo "run.sh without a display: exit status $status, not 1 with 'No display available'" >&2
        return 1
    fi
    inside root root 'du -sh kestrion/build && du -shx /'
}

root-test() {
    inside root root 'cd kestrion && bash scripts/test.sh' || return
    # What it took: the build folders, then the whole root on its own disk.
    inside root root 'cd kestrion && du -sh build build-asan build-tsan build-fuzz ~/.cache/ccache && du -shx /'
}

user-first() {
    unpack user
    # The account is the root's own: the machine's useradd writes its files.
    useradd --root "$scratch/user" --create-home --shell /bin/bash newcomer
    # The shared objects, read only: ccache's setting in the user's home.
    local home=$scratch/user/home/newcomer
    install -d -o "$(stat -c %u "$home")" -g "$(stat -c %g "$home")" "$home/.cache" "$home/.config" "$home/.config/ccache"
    printf 'read_only = true\ntemporary_dir = /tmp/ccache-newcomer\nstats = false\n' >"$home/.config/ccache/ccache.conf"
    inside user newcomer 'git clone --quiet /srv/kestrion.bundle kestrion' || return
    local status=0
    inside user newcomer 'cd kestrion && bash scripts/test.sh' || status=$?
    sudo_lines user >"$scratch/sudo-line"
    if [ "$status" -eq 0 ] || [ "$(wc -l <"$scratch/sudo-line")" -ne 1 ]; then
        echo "test.sh, first: exit status $status and $(wc -l <"$scratch/sudo-line") sudo lines, not a failure with one" >&2
        return 1
    fi
}

user-line() {
    # Root stands in for sudo, which a minimal system lacks; apt's question
    # is answered yes, as the person at the keys would.
    sed 's/^\s*//' "$scratch/sudo-line" >"$scratch/user/tmp/sudo-line"
    echo "running: $(cat "$scratch/user/tmp/sudo-line")"
    inside user root 'cd ~newcomer/kestrion && sudo() { DEBIAN_FRONTEND=noninteractive "$@"; } && eval "$(cat /tmp/sudo-line)" < <(yes)'
}

user-test() {
    inside user newcomer 'cd kestrion && bash scripts/test.sh' || return
    if [ -n "$(sudo_lines user)" ]; then
        echo "test.sh, again: it passed but showed a sudo line" >&2
        return 1
    fi
}

# Called plainly: under "||" no step would stop at its first failure.
kestrion_run_stages "$steps" "${names[@]}"
echo "pristine roots of $release: passed"
