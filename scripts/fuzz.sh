#!/usr/bin/env bash
# SPDX-License-Identifier: LGPL-2.1-or-later
# Fuzzes the targets of the fuzz build, all at once, each for SECONDS, each
# starting from its corpus in fuzz/corpus (which it replays first). New inputs
# go to a scratch folder; crashes to build/fuzz-crashes. Each run must reach
# its target's coverage floor in fuzz/coverage-floors, so that a build whose
# libraries the fuzzer cannot see fails.
# Usage: scripts/fuzz.sh [SECONDS [BUILD_DIR [TARGET...]]]
#   SECONDS 300, BUILD_DIR build/fuzz, TARGET every norvane_fuzz_*
# The build (as scripts/test.sh makes it):
#   CC=clang CXX=clang++ cmake -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
#     -DNORVANE_SANITIZE=ON -DNORVANE_FUZZ=ON -DNORVANE_BENCH=OFF
#   cmake --build build/fuzz --target norvane_fuzz_targets
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-300}
build=${2:-build/fuzz}
shift $(( $# < 2 ? $# : 2 ))
targets=("$@")
# The floors are the fuzz build's: another build's counts mean nothing to them.
if ! grep -q '^NORVANE_FUZZ:BOOL=ON$' "$build/CMakeCache.txt" 2> /dev/null; then
  echo "$build is not a fuzz build (-DNORVANE_FUZZ=ON): its fuzzers would not see the libraries" >&2
  exit 1
fi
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
    cov=$(grep -o 'cov: [0-9]*' "$scratch/$t.log" | tail -n 1 | cut -d' ' -f2)
    floor=$(awk -v t="$t" '$1 == t { print $2 }' fuzz/coverage-floors)
    if [ -z "$floor" ]; then
      status=1
      echo "$t: FAILED: no coverage floor in fuzz/coverage-floors"
    elif [ "${cov:-0}" -lt "$floor" ]; then
      status=1
      echo "$t: FAILED: coverage ${cov:-?} is below its floor of $floor (are the libraries built with -DNORVANE_FUZZ=ON?)"
    else
      echo "$t: ${runs:-?} inputs in ${seconds} s, coverage $cov (floor $floor), nothing found"
    fi
  else
    status=1
    echo "$t: FAILED (inputs that fail are in $crashes)"
    tail -n 40 "$scratch/$t.log"
  fi
done
exit $status
