#!/usr/bin/env bash
# SPDX-License-Identifier: LGPL-2.1-or-later
# Fuzzes the targets of a clang sanitizer build, all at once, each for
# SECONDS, each starting from its corpus in fuzz/corpus (which it replays
# first). New inputs go to a scratch folder; crashes to build/fuzz-crashes.
# Usage: scripts/fuzz.sh [SECONDS [BUILD_DIR [TARGET...]]]
#   SECONDS 300, BUILD_DIR build/clang-sanitize, TARGET every norvane_fuzz_*
# The build: CC=clang CXX=clang++ cmake -B build/clang-sanitize -DNORVANE_SANITIZE=ON
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-300}
build=${2:-build/clang-sanitize}
shift $(( $# < 2 ? $# : 2 ))
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for t in "$build"/fuzz/norvane_fuzz_*; do targets+=("$(basename "$t")"); done
fi
# libFuzzer links the C++ library ahead of the sanitizer's shared runtime.
runtime="$(clang++ --print-runtime-dir)/libclang_rt.asan-$(uname -m).so"
crashes=build/fuzz-crashes
mkdir -p "$crashes"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

pids=()
for t in "${targets[@]}"; do
  mkdir -p "$scratch/$t"
  LD_PRELOAD="$runtime" "$build/fuzz/$t" -max_total_time="$seconds" -timeout=30 -print_final_stats=1 \
    -artifact_prefix="$crashes/$t-" "$scratch/$t" "fuzz/corpus/$t" > "$scratch/$t.log" 2>&1 &
  pids+=($!)
done
status=0
for i in "${!targets[@]}"; do
  t=${targets[$i]}
  if wait "${pids[$i]}"; then
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$scratch/$t.log")
    echo "$t: ${runs:-?} inputs in ${seconds} s, nothing found"
  else
    status=1
    echo "$t: FAILED (inputs that fail are in $crashes)"
    tail -n 40 "$scratch/$t.log"
  fi
done
exit $status
