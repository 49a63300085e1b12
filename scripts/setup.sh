#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Installs the Debian packages that a script needs, when any is missing.
# Sourced by run.sh, test.sh, bench.sh and package.sh.
#
# debian/control names what building (Build-Depends; the test-only ones
# marked <!nocheck>) and running (kestrion's Depends and Recommends) need.
# The lists below add only what no package build uses. Everything is handed
# to apt as one dependency list: apt picks among alternatives (a | b), and
# dpkg-checkbuilddeps says whether the system has it all already.

# test.sh: the sanitizer runtimes and fuzzers (clang), clang-tidy,
# clang-format, and the display servers and tools of the end-to-end tests.
KESTRION_TEST_DEPENDS="clang, clang-tidy, clang-format, libclang-rt-dev,
    xvfb, xdotool, x11-utils, imagemagick, weston"
# package.sh (and so the last stage of test.sh): Debian's builder and checkers.
# iproute2: sbuild's unshare mode brings up the build's loopback with ip.
KESTRION_PACKAGE_DEPENDS="git, dpkg-dev, sbuild, mmdebstrap, uidmap, iproute2,
    autopkgtest, piuparts, reprotest, blhc"
# screenshot.sh: an X server of its own, clicks, and the picture's tools.
KESTRION_SCREENSHOT_DEPENDS="xvfb, xdotool, imagemagick, python3"
# bench.sh: the benchmark library, an X server, and python3 for its reports.
KESTRION_BENCH_DEPENDS="libbenchmark-dev, xvfb, python3, pkg-config"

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

# kestrion_depends run|test|bench|screenshot|package: the one dependency list of a
# script. A recommended package is in it only where apt can install it.
kestrion_depends() {
    local lists=() entry
    if [ "$1" != package ]; then
        # build-essential: what Debian assumes of every build.
        lists+=(build-essential "$(kestrion_control 'Source: kestrion' Build-Depends)"
            "$(kestrion_control 'Package: kestrion' Depends)")
        while read -r entry; do
            apt-get -s -qq satisfy "$entry" >/dev/null 2>&1 && lists+=("$entry")
        done < <(kestrion_join "$(kestrion_control 'Package: kestrion' Recommends)" | tr ',' '\n')
    fi
    case $1 in
    test) lists+=("$KESTRION_TEST_DEPENDS" "$KESTRION_PACKAGE_DEPENDS") ;;
    bench) lists+=("$KESTRION_BENCH_DEPENDS") ;;
    screenshot) lists+=("$KESTRION_SCREENSHOT_DEPENDS") ;;
    package) lists+=("$KESTRION_PACKAGE_DEPENDS") ;;
    esac
    kestrion_join "${lists[@]}"
}

# kestrion_setup run|test|bench|screenshot|package: installs what is missing, as root;
# anyone else is shown the one command that installs it all. Only test.sh
# needs the test-only build dependencies (the nocheck profile leaves them out).
kestrion_setup() {
    local profile=(-P nocheck) depends
    [ "$1" = test ] && profile=()
    depends=$(kestrion_depends "$1")
    if command -v dpkg-checkbuilddeps >/dev/null &&
        dpkg-checkbuilddeps -I "${profile[@]}" -d "$depends" "$KESTRION_ROOT/debian/control" 2>/dev/null; then
        kestrion_subids "$1"
        return
    fi
    if [ "$(id -u)" -ne 0 ]; then
        echo "Kestrion needs these Debian packages. Install them, then run this command again:" >&2
        echo "  sudo apt-get update && sudo apt-get satisfy --no-install-recommends ${profile[*]:+${profile[*]} }'$depends'" >&2
        kestrion_subids "$1" || true
        return 1
    fi
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -q
    # Fresh package lists may offer a recommended package that the old ones did not.
    depends=$(kestrion_depends "$1")
    echo "apt-get satisfy ${profile[*]:+${profile[*]} }'$depends'"
    apt-get satisfy -y -q --no-install-recommends "${profile[@]}" "$depends"
    kestrion_subids "$1"
}

# sbuild and autopkgtest run their chroots in a user namespace, which maps
# root inside to a range of subordinate ids of the user outside.
kestrion_subids() {
    [ "$1" = test ] || [ "$1" = package ] || return 0
    local user uids gids
    user=$(id -un)
    if [ "$(id -u)" -eq 0 ]; then
        # For root, unshare --map-auto (autopkgtest's testbed) takes the first
        # entry of each file, whoever it names; root may use any ids anyway.
        uids=$(kestrion_first_range /etc/subuid)
        gids=$(kestrion_first_range /etc/subgid)
        grep -q "^root:${uids%-*}:" /etc/subuid 2>/dev/null && grep -q "^root:${gids%-*}:" /etc/subgid 2>/dev/null && return 0
    else
        grep -q "^$user:" /etc/subuid 2>/dev/null && grep -q "^$user:" /etc/subgid 2>/dev/null && return 0
        # 65536 ids above every range given already, so no two users share one.
        uids=$(cat /etc/subuid /etc/subgid 2>/dev/null | awk -F: 'BEGIN { end = 100000 }
            $3 > 0 && $2 + $3 > end { end = $2 + $3 } END { print end "-" end + 65535 }')
        gids=$uids
        echo "The package build needs subordinate ids for $user:" >&2
        echo "  sudo usermod --add-subuids $uids --add-subgids $gids $user" >&2
        return 1
    fi
    echo "Giving root the subordinate ids $uids and group ids $gids for the chroots' user namespaces"
    usermod --add-subuids "$uids" --add-subgids "$gids" root
}

# The first range of a subordinate id file as FIRST-LAST; 100000-165535 if none.
kestrion_first_range() {
    { cat "$1" 2>/dev/null || true; } | awk -F: '$3 > 0 { print $2 "-" $2 + $3 - 1; found = 1; exit }
        END { if (!found) print "100000-165535" }'
}

# Builds the program and the phone tool in build/, the folder run.sh and
# test.sh share. Running needs no tests, nor what builds them; a folder that
# test.sh made keeps its tests.
kestrion_build_program() {
    local options=()
    [ -f "$KESTRION_ROOT/build/CMakeCache.txt" ] || options=(-DKESTRION_BUILD_TESTS=OFF)
    cmake -S "$KESTRION_ROOT" -B "$KESTRION_ROOT/build" -G Ninja "${options[@]}" >/dev/null
    cmake --build "$KESTRION_ROOT/build" --target kestrion easymoto-phone
}

# Configures and builds one build folder: kestrion_build DIR [cmake options...]
kestrion_build() {
    local dir=$1
    shift
    cmake -S "$KESTRION_ROOT" -B "$dir" -G Ninja "$@" >/dev/null && cmake --build "$dir"
}
