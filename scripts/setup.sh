#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Installs the Debian packages that a script needs, when any is missing.
# Sourced by every script here.
#
# debian/control names what building (Build-Depends; the test-only ones
# marked <!nocheck>) and running (kestrion's Depends and Recommends) need.
# The lists below add only what no package build uses. Everything is handed
# to apt as one dependency list: apt picks among alternatives (a | b), and
# dpkg-checkbuilddeps says whether the system has it all already.

# chroot, usermod, piuparts and the tools that sbuild and mmdebstrap call live
# in /usr/sbin, which an ordinary user's login shell leaves out of PATH.
case ":$PATH:" in
*:/usr/sbin:*) ;;
*) PATH=$PATH:/usr/sbin:/sbin ;;
esac
export PATH
# Nothing a script runs may wait for a key: on a terminal git pipes its output
# through a pager, which a system without less makes more, which waits at the
# end.
export GIT_PAGER=cat

# test.sh: the sanitizer runtimes and fuzzers (clang), clang-format, ccache,
# the display servers and tools of the end-to-end tests, and newuidmap for
# the set-up's tests of the chroots' user namespaces.
KESTRION_TEST_DEPENDS="clang, clang-format, libclang-rt-dev, ccache,
    xvfb, xdotool, x11-utils, imagemagick, weston, uidmap"
# check.sh: all of test.sh's, clang-tidy, and package.sh's and bench.sh's
# (the README's commands include the benchmarks' quick form).
KESTRION_CHECK_DEPENDS="clang-tidy"
# package.sh: Debian's builder and checkers.
# iproute2: sbuild's unshare mode brings up the build's loopback with ip.
KESTRION_PACKAGE_DEPENDS="git, dpkg-dev, sbuild, mmdebstrap, uidmap, iproute2,
    autopkgtest, piuparts, reprotest, blhc"
# screenshot.sh: an X server of its own, clicks, and the picture's tools.
KESTRION_SCREENSHOT_DEPENDS="xvfb, xdotool, imagemagick, python3"
# bench.sh: the benchmark library, an X server, and python3 for its reports.
KESTRION_BENCH_DEPENDS="libbenchmark-dev, xvfb, python3, pkg-config"
# pristine.sh: the roots it makes, the clone it hands them, the user it
# adds, and python3 for the terminal it runs them on.
KESTRION_PRISTINE_DEPENDS="mmdebstrap, git, passwd, python3"

# kestrion_chroot_opts RELEASE: mmdebstrap's options, one a line, for the
# throwaway chroots of RELEASE (package.sh's and cross-test.sh's).
kestrion_chroot_opts() {
    # dpkg syncs every file it unpacks unless told not to, which a chroot
    # thrown away after one build does not need: most of the time of making
    # one, and of installing a build's dependencies in it, goes to that
    # (sbuild-createchroot sets the same). The option is written into the
    # tarballs, so sbuild, autopkgtest and piuparts inherit it.
    echo '--dpkgopt=force-unsafe-io'
    # Testing's Release file is valid for a week only, so a mirror that is a
    # snapshot of it serves an expired one. Only inside these throwaway
    # chroots does apt take it anyway, and nothing users run ever sees it.
    [ "$1" != forky ] || echo '--aptopt=Acquire::Check-Valid-Until "false"'
}

# kestrion_machine_release: this machine's release, by its code name.
kestrion_machine_release() {
    # shellcheck source=/dev/null
    (. /etc/os-release && echo "${VERSION_CODENAME:-}")
}

# kestrion_release_known SCRIPT RELEASE: whether the scripts know RELEASE;
# SCRIPT says which it is not, if not.
kestrion_release_known() {
    case $2 in
    bookworm | trixie | forky) ;;
    *) echo "$1: --release must be bookworm, trixie or forky (not '$2')" >&2 && return 1 ;;
    esac
}

# kestrion_chroots: the folder of the chroot tarballs, where sbuild's unshare
# mode keeps its own (KESTRION_CHROOTS names another).
kestrion_chroots() {
    echo "${KESTRION_CHROOTS:-${XDG_CACHE_HOME:-$HOME/.cache}/sbuild}"
}

