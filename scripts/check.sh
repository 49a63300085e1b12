#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The whole check: everything the test command (scripts/test.sh) leaves out,
# which CI runs after it. Each stage prints its time:
#
#   armhf     the headless tests cross-built for 32-bit ARM, under qemu-arm
#   tidy      clang-tidy over the program's own sources (build/, test.sh's)
#   fuzzing   each fuzzer fuzzing from its seeds for a minute (build-fuzz/)
#   readme    the README's commands in a copy of the repository, but the
#             package block's
#   package   the README's package block, as root: the package built with
#             its tests, lintian, blhc, piuparts, autopkgtest and reprotest
#             for this machine's release; built with its tests, lintian and
#             blhc for Debian 13; the arm64 cross build
#
#   bash scripts/check.sh [--full-trixie] [STAGE...]   every stage, or those named
#
# --full-trixie: Debian 13's piuparts, autopkgtest and reprotest too, which
# repeat for it what this release's prove of the package, at a cost that
# would take CI past its limit.
set -euo pipefail
KESTRION_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
source "$KESTRION_ROOT/scripts/setup.sh"
cd "$KESTRION_ROOT"

long=(--long)
names=()
for argument; do
    case $argument in
    --full-trixie) long+=(--full-trixie) ;;
    *) names+=("$argument") ;;
    esac
done
stages=(armhf tidy fuzzing readme package)
kestrion_stages_named "${stages[*]}" "${names[@]}" || exit 2
kestrion_setup check

armhf() { bash scripts/cross-test.sh; }

tidy() {
    # Its compile commands, and the code Qt generates, from test.sh's build.
    cmake --preset plain >/dev/null
    cmake --build --preset plain
    # The README shows this very line.
    run-clang-tidy -p build -quiet "^$PWD/(phonelink|ui|app|easymoto(/[a-z]+)?|tests/fake|tests/soak)/[^/]*\.cpp\$"
}

fuzzing() {
    cmake --preset fuzz >/dev/null
    cmake --build --preset fuzz
    ctest --test-dir build-fuzz --output-on-failure -L '^fuzzing$' -j "$(nproc)"
}

readme() { python3 tests/scripts/readme_commands.py; }

package() {
    if [ "$(id -u)" -ne 0 ]; then
        echo "The package stage runs piuparts and the chroot reprotest builds in, which need root:" >&2
        echo "  sudo bash scripts/check.sh package" >&2
        return 1
    fi
    python3 tests/scripts/readme_commands.py "${long[@]}"
}

kestrion_run_stages "${stages[*]}" "${names[@]}"
echo
echo "The whole check passed."
