#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Installs the Debian packages that building and running Kestrion need (run.sh)
# and, for test.sh, those that testing it needs, when any is missing. Sourced
# by run.sh and test.sh.
#
# An entry is a package name; "a|b" takes the first that apt offers (names
# differ between Debian releases); "name?" is installed only where apt offers
# it. No name carries a compiler version: the release's default comes along.

# Building and running: the compiler, Qt, and the faces the windows are drawn
# in. The design's own come from fonts-wine where the release has it;
# elsewhere Liberation Sans stands in, its widths being the closest to them.
KESTRION_RUN_PACKAGES=(
    cmake ninja-build g++ pkg-config
    qt6-base-dev qt6-base-dev-tools libgl-dev qt6-wayland
    fonts-dejavu-core 'fonts-liberation2|fonts-liberation' 'fonts-wine?'
)

# Testing: GoogleTest, the sanitizer runtimes and the fuzzers (clang),
# clang-tidy, clang-format, the display servers and tools of the end-to-end
# tests, and the benchmark library.
KESTRION_TEST_PACKAGES=(
    libgtest-dev libgmock-dev libbenchmark-dev
    clang clang-tidy clang-format libclang-rt-dev
    xvfb xdotool x11-utils imagemagick desktop-file-utils python3
    weston
)

# True when the package is installed.
kestrion_installed() {
    dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed"
}

# True when apt can install the package: it has a candidate version.
kestrion_offered() {
    local candidate
    candidate=$(apt-cache policy "$1" 2>/dev/null | awk '/Candidate:/ { print $2 }')
    [ -n "$candidate" ] && [ "$candidate" != "(none)" ]
}

# Prints the entries of the arguments that are not satisfied yet, one a line;
# an optional package counts only where apt offers it.
kestrion_unsatisfied() {
    local entry name satisfied names
    for entry in "$@"; do
        satisfied=false
        IFS='|' read -ra names <<<"${entry%\?}"
        for name in "${names[@]}"; do
            kestrion_installed "$name" && satisfied=true
        done
        [ "$entry" != "${entry%\?}" ] && ! kestrion_offered "${names[0]}" && satisfied=true
        $satisfied || echo "$entry"
    done
}

# Turns entries into the package names to install: the first alternative apt
# offers, and an optional package only where it is offered.
kestrion_resolve() {
    local entry name chosen names
    for entry in "$@"; do
        chosen=""
        IFS='|' read -ra names <<<"${entry%\?}"
        for name in "${names[@]}"; do
            if kestrion_offered "$name"; then
                chosen=$name
                break
            fi
        done
        if [ -z "$chosen" ] && [ "$entry" = "${entry%\?}" ]; then
            chosen=${names[0]} # apt then says it has none
        fi
        [ -n "$chosen" ] && echo "$chosen"
    done
}

# kestrion_setup run|test: installs what is missing of the run set, and for
# "test" of the test set too.
kestrion_setup() {
    local entries=("${KESTRION_RUN_PACKAGES[@]}")
    [ "${1:-run}" = test ] && entries+=("${KESTRION_TEST_PACKAGES[@]}")
    local unsatisfied missing
    mapfile -t unsatisfied < <(kestrion_unsatisfied "${entries[@]}")
    [ ${#unsatisfied[@]} -eq 0 ] && return 0

    if [ "$(id -u)" -ne 0 ]; then
        mapfile -t missing < <(kestrion_resolve "${unsatisfied[@]}")
        [ ${#missing[@]} -eq 0 ] && return 0
        echo "Kestrion needs these Debian packages. Install them, then run this command again:" >&2
        echo "  sudo apt-get install ${missing[*]}" >&2
        return 1
    fi
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -q || return 1
    # Fresh package lists may offer optional packages the old ones did not.
    mapfile -t unsatisfied < <(kestrion_unsatisfied "${entries[@]}")
    mapfile -t missing < <(kestrion_resolve "${unsatisfied[@]}")
    [ ${#missing[@]} -eq 0 ] && return 0
    echo "Installing: ${missing[*]}"
    apt-get install -y -q --no-install-recommends "${missing[@]}"
}

# Configures and builds one build folder: kestrion_build DIR [cmake options...]
kestrion_build() {
    local dir=$1
    shift
    cmake -S "$KESTRION_ROOT" -B "$dir" -G Ninja "$@" >/dev/null && cmake --build "$dir"
}
