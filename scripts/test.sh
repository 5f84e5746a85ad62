#!/usr/bin/env bash
# Installs what is missing, builds a Release and an AddressSanitizer +
# UndefinedBehaviorSanitizer build, and runs every test in both.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh

jobs=$(nproc)
configure() { cmake -S . -B "$1" -G Ninja -DNORVANE_WERROR=ON "${@:2}" > /dev/null; }

configure build/release -DCMAKE_BUILD_TYPE=Release
cmake --build build/release -j "$jobs"
configure build/sanitize -DCMAKE_BUILD_TYPE=Debug -DNORVANE_SANITIZE=ON
cmake --build build/sanitize -j "$jobs"

status=0
for build in release sanitize; do
  echo "== tests: $build build"
  ctest --test-dir "build/$build" --output-on-failure -j "$jobs" || status=1
done
exit $status
