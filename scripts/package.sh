#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Builds the Debian package of the committed tree (HEAD, never the uncommitted
# files beside it) into dist/, and checks it with lintian, appstreamcli,
# desktop-file-validate and man.
#
#   bash scripts/package.sh                  build and check
#   bash scripts/package.sh --reproducible   also build again in another folder
#                                            and compare the packages byte for byte
#   bash scripts/package.sh --check          also install, start and purge the
#                                            package on a fresh Debian 12 root
#
# DEB_BUILD_OPTIONS passes through (nocheck skips the tests in the build).
set -euo pipefail
KESTRION_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
source "$KESTRION_ROOT/scripts/setup.sh"

reproducible=false
check=false
for argument in "$@"; do
    case $argument in
    --reproducible) reproducible=true ;;
    --check) check=true ;;
    *)
        echo "usage: bash scripts/package.sh [--reproducible] [--check]" >&2
        exit 2
        ;;
    esac
done

# The tools around the build; the build's own dependencies come from
# debian/control, below.
KESTRION_PACKAGES=(git dpkg-dev debhelper lintian appstream desktop-file-utils man-db)
$reproducible && KESTRION_PACKAGES+=(diffoscope-minimal)
$check && KESTRION_PACKAGES+=(debootstrap)
kestrion_setup

dist=$KESTRION_ROOT/dist
version=$(git -C "$KESTRION_ROOT" show HEAD:debian/changelog | dpkg-parsechangelog -l- -S Version)
upstream=${version%-*}
arch=$(dpkg --print-architecture)
work=$(mktemp -d /tmp/kestrion-package.XXXXXX)

cleanup() {
    # Never remove a tree that still has something mounted inside it.
    if findmnt -rn -o TARGET | grep -q "^$work/"; then
        echo "package.sh: something is still mounted under $work; left in place" >&2
        return
    fi
    rm -rf --one-file-system "$work"
}
trap cleanup EXIT

stage() { printf '\n=== %s ===\n' "$*"; }

if [ -n "$(git -C "$KESTRION_ROOT" status --porcelain --untracked-files=no 2>/dev/null)" ]; then
    echo "note: the tree has uncommitted changes; the package is built from HEAD without them" >&2
fi

# build_package DIR [env...]: builds the package from HEAD in DIR and leaves
# the .deb, .changes and .buildinfo files in DIR.
build_package() {
    local dir=$1
    shift
    local src=$dir/kestrion-$upstream
    mkdir -p "$src"
    git -C "$KESTRION_ROOT" archive --format=tar HEAD | tar -x -C "$src"
    if ! (cd "$src" && dpkg-checkbuilddeps >/dev/null 2>&1); then
        if [ "$(id -u)" -ne 0 ]; then
            (cd "$src" && dpkg-checkbuilddeps) || true
            echo "Install the build dependencies above (sudo apt-get build-dep ./), then run this again." >&2
            return 1
        fi
        echo "Installing the build dependencies of debian/control"
        DEBIAN_FRONTEND=noninteractive apt-get build-dep -y -q --no-install-recommends "$src" >"$dir/build-dep.log" 2>&1 || {
            apt-get update -q >/dev/null &&
                DEBIAN_FRONTEND=noninteractive apt-get build-dep -y -q --no-install-recommends "$src"
        }
    fi
    local options=${DEB_BUILD_OPTIONS:-}
    [[ $options == *parallel=* ]] || options="$options parallel=$(nproc)"
    if ! (cd "$src" && env DEB_BUILD_OPTIONS="${options# }" "$@" dpkg-buildpackage -us -uc -b) >"$dir/build.log" 2>&1; then
        tail -n 60 "$dir/build.log" >&2
        mkdir -p "$dist"
        cp "$dir/build.log" "$dist/build-failed.log"
        echo "package.sh: the package build failed; the whole log: dist/build-failed.log" >&2
        return 1
    fi
}

