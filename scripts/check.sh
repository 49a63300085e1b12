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
#             for this machine's release, and the arm64 cross build
#
#   bash scripts/check.sh [--full-trixie] [STAGE...]   every stage, or those named
#
# With others, the package stage runs beside them, its log printed at the end.
#
# --full-trixie: Debian 13's package checks too (its build with the tests,
# lintian, blhc, piuparts, autopkgtest and reprotest), which repeat for it
# what this release's prove of the package, at a cost that would take CI
# past its budget.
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

# The package stage spends most of its time waiting on the mirror and the
# disk (chroots made, packages unpacked), so it runs beside the others rather
# than after them: the cores are busy the whole time. Its output comes when
# it ends.
[ ${#names[@]} -gt 0 ] || names=("${stages[@]}")
beside=false
if [ ${#names[@]} -gt 1 ] && [[ " ${names[*]} " == *" package "* ]]; then
    beside=true
    mapfile -t names < <(printf '%s\n' "${names[@]}" | grep -vx package)
    log=$KESTRION_ROOT/build-check/package.log
    mkdir -p "$(dirname "$log")"
    echo "The package stage runs beside the others; its log: ${log#"$KESTRION_ROOT/"}"
    kestrion_run_stages package >"$log" 2>&1 &
    package_pid=$!
fi
status=0
kestrion_run_stages "${stages[*]}" "${names[@]}" || status=$?
if $beside; then
    [ $status -eq 0 ] || echo "Waiting for the package stage, which runs beside the others"
    package_status=0
    wait "$package_pid" || package_status=$?
    cat "$log"
    [ $status -ne 0 ] || status=$package_status
fi
[ $status -eq 0 ] || exit $status
echo
echo "The whole check passed."
