#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Runs one fuzzer for a while from its seeds: run-fuzzer.sh FUZZER SEEDS ARTIFACTS SECONDS
# SECONDS 0 runs each seed once and stops.
# What it learns goes to a scratch folder, deleted afterwards; a crashing
# input is kept in ARTIFACTS.
set -euo pipefail
fuzzer=$1 seeds=$2 artifacts=$3 seconds=$4
scratch=$(mktemp -d "${TMPDIR:-/tmp}/kestrion-fuzz-run.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$scratch/corpus" "$scratch/tmp" "$artifacts"
limit=(-max_total_time="$seconds")
[ "$seconds" -gt 0 ] || limit=(-runs=0)
TMPDIR="$scratch/tmp" "$fuzzer" "${limit[@]}" -timeout=10 -rss_limit_mb=2048 \
    -print_final_stats=1 -artifact_prefix="$artifacts/$(basename "$fuzzer")-" \
    "$scratch/corpus" "$seeds"