# kestrion_tarball FILE MMDEBSTRAP-ARGUMENTS...: makes the chroot tarball
# FILE with mmdebstrap, unless one less than a week old is there: the
# mirror's packages move on, and a build should see them as Debian's
# builders do. The format is from the name.
kestrion_tarball() {
    local file=$1 part
    shift
    if [ -s "$file" ] && [ -z "$(find "$file" -mtime +6)" ]; then
        echo "$file: made $(date -r "$file" +%F), kept (made again when a week old)"
        return
    fi
    mkdir -p "$(dirname "$file")"
    part=$(dirname "$file")/.part-$(basename "$file")
    mmdebstrap --quiet "$@" "$part"
    mv "$part" "$file"
    echo "$file: made"
}

# Prints a field of a debian/control paragraph: kestrion_control HEAD FIELD,
# HEAD its first line ("Source: kestrion"). Substitution variables such as
# ${shlibs:Depends} are dropped: dpkg fills them from the built files.
kestrion_control() {
    awk -v head="$1" -v field="$2:" '
        /^#/ { next }
        /^$/ { inside = 0 }
        $0 == head { inside = 1 }
        inside && /^[^ \t]/ { taking = index($0, field) == 1; if (taking) sub(field, "") }
        inside && taking { print }' "$KESTRION_ROOT/debian/control" | sed -E 's/\$\{[^}]*\}//g'
}

# Joins dependency lists into one, without empty entries.
kestrion_join() {
    printf '%s,' "$@" | tr '\n' ' ' | tr ',' '\n' | sed -E 's/^\s+|\s+$//g' | grep -v '^$' | paste -sd, - | sed 's/,/, /g'
}

# kestrion_depends run|test|check|bench|screenshot|package|pristine: the one
# dependency list of a script. A recommended package is in it only where apt
# can install it, as the package lists say.
kestrion_depends() {
    local lists=() entry
    if [ "$1" != package ] && [ "$1" != pristine ]; then
        # build-essential: what Debian assumes of every build.
        lists+=(build-essential "$(kestrion_control 'Source: kestrion' Build-Depends)"
            "$(kestrion_control 'Package: kestrion' Depends)")
        while read -r entry; do
            apt-get -s -qq satisfy "$entry" >/dev/null 2>&1 && lists+=("$entry")
        done < <(kestrion_join "$(kestrion_control 'Package: kestrion' Recommends)" | tr ',' '\n')
    fi
    case $1 in
    test) lists+=("$KESTRION_TEST_DEPENDS") ;;
    check) lists+=("$KESTRION_TEST_DEPENDS" "$KESTRION_CHECK_DEPENDS" "$KESTRION_PACKAGE_DEPENDS" "$KESTRION_BENCH_DEPENDS"
        "$KESTRION_PRISTINE_DEPENDS") ;;
    bench) lists+=("$KESTRION_BENCH_DEPENDS") ;;
    screenshot) lists+=("$KESTRION_SCREENSHOT_DEPENDS") ;;
    package) lists+=("$KESTRION_PACKAGE_DEPENDS") ;;
    pristine) lists+=("$KESTRION_PRISTINE_DEPENDS") ;;
    esac
    kestrion_join "${lists[@]}"
}

# kestrion_setup run|test|check|bench|screenshot|package|pristine: installs
# what is missing, as root; anyone else is shown the one line that does it.
kestrion_setup() {
    if kestrion_has "$1"; then
        kestrion_subids "$1"
        return
    fi
    if [ "$(id -u)" -ne 0 ]; then
        # The line names no package: which recommended ones the release has,
        # only package lists tell, and a fresh system has none until the
        # update that the line runs first. So root chooses, after it.
        echo "Kestrion needs Debian packages that this system lacks. This line updates apt's package lists and installs them (apt-get satisfy); run it, then this command again:" >&2
        echo "  sudo bash $(printf %q "$KESTRION_ROOT/scripts/setup.sh") $1" >&2
        kestrion_subids "$1" || true
        return 1
    fi
    kestrion_install "$1"
    kestrion_subids "$1"
}

# kestrion_has WHAT: whether the system has everything that WHAT needs. Only
# test.sh and check.sh need the test-only build dependencies (the nocheck
# profile leaves them out).
kestrion_has() {
    command -v dpkg-checkbuilddeps >/dev/null &&
        # shellcheck disable=SC2046 # the profile's words are its options
        dpkg-checkbuilddeps -I $(kestrion_profile "$1") -d "$(kestrion_depends "$1")" "$KESTRION_ROOT/debian/control" 2>/dev/null
}

