#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Installs the Debian packages that building, running and testing Kestrion
# need, when any is missing. Sourced by run.sh and test.sh.

KESTRION_PACKAGES=(
    cmake ninja-build g++ pkg-config
    qt6-base-dev qt6-base-dev-tools libgl-dev
    fonts-wine fonts-dejavu-core
    libgtest-dev libgmock-dev libbenchmark-dev
    clang clang-tidy clang-format libclang-rt-14-dev
    xvfb xdotool x11-utils imagemagick desktop-file-utils python3
    weston qt6-wayland
)

kestrion_setup() {
    local missing=() package
    for package in "${KESTRION_PACKAGES[@]}"; do
        dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" || missing+=("$package")
    done
    [ ${#missing[@]} -eq 0 ] && return 0

    if [ "$(id -u)" -ne 0 ]; then
        echo "Kestrion needs these Debian packages. Install them, then run this command again:" >&2
        echo "  sudo apt-get install ${missing[*]}" >&2
        return 1
    fi
    echo "Installing: ${missing[*]}"
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -q && apt-get install -y -q --no-install-recommends "${missing[@]}"
}

# Configures and builds one build folder: kestrion_build DIR [cmake options...]
kestrion_build() {
    local dir=$1
    shift
    cmake -S "$KESTRION_ROOT" -B "$dir" -G Ninja "$@" >/dev/null && cmake --build "$dir"
}