# Files of one build, by name.
built_files() { (cd "$1" && ls kestrion_"$version"_"$arch".* kestrion-dbgsym_"$version"_"$arch".deb 2>/dev/null); }

# The package on a fresh Debian 12 root: debootstrap from the mirror apt uses
# here, install the .deb with apt (so only Debian packages come in), start the
# program from its desktop entry's Exec line under Xvfb, see its window and a
# green status, use the phone tool, purge and look for anything left behind.
# Runs in a subshell of its own, which unmounts what it mounted however it ends.
fresh_system_check() {
    local root=$work/root deb=kestrion_${version}_${arch}.deb mirror=""
    # Not local: the trap reads it after the function has returned.
    mounts=()
    unmount_all() {
        local i
        for ((i = ${#mounts[@]} - 1; i >= 0; i--)); do
            umount "${mounts[i]}" 2>/dev/null || umount -l "${mounts[i]}" || true
        done
    }
    trap unmount_all EXIT
    if [ -r /etc/apt/sources.list.d/debian.sources ]; then
        mirror=$(awk '$1 == "URIs:" && $2 !~ /security/ { print $2; exit }' /etc/apt/sources.list.d/debian.sources)
    fi
    mirror=${mirror:-http://deb.debian.org/debian}
    echo "debootstrap --variant=minbase bookworm $root $mirror"
    debootstrap --variant=minbase bookworm "$root" "$mirror" >"$work/debootstrap.log" 2>&1 || {
        tail -n 30 "$work/debootstrap.log"
        return 1
    }
    # The same suites as here: the release, its updates and security.
    if [ -r /etc/apt/sources.list.d/debian.sources ]; then
        rm -f "$root/etc/apt/sources.list"
        cp /etc/apt/sources.list.d/debian.sources "$root/etc/apt/sources.list.d/"
    fi
    cp /etc/resolv.conf "$root/etc/resolv.conf"
    mount -t proc proc "$root/proc" && mounts+=("$root/proc")
    mount -t sysfs sysfs "$root/sys" && mounts+=("$root/sys")
    mount -t tmpfs tmpfs "$root/dev/shm" && mounts+=("$root/dev/shm")
    mkdir -p "$root/dev/pts"
    mount -t devpts -o newinstance,ptmxmode=0666 devpts "$root/dev/pts" && mounts+=("$root/dev/pts")
    cp "$dist/$deb" "$root/tmp/"
    cat >"$root/tmp/check.sh" <<'EOF'
set -euo pipefail
export DEBIAN_FRONTEND=noninteractive LANG=C.UTF-8
deb=$1
quiet() { "$@" >>/tmp/apt.log 2>&1 || { tail -n 30 /tmp/apt.log; return 1; }; }
say() { printf '\n$ %s\n' "$*"; }

quiet apt-get update
dpkg-query -W -f='${Package}\n' | sort >/tmp/before
say apt-get install -y ./$deb
(cd /tmp && quiet apt-get install -y "./$deb")
dpkg-query -W -f='${Package}\n' | sort >/tmp/after
comm -13 /tmp/before /tmp/after >/tmp/new
echo "$(wc -l </tmp/new) packages came in: $(tr '\n' ' ' </tmp/new)"
foreign=0
while read -r package; do
    [ "$package" = kestrion ] && continue
    installed=$(dpkg-query -W -f='${Version}' "$package")
    apt-cache madison "$package" | grep -F " $installed | " >/dev/null || { echo "not from the archive: $package"; foreign=1; }
done </tmp/new
[ "$foreign" -eq 0 ] && echo "every one but kestrion is the archive's version from the configured Debian mirror"
dpkg -L kestrion >/tmp/kestrion.files
say dpkg -L kestrion "(files only)"
while read -r path; do [ -d "$path" ] || echo "$path"; done </tmp/kestrion.files

say "apt-get install xvfb xdotool x11-utils imagemagick   (for this check only, after recording the files)"
quiet apt-get install -y --no-install-recommends xvfb xdotool x11-utils imagemagick
echo done

exec_line=$(sed -n 's/^Exec=//p' /usr/share/applications/io.github.kestrion.Kestrion.desktop | sed 's/ %[fFuUdDnNickvm]//g')
export DISPLAY=:7 XDG_RUNTIME_DIR=/tmp/runtime
mkdir -m 0700 -p "$XDG_RUNTIME_DIR"
Xvfb :7 -nolisten tcp -screen 0 1280x800x24 >/tmp/xvfb.log 2>&1 &
xvfb=$!
for _ in $(seq 50); do [ -e /tmp/.X11-unix/X7 ] && break; sleep 0.2; done
say "$exec_line   (the desktop entry's Exec line, under Xvfb $DISPLAY)"
sh -c "exec $exec_line" >/tmp/kestrion.log 2>&1 &
program=$!
stop() { kill "$program" "$xvfb" 2>/dev/null || true; wait "$program" "$xvfb" 2>/dev/null || true; }
trap stop EXIT
window=""
for _ in $(seq 60); do
    window=$(xdotool search --name '^Kestrion$' 2>/dev/null | head -n 1) && [ -n "$window" ] && break
    sleep 0.5
done
[ -n "$window" ] || { echo "no window titled Kestrion"; cat /tmp/kestrion.log; exit 1; }
say xdotool search --name "'^Kestrion\$'"
echo "$window"
echo "xdotool getwindowname $window: $(xdotool getwindowname "$window")"
xwininfo -id "$window" | grep -E 'Width|Height'

# The status label (85x13 at 56,128 in the window): green text on a demo phone.
say "status label colour"
verdict=""
for _ in $(seq 30); do
    import -window "$window" /tmp/window.png
    verdict=$(convert /tmp/window.png -crop 85x13+56+128 +repage -depth 8 txt:- | awk -F'[(),]' '
        /^[0-9]/ { r = $3; g = $4; b = $5
                   if (g - r > 40 && g - b > 40) { green++; if (g - r > best) { best = g - r; sample = r "," g "," b } }
                   if (r - g > 80 && r - b > 80) red++ }
        END { printf "%d green pixels (the greenest rgb(%s)), %d red", green, sample, red
              if (green >= 5 && red == 0) printf ": green" }')
    [[ $verdict == *": green" ]] && break
    sleep 1
done
echo "$verdict"
[[ $verdict == *": green" ]] || { echo "the status did not turn green"; exit 1; }
say "what kestrion printed"
cat /tmp/kestrion.log
stop
trap - EXIT

say easymoto-phone --version
easymoto-phone --version
say easymoto-phone init /tmp/phone
easymoto-phone init /tmp/phone
say easymoto-phone list /tmp/phone
easymoto-phone list /tmp/phone

say apt-get purge -y kestrion
quiet apt-get purge -y kestrion
grep -E '^(Removing|Purging)' /tmp/apt.log | tail -n 2
say dpkg-query -W kestrion
dpkg-query -W kestrion 2>&1 || true
say "what is left of the $(wc -l </tmp/kestrion.files) paths dpkg -L listed"
left=0
while read -r path; do
    [ "$path" = /. ] && continue
    [ -e "$path" ] || [ -L "$path" ] || continue
    # Folders that other packages share stay, as they should.
    if [ -d "$path" ] && [ ! -L "$path" ] && dpkg-query -S "$path" >/dev/null 2>&1; then continue; fi
    echo "left behind: $path"
    left=1
done </tmp/kestrion.files
[ "$left" -eq 0 ] || exit 1
echo "nothing: every file of the package is gone, and every folder but those other packages own"
EOF
    local status=0
    chroot "$root" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root TERM=dumb \
        /bin/bash /tmp/check.sh "$deb" || status=$?
    cp "$root/tmp/window.png" "$dist/check-window.png" 2>/dev/null || true
    return $status
}

stage "package build (from $(git -C "$KESTRION_ROOT" rev-parse --short HEAD))"
build_package "$work/a"
rm -rf "$dist"
mkdir -p "$dist"
for file in $(built_files "$work/a"); do cp "$work/a/$file" "$dist/"; done
cp "$work/a/build.log" "$dist/build.log"
(cd "$dist" && ls -l -- *.deb *.changes *.buildinfo)

stage "lintian"
lint=(lintian --display-info --pedantic --display-experimental)
# lintian advises against running as root; it only reads the files, so it
# runs as nobody wherever nobody may read them.
if [ "$(id -u)" -eq 0 ] && runuser -u nobody -- test -r "$dist/kestrion_${version}_${arch}.deb" 2>/dev/null; then
    lint=(runuser -u nobody -- "${lint[@]}")
fi
# Every tag at every level, overridden ones too; then fail on any error or
# warning that debian/*.lintian-overrides does not explain.
"${lint[@]}" --show-overrides --fail-on none "$dist/kestrion_${version}_${arch}.changes"
"${lint[@]}" --fail-on error,warning "$dist/kestrion_${version}_${arch}.changes" >/dev/null
echo "lintian: no errors, no warnings"

stage "desktop entry, AppStream metainfo and manual pages, as installed"
unpacked=$work/unpacked
dpkg-deb -x "$dist/kestrion_${version}_${arch}.deb" "$unpacked"
faults=0
for desktop in "$unpacked"/usr/share/applications/*.desktop; do
    echo "desktop-file-validate ${desktop#"$unpacked"}"
    output=$(desktop-file-validate "$desktop" 2>&1) || faults=1
    [ -z "$output" ] || { echo "$output"; faults=1; }
done
for metainfo in "$unpacked"/usr/share/metainfo/*.xml; do
    echo "appstreamcli validate --no-net --pedantic ${metainfo#"$unpacked"}"
    output=$(appstreamcli validate --no-net --pedantic --no-color "$metainfo" 2>&1) || faults=1
    echo "$output" | sed 's/^/  /'
    ! grep -qE '^[EW]:' <<<"$output" || faults=1
done
for page in "$unpacked"/usr/share/man/man*/*; do
    echo "man --warnings -l ${page#"$unpacked"}"
    output=$(MANWIDTH=80 LC_ALL=C.UTF-8 man --warnings -l "$page" 2>&1 >/dev/null)
    [ -z "$output" ] || { echo "$output"; faults=1; }
done
[ "$faults" -eq 0 ] || { echo "package.sh: the installed metadata has faults (above)" >&2; exit 1; }
echo "all clean"

if $reproducible; then
    stage "reproducible: a second build in another folder, umask and time zone"
    # A longer path than the first build's, so paths that leak change length.
    second=$work/second-build-of-the-same-commit
    mkdir -p "$second"
    (umask 0002 && build_package "$second" TZ=Etc/GMT-10)
    same=true
    for file in $(built_files "$work/a"); do
        [[ $file == *.deb ]] || continue
        one=$(sha256sum <"$work/a/$file" | cut -d' ' -f1)
        two=$(sha256sum <"$second/$file" | cut -d' ' -f1)
        printf '%s\n  %s  %s\n  %s  %s\n' "$file" "$one" "$work/a" "$two" "$second"
        if [ "$one" != "$two" ]; then
            same=false
            diffoscope --text "$dist/diffoscope-${file%.deb}.txt" "$work/a/$file" "$second/$file" || true
            echo "  differ: see dist/diffoscope-${file%.deb}.txt"
        fi
    done
    $same || { echo "package.sh: the two builds differ" >&2; exit 1; }
    echo "the two builds are byte-identical"
fi

if $check; then
    stage "fresh Debian 12: install, start, purge"
    (fresh_system_check) 2>&1 | tee "$dist/check.log"
fi

echo
echo "Package: $dist/kestrion_${version}_${arch}.deb"
