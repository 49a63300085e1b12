#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Remakes the README's picture, docs/kestrion.png: Kestrion on the built-in
# demo phone in an X server of its own (Xvfb), the main window with a green
# status and the smart-cleaning dialog beside it. Needs no display.
#
#   bash scripts/screenshot.sh [OUTPUT.png]
set -euo pipefail
KESTRION_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
source "$KESTRION_ROOT/scripts/setup.sh"

kestrion_setup screenshot
kestrion_build_program
output=${1:-$KESTRION_ROOT/docs/kestrion.png}
mkdir -p "$(dirname "$output")"
python3 "$KESTRION_ROOT/scripts/screenshot.py" --kestrion "$KESTRION_ROOT/build/bin/kestrion" --output "$output"
