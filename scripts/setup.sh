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

# An ordinary user's login shell on Debian has no sbin folder on its PATH,
# where chroot and usermod are, which the chroots and the set-up call.
case ":$PATH:" in
*:/usr/sbin:*) ;;
*) PATH=$PATH:/usr/sbin:/sbin ;;
esac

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
    # The README's commands, which test.sh runs, include the benchmarks' quick form.
    test) lists+=("$KESTRION_TEST_DEPENDS" "$KESTRION_PACKAGE_DEPENDS" "$KESTRION_BENCH_DEPENDS") ;;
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

# sbuild, mmdebstrap and autopkgtest run their chroots in a user namespace,
# which maps root inside to a range of subordinate ids of the user outside.
kestrion_subids() {
    [ "$1" = test ] || [ "$1" = package ] || return 0
    local user plan
    user=$(id -un)
    plan=$(kestrion_subid_plan "$user")
    [ -n "$plan" ] || return 0
    if [ "$(id -u)" -ne 0 ]; then
        echo "The package build needs subordinate ids for $user:" >&2
        sed 's/^/  sudo usermod /' <<<"$plan" >&2
        return 1
    fi
    echo "Giving root subordinate ids of its own, first in /etc/subuid and /etc/subgid, for the chroots' user namespaces"
    kestrion_subids_give root
}

# kestrion_subid_plan USER [PREFIX]: the usermod arguments, one call a line,
# that give USER the subordinate ids the package build needs; nothing when it
# has them. PREFIX is another root for /etc/subuid and /etc/subgid.
#
# sbuild and mmdebstrap take the user's own entry by name, and so does
# unshare --map-auto (autopkgtest's testbed) for anyone but root. For root it
# takes the first entry of each file whatever name it carries (a name read as
# a number is 0, root's uid); util-linux 2.38 then asks newuidmap, which lets
# root map only ranges it owns, and 2.40 and later map it directly. So root
# needs a range of its own in the first entry: entries of others before it are
# moved after it, each with the same ids, and a range root lacks is taken
# above every range given, like anyone's, so that no two owners share ids.
kestrion_subid_plan() {
    local user=$1 prefix=${2:-} fresh
    fresh=$(cat "$prefix/etc/subuid" "$prefix/etc/subgid" 2>/dev/null | awk -F: '
        BEGIN { end = 100000 }
        $3 > 0 && $2 + $3 > end { end = $2 + $3 }
        END { print end "-" end + 65535 }')
    {
        kestrion_subid_file_plan "$user" "$prefix/etc/subuid" --add-subuids --del-subuids "$fresh"
        kestrion_subid_file_plan "$user" "$prefix/etc/subgid" --add-subgids --del-subgids "$fresh"
    } | awk '# One usermod call for each owner, its name last.
        { owner = $NF; $NF = ""; if (!(owner in options)) order[++n] = owner; options[owner] = options[owner] $0 }
        END { for (i = 1; i <= n; i++) print options[order[i]] order[i] }'
}

# kestrion_subid_file_plan USER FILE ADD-OPTION DEL-OPTION FRESH-RANGE
kestrion_subid_file_plan() {
    { cat "$2" 2>/dev/null || true; } | awk -F: -v user="$1" -v add="$3" -v del="$4" -v fresh="$5" '
        $3 > 0 && $1 == user { owned = 1; if (user == "root") exit }
        # For root: the named entries that unshare would take before its own.
        $3 > 0 && $1 != user && $1 !~ /^[0-9]+$/ { before[++n] = $1 ":" $2 "-" $2 + $3 - 1 }
        END {
            if (!owned) print add " " fresh " " user
            if (user != "root") exit
            for (i = 1; i <= n; i++) {
                split(before[i], entry, ":")
                print del " " entry[2] " " add " " entry[2] " " entry[1]
            }
        }'
}

# kestrion_subids_give USER [PREFIX]: carries the plan out, as root.
kestrion_subids_give() {
    local prefix=${2:-} file line
    # usermod adds ranges only to files that exist.
    for file in "$prefix/etc/subuid" "$prefix/etc/subgid"; do
        [ -e "$file" ] || install -m 0644 /dev/null "$file"
    done
    while read -r line; do
        echo "usermod $line"
        # shellcheck disable=SC2086 # the plan's words are usermod's arguments
        usermod ${prefix:+--prefix "$prefix"} $line
    done < <(kestrion_subid_plan "$1" "$prefix")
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
