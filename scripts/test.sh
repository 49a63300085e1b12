#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Sets everything up, builds Kestrion and runs every test through CTest:
# the plain build, the same suite under AddressSanitizer with
# UndefinedBehaviorSanitizer, the phone library and phone link under
# ThreadSanitizer, the fuzzers, the headless tests built for 32-bit ARM and
# run under qemu, clang-tidy, the formatting check, the README's commands,
# and the Debian package with lintian.
set -euo pipefail
KESTRION_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
source "$KESTRION_ROOT/scripts/setup.sh"
kestrion_setup test

jobs=$(nproc)
stage() { printf '\n=== %s ===\n' "$*"; }

stage "formatting: clang-format"
# Every C and C++ file of ours, committed or new; any difference fails.
(cd "$KESTRION_ROOT" && git ls-files -z --cached --others --exclude-standard -- '*.c' '*.cpp' '*.h' |
    xargs -0 clang-format --dry-run --Werror)
# The one form that clang-format 14 and the later versions format differently
# (see .clang-format), so that every release's clang-format gives one verdict.
if (cd "$KESTRION_ROOT" && git grep --untracked -n -E '^\s*struct \w+ \w+ ?\{\};' -- '*.c' '*.cpp' '*.h'); then
    echo 'write these as "struct T name = {};"' >&2
    exit 1
fi
echo "formatted as .clang-format says"

stage "build and test"
# run.sh may have made this folder without the tests.
kestrion_build "$KESTRION_ROOT/build" -DKESTRION_BUILD_TESTS=ON -DKESTRION_DISPLAY_TESTS=ON
ctest --test-dir "$KESTRION_ROOT/build" --output-on-failure -j "$jobs"

stage "AddressSanitizer and UndefinedBehaviorSanitizer"
kestrion_build "$KESTRION_ROOT/build-asan" -DCMAKE_BUILD_TYPE=Debug -DKESTRION_SANITIZE=address -DKESTRION_DISPLAY_TESTS=ON
ctest --test-dir "$KESTRION_ROOT/build-asan" --output-on-failure -j "$jobs"

stage "ThreadSanitizer: phone library and phone link"
kestrion_build "$KESTRION_ROOT/build-tsan" -DCMAKE_BUILD_TYPE=Debug -DKESTRION_SANITIZE=thread -DKESTRION_BUILD_UI=OFF
ctest --test-dir "$KESTRION_ROOT/build-tsan" --output-on-failure -j "$jobs"

stage "fuzzers"
kestrion_build "$KESTRION_ROOT/build-fuzz" -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang -DKESTRION_FUZZ=ON -DKESTRION_BUILD_UI=OFF
ctest --test-dir "$KESTRION_ROOT/build-fuzz" --output-on-failure -j "$jobs" -L fuzz

stage "armhf: the headless tests, cross-built, under qemu-arm"
# A 32-bit build: sizes, offsets and times that a 64-bit one never narrows.
bash "$KESTRION_ROOT/scripts/cross-test.sh"

stage "clang-tidy"
# Our own sources, with the flags of the plain build; any finding fails.
# The README shows this very line.
(cd "$KESTRION_ROOT" &&
    run-clang-tidy -p build -quiet "^$PWD/(phonelink|ui|app|easymoto(/[a-z]+)?|tests/fake|tests/soak)/[^/]*\.cpp\$")

stage "the README's commands, in a copy of the repository"
python3 "$KESTRION_ROOT/tests/scripts/readme_commands.py"

stage "Debian package: built by sbuild in a clean chroot of this release, lintian"
# The suite ran above, so the package build leaves it out (nocheck) rather
# than run it a second time. package.sh builds the committed tree; on its own
# it also runs autopkgtest, piuparts and a second build to compare.
DEB_BUILD_OPTIONS="nocheck ${DEB_BUILD_OPTIONS:-}" bash "$KESTRION_ROOT/scripts/package.sh" --build-only

echo
echo "All tests passed."