kestrion_profile() {
    case $1 in test | check) ;; *) echo "-P nocheck" ;; esac
}

# kestrion_install WHAT, as root: fresh package lists, then what WHAT needs
# from them, with no question asked.
kestrion_install() {
    local depends profile
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -q
    depends=$(kestrion_depends "$1")
    profile=$(kestrion_profile "$1")
    echo "apt-get satisfy ${profile:+$profile }'$depends'"
    # shellcheck disable=SC2086 # the profile's words are apt's options
    apt-get satisfy -y -q --no-install-recommends $profile "$depends"
}

# sbuild, mmdebstrap and autopkgtest run their chroots in a user namespace,
# which maps root inside to a range of subordinate ids of the user outside.
kestrion_subids() {
    [ "$1" = check ] || [ "$1" = package ] || return 0
    local user plan
    user=$(id -un)
    plan=$(kestrion_subid_plan "$user")
    [ -n "$plan" ] || return 0
    if [ "$(id -u)" -ne 0 ]; then
        echo "The package build needs subordinate ids for $user:" >&2
        sed 's/^/  sudo usermod /' <<<"$plan" >&2
        return 1
    fi
    echo "Giving root subordinate ids of its own, after every other entry of /etc/subuid and /etc/subgid, for the chroots' user namespaces"
    kestrion_subids_give root
}

