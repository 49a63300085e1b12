#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Sets everything up, builds Kestrion and runs every test of the program and
# its phone library through CTest, each build folder a preset of
# CMakePresets.json:
#
#   format   clang-format over every C and C++ file of ours
#   plain    the program and every test, the window tests under Xvfb (build/)
#   asan     the same suite under AddressSanitizer and UndefinedBehaviorSanitizer
#   tsan     the phone library and the phone link under ThreadSanitizer
#   fuzz     the fuzzers, each run over its seeds once
#
#   bash scripts/test.sh [STAGE...]     every stage, or those named
#
# The stages build; the tests of every folder built run at the end, at once.
# Build folders are kept, so a run after a change builds only what changed.
# The rest (armhf under qemu, clang-tidy, fuzzing, the README's commands, the
# Debian package and its checks) is the whole check, scripts/check.sh.
set -euo pipefail
KESTRION_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
source "$KESTRION_ROOT/scripts/setup.sh"
cd "$KESTRION_ROOT"

stages=(format plain asan tsan fuzz)
kestrion_stages_named "${stages[*]}" "$@" || exit 2
kestrion_setup test

format() {
    # Every C and C++ file of ours, committed or new; any difference fails.
    git ls-files -z --cached --others --exclude-standard -- '*.c' '*.cpp' '*.h' |
        xargs -0 clang-format --dry-run --Werror
    # The one form that clang-format 14 and the later versions format
    # differently (see .clang-format), so that every release's clang-format
    # gives one verdict.
    if git grep --untracked -n -E '^\s*struct \w+ \w+ ?\{\};' -- '*.c' '*.cpp' '*.h'; then
        echo 'write these as "struct T name = {};"' >&2
        return 1
    fi
    echo "formatted as .clang-format says"
}

# Each preset's stage configures and builds its folder; the tests of every
# folder built then run at once, as the last stage. Most tests wait for a window, a restart or a
# walk rather than compute, so on two cores four suites side by side take
# little longer than the longest alone, while the builds keep both cores
# busy each by itself.
built=()
build() {
    cmake --preset "$1" >/dev/null
    cmake --build --preset "$1"
}
plain() { build plain; }
asan() { build asan; }
tsan() { build tsan; }
fuzz() { build fuzz; }

# The folder of a preset, as CMakePresets.json names it.
folder() { if [ "$1" = plain ]; then echo build; else echo "build-$1"; fi; }

# skips FOLDER: the tests that CTest's summary in FOLDER's log says were
# skipped, each with the reason its output gave in CTest's own log (a
# GoogleTest skip's message, or a line of ours that starts "skipped" or
# "SKIP"), which the summary leaves out.
skips() {
    [ -f "$1/Testing/Temporary/LastTest.log" ] || return 0
    awk 'FNR == NR { if (sub(/^[ \t]+[0-9]+ - /, "") && sub(/ \(Skipped\)$/, "")) skipped[$0] = 1; next }
        /^[0-9]+\/[0-9]+ Test: / { name = substr($0, index($0, "Test: ") + 6); reason = ""; after = 0; next }
        after { if ($0 != "") reason = $0; after = 0 }
        /: Skipped$/ { after = 1 }
        /^(skipped|SKIP)[ :]/ && reason == "" { reason = $0 }
        /^<end of output>$/ && name in skipped {
            printf "  skipped %s: %s\n", name, reason == "" ? "(no reason given)" : reason
            delete skipped[name]
        }' "$1/Testing/kestrion-test.log" "$1/Testing/Temporary/LastTest.log"
}

# tests PRESET...: every preset's ctest at once, each into a log of its own,
# printed when it ends without the lines of tests that passed; fails when any
# fails.
tests() {
    local name pids=() status=0 log
    for name; do
        log=$(folder "$name")/Testing/kestrion-test.log
        mkdir -p "$(dirname "$log")"
        (
            started=$SECONDS
            result=0
            ctest --preset "$name" -j "$(nproc)" >"$log" 2>&1 || result=$?
            printf -- '--- tests of %s: %s after %d s ---\n' "$name" \
                "$([ $result -eq 0 ] && echo passed || echo "failed ($result)")" $((SECONDS - started)) >>"$log"
            exit $result
        ) &
        pids+=($!)
    done
    for name; do
        wait "${pids[0]}" || status=1
        pids=("${pids[@]:1}")
        grep -v -E '^ +Start +[0-9]+:|Test +#[0-9]+: .* Passed +[0-9.]+ sec$' "$(folder "$name")/Testing/kestrion-test.log" || true
        skips "$(folder "$name")"
    done
    return $status
}

names=("$@")
[ $# -gt 0 ] || names=("${stages[@]}")
kestrion_run_stages "${stages[*]}" "${names[@]}"
for name in "${names[@]}"; do
    [ "$name" = format ] || built+=("$name")
done
if [ ${#built[@]} -gt 0 ]; then
    printf '\n=== tests of %s, at once ===\n' "${built[*]}"
    started=$SECONDS
    status=0
    tests "${built[@]}" || status=$?
    printf '=== tests: %s after %d s ===\n' "$([ $status -eq 0 ] && echo passed || echo failed)" $((SECONDS - started))
    [ $status -eq 0 ] || exit $status
fi
echo
echo "All tests passed."
