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
#   pristine  the README's two commands in pristine roots of this machine's
#             release, as root and as an ordinary user (scripts/pristine.sh)
#
#   bash scripts/check.sh [--full-trixie] [STAGE...]   every stage, or those named
#
# With others, the package and pristine stages run beside them, each its log
# printed at the end.
#
# --full-trixie: Debian 13's package checks too (its build with the tests,
# lintian, blhc, piuparts, autopkgtest and reprotest), and the pristine
# stage for Debian 13 and testing, which repeat for them what this release's
# prove, at a cost that would take CI past its budget.
set -euo pipefail
KESTRION_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
source "$KESTRION_ROOT/scripts/setup.sh"
cd "$KESTRION_ROOT"

long=(--long)
full=false
names=()
for argument; do
    case $argument in
    --full-trixie) long+=(--full-trixie) && full=true ;;
    *) names+=("$argument") ;;
    esac
done
stages=(armhf tidy fuzzing readme package pristine)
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

pristine() {
    if [ "$(id -u)" -ne 0 ]; then
        echo "The pristine stage makes roots and enters them, which needs root:" >&2
        echo "  sudo bash scripts/check.sh pristine" >&2
        return 1
    fi
    local machine release
    machine=$(kestrion_machine_release)
    bash scripts/pristine.sh --release "$machine" || return
    if $full; then
        for release in trixie forky; do
            [ "$release" = "$machine" ] || bash scripts/pristine.sh --release "$release" || return
        done
    fi
}

# The package and pristine stages spend much of their time waiting on the
# mirror, the disk and the windows of the tests, so they run beside the
# others rather than after them: the cores are busy the whole time. Their
# output comes when they end.
[ ${#names[@]} -gt 0 ] || names=("${stages[@]}")
beside=()
pids=()
if [ ${#names[@]} -gt 1 ]; then
    for name in package pristine; do
        [[ " ${names[*]} " == *" $name "* ]] || continue
        mapfile -t names < <(printf '%s\n' "${names[@]}" | grep -vx "$name")
        log=$KESTRION_ROOT/build-check/$name.log
        mkdir -p "$(dirname "$log")"
        echo "The $name stage runs beside the others; its log: ${log#"$KESTRION_ROOT/"}"
        kestrion_run_stages "$name" >"$log" 2>&1 &
        beside+=("$name")
        pids+=($!)
    done
fi
status=0
if [ ${#names[@]} -gt 0 ]; then
    # Not "|| status=$?", under which no stage would stop at its first failure.
    set +e
    kestrion_run_stages "${stages[*]}" "${names[@]}"
    status=$?
    set -e
fi
for i in "${!beside[@]}"; do
    [ $status -eq 0 ] || echo "Waiting for the ${beside[i]} stage, which runs beside the others"
    beside_status=0
    wait "${pids[i]}" || beside_status=$?
    cat "$KESTRION_ROOT/build-check/${beside[i]}.log"
    [ $status -ne 0 ] || status=$beside_status
done
[ $status -eq 0 ] || exit $status
echo
echo "The whole check passed."
