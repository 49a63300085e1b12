#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Sets everything up, builds Kestrion and runs every test through CTest:
# the plain build, the same suite under AddressSanitizer with
# UndefinedBehaviorSanitizer, the phone library and phone link under
# ThreadSanitizer, the fuzzers, and clang-tidy.
set -euo pipefail
KESTRION_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
source "$KESTRION_ROOT/scripts/setup.sh"
kestrion_setup

jobs=$(nproc)
stage() { printf '\n=== %s ===\n' "$*"; }

stage "build and test"
kestrion_build "$KESTRION_ROOT/build"
ctest --test-dir "$KESTRION_ROOT/build" --output-on-failure -j "$jobs"

stage "AddressSanitizer and UndefinedBehaviorSanitizer"
kestrion_build "$KESTRION_ROOT/build-asan" -DCMAKE_BUILD_TYPE=Debug -DKESTRION_SANITIZE=address
ctest --test-dir "$KESTRION_ROOT/build-asan" --output-on-failure -j "$jobs"

stage "ThreadSanitizer: phone library and phone link"
kestrion_build "$KESTRION_ROOT/build-tsan" -DCMAKE_BUILD_TYPE=Debug -DKESTRION_SANITIZE=thread -DKESTRION_BUILD_UI=OFF
ctest --test-dir "$KESTRION_ROOT/build-tsan" --output-on-failure -j "$jobs"

stage "fuzzers"
kestrion_build "$KESTRION_ROOT/build-fuzz" -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang -DKESTRION_FUZZ=ON -DKESTRION_BUILD_UI=OFF
ctest --test-dir "$KESTRION_ROOT/build-fuzz" --output-on-failure -j "$jobs" -L fuzz

stage "clang-tidy"
# Our own sources, with the flags of the plain build; any finding fails.
run-clang-tidy -p "$KESTRION_ROOT/build" -quiet -j "$jobs" \
    "^$KESTRION_ROOT/(phonelink|ui|app|easymoto|tests/fake|tests/soak)/[^/]*\.cpp\$"

echo
echo "All tests passed."