# kestrion_subid_plan USER [PREFIX]: the usermod arguments, on one line, that
# give USER the subordinate ids the package build needs; nothing when it has
# them. PREFIX is another root for /etc/subuid and /etc/subgid.
#
# Only USER's own entries are ever added, never anyone else's touched: a
# range USER lacks is taken above every range given, so that no two owners
# share ids, and usermod appends it.
kestrion_subid_plan() {
    local user=$1 prefix=${2:-} fresh options=
    fresh=$(cat "$prefix/etc/subuid" "$prefix/etc/subgid" 2>/dev/null | awk -F: '
        BEGIN { end = 100000 }
        $3 > 0 && $2 + $3 > end { end = $2 + $3 }
        END { print end "-" end + 65535 }')
    kestrion_subid_owns "$user" "$prefix/etc/subuid" || options="--add-subuids $fresh "
    kestrion_subid_owns "$user" "$prefix/etc/subgid" || options="$options--add-subgids $fresh "
    [ -z "$options" ] || echo "$options$user"
}

# kestrion_subid_owns USER FILE: whether FILE gives USER a range.
kestrion_subid_owns() {
    { cat "$2" 2>/dev/null || true; } | awk -F: -v user="$1" '$1 == user && $3 > 0 { found = 1 } END { exit !found }'
}

# kestrion_subids_give USER [PREFIX]: carries the plan out, as root.
kestrion_subids_give() {
    local prefix=${2:-} file line
    # usermod adds ranges only to files that exist.
    for file in "$prefix/etc/subuid" "$prefix/etc/subgid"; do
        [ -e "$file" ] || install -m 0644 /dev/null "$file"
    done
    line=$(kestrion_subid_plan "$1" "$prefix")
    [ -n "$line" ] || return 0
    echo "usermod $line"
    # shellcheck disable=SC2086 # the plan's words are usermod's arguments
    usermod ${prefix:+--prefix "$prefix"} $line
}

# kestrion_subid_root_first FILE: FILE with root's entries first and everyone
# else's after them, each as it was and in its order.
kestrion_subid_root_first() {
    awk -F: '$1 == "root" || $1 == "0" { print; next } { rest[++n] = $0 } END { for (i = 1; i <= n; i++) print rest[i] }' "$1"
}

# kestrion_root_first COMMAND...: runs COMMAND so that it finds root's entry
# first in /etc/subuid and /etc/subgid. For root, unshare --map-auto (ours
# and autopkgtest's testbed) takes the first entry of each file whatever name
# it carries; sbuild and mmdebstrap take root's by name, and anyone else's is
# taken by name too. Where another entry comes first, root runs COMMAND in a
# private mount namespace that sees copies in that order bound over the
# files: nobody's entries move, and nothing outside that namespace changes.
kestrion_root_first() {
    local view status=0 file
    if [ "$(id -u)" -ne 0 ] || { kestrion_subid_first_is_root /etc/subuid && kestrion_subid_first_is_root /etc/subgid; }; then
        "$@"
        return
    fi
    view=$(mktemp -d /tmp/kestrion-subids.XXXXXX)
    for file in subuid subgid; do
        kestrion_subid_root_first "/etc/$file" >"$view/$file"
    done
    chmod 0755 "$view"
    chmod 0644 "$view/subuid" "$view/subgid"
    # shellcheck disable=SC2016
    unshare --mount --propagation private sh -c \
        'mount --bind "$1/subuid" /etc/subuid && mount --bind "$1/subgid" /etc/subgid && shift && exec "$@"' \
        - "$view" "$@" || status=$?
    rm -rf "$view"
    return $status
}

# kestrion_subid_first_is_root FILE: whether FILE's first entry is root's.
kestrion_subid_first_is_root() {
    [ ! -s "$1" ] || awk -F: 'NR == 1 { first = $1 } END { exit !(first == "root" || first == "0") }' "$1"
}

# Builds the program and the phone tool in build/, the folder of the preset
# plain, which run.sh and test.sh share. Running needs no tests, nor what
# builds them; a folder that test.sh made keeps its tests.
kestrion_build_program() {
    if [ -f "$KESTRION_ROOT/build/CMakeCache.txt" ]; then
        cmake -S "$KESTRION_ROOT" -B "$KESTRION_ROOT/build" >/dev/null
    else
        (cd "$KESTRION_ROOT" && cmake --preset plain -DKESTRION_BUILD_TESTS=OFF -DKESTRION_DISPLAY_TESTS=OFF >/dev/null)
    fi
    cmake --build "$KESTRION_ROOT/build" --target kestrion easymoto-phone
}

# Configures and builds one build folder: kestrion_build DIR [cmake options...]
kestrion_build() {
    local dir=$1
    shift
    cmake -S "$KESTRION_ROOT" -B "$dir" -G Ninja "$@" >/dev/null && cmake --build "$dir"
}

# kestrion_stages_named "STAGES" ARGS...: whether every one of ARGS is a
# stage of the script (STAGES, separated by spaces); the usage if not.
kestrion_stages_named() {
    local known=" $1 " name
    shift
    for name; do
        [[ $name != -* && $known == *" $name "* ]] && continue
        echo "usage: bash ${0#"$KESTRION_ROOT/"} [STAGE...], STAGE one of:$known" >&2
        return 1
    done
}

# kestrion_run_stages "STAGES" [NAMES...]: runs the function of each stage
# named, or of every stage, in the order of STAGES; each prints its time, and
# the first to fail ends the run.
kestrion_run_stages() {
    local stages=($1) name started status summary=()
    shift
    [ $# -eq 0 ] || stages=("$@")
    for name in "${stages[@]}"; do
        printf '\n=== %s ===\n' "$name"
        started=$SECONDS
        # Not "|| status=$?", which would turn errexit off inside the stage.
        set +e
        (
            set -e
            "$name"
        )
        status=$?
        set -e
        summary+=("$(printf '%-12s %5d s  %s' "$name" $((SECONDS - started)) "$([ $status -eq 0 ] && echo passed || echo "FAILED ($status)")")")
        printf '=== %s: %s after %d s ===\n' "$name" "$([ $status -eq 0 ] && echo passed || echo "failed ($status)")" $((SECONDS - started))
        [ $status -eq 0 ] || break
    done
    printf '\n'
    printf '%s\n' "${summary[@]}"
    return $status
}

# Run as a command, the line the set-up shows anyone but root:
#   sudo bash scripts/setup.sh run|test|check|bench|screenshot|package|pristine
# installs what that script needs.
if [ "${BASH_SOURCE[0]}" = "$0" ]; then
    set -euo pipefail
    KESTRION_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
    case ${1:-} in
    run | test | check | bench | screenshot | package | pristine) ;;
    *) echo "usage: sudo bash ${0} run|test|check|bench|screenshot|package|pristine" >&2; exit 2 ;;
    esac
    if [ "$(id -u)" -ne 0 ]; then
        echo "setup.sh installs Debian packages, which needs root: sudo bash $0 $1" >&2
        exit 1
    fi
    kestrion_install "$1"
fi
