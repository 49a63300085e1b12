#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Sets everything up, builds Kestrion and starts it on the built-in demo phone
# (or on the directory phone that EASYMOTO_PHONE names).
set -euo pipefail
KESTRION_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
source "$KESTRION_ROOT/scripts/setup.sh"

kestrion_setup run
kestrion_build_program

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
    echo "No display available: run this in a graphical session (DISPLAY is not set)." >&2
    echo "Kestrion is built: $KESTRION_ROOT/build/bin/kestrion" >&2
    exit 1
fi
exec "$KESTRION_ROOT/build/bin/kestrion"
