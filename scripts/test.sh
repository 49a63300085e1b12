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
#   fuzz     each fuzzer over its seeds, once
#
#   bash scripts/test.sh [STAGE...]     every stage, or those named
#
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

# preset NAME: configure, build and test one preset's folder.
preset() {
    cmake --preset "$1" >/dev/null
    cmake --build --preset "$1"
    ctest --preset "$1" -j "$(nproc)"
}
plain() { preset plain; }
asan() { preset asan; }
tsan() { preset tsan; }
fuzz() { preset fuzz; }

kestrion_run_stages "${stages[*]}" "$@"
echo
echo "All tests passed."
