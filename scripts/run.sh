#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Sets everything up, builds Kestrion and starts it on the built-in demo phone
# (or on the directory phone that EASYMOTO_PHONE names).
set -euo pipefail
KESTRION_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
source "$KESTRION_ROOT/scripts/setup.sh"

kestrion_setup run
# Running needs no tests, nor what builds them; a build folder that test.sh
# made keeps its tests.
options=()
[ -f "$KESTRION_ROOT/build/CMakeCache.txt" ] || options=(-DKESTRION_BUILD_TESTS=OFF)
cmake -S "$KESTRION_ROOT" -B "$KESTRION_ROOT/build" -G Ninja "${options[@]}" >/dev/null
cmake --build "$KESTRION_ROOT/build" --target kestrion easymoto-phone

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
    echo "No display available: run this in a graphical session (DISPLAY is not set)." >&2
    echo "Kestrion is built: $KESTRION_ROOT/build/bin/kestrion" >&2
    exit 1
fi
exec "$KESTRION_ROOT/build/bin/kestrion"
