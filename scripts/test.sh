#!/usr/bin/env bash
# SPDX-License-Identifier: LGPL-2.1-or-later
# Installs what is missing, builds a Release build, a clang build with
# AddressSanitizer + UndefinedBehaviorSanitizer (and the fuzz targets), the
# fuzz targets again with coverage in every library, a ThreadSanitizer build
# of the concurrency tests and the 32-bit Windows build, and runs every test:
# the Linux builds natively, the Windows build under Wine; builds the Windows
# package and checks what it holds; then fuzzes each target for a few seconds.
set -euo pipefail
cd "$(dirname "$0")/.."
# Every source file names its licence.
scripts/check-spdx.sh
scripts/install-deps.sh

jobs=${NORVANE_JOBS:-$(nproc)}
configure() { cmake -S . -B "$1" -G Ninja -DNORVANE_WERROR=ON "${@:2}" > /dev/null; }

configure build/release -DCMAKE_BUILD_TYPE=Release
cmake --build build/release -j "$jobs"
# clang's UndefinedBehaviorSanitizer has checks gcc's lacks (offsets on null
# pointers, lossy integer conversions); libFuzzer comes with it.
CC=clang CXX=clang++ configure build/clang-sanitize -DCMAKE_BUILD_TYPE=Debug -DNORVANE_SANITIZE=ON -DNORVANE_BENCH=OFF
cmake --build build/clang-sanitize -j "$jobs"
# The fuzz targets once more, optimised, every library with libFuzzer's
# coverage counters: what scripts/fuzz.sh runs.
CC=clang CXX=clang++ configure build/fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DNORVANE_SANITIZE=ON -DNORVANE_FUZZ=ON \
  -DNORVANE_BENCH=OFF
cmake --build build/fuzz -j "$jobs" --target norvane_fuzz_targets
# ThreadSanitizer: only what runs threads against each other.
tsan_tests='^(ManagerTest\.|Concurrency\.|Vp6Drivers\.HandlesOnDifferentThreadsShareNothing$|ReadAhead\.|AudioLane\.)'
CC=clang CXX=clang++ configure build/tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DNORVANE_TSAN=ON -DNORVANE_BENCH=OFF
cmake --build build/tsan -j "$jobs" --target vfw_manager_tests norvane_concurrency_tests vp6_driver_tests \
  norvane_flv_tests
# FFmpeg, x264 and lame for Windows, built once into a cache outside the clone.
win32_deps=$(NORVANE_JOBS=$jobs scripts/build-win32-deps.sh)
configure build/win32 -DCMAKE_BUILD_TYPE=Debug -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-mingw32.cmake -DNORVANE_BENCH=OFF \
  -DNORVANE_WIN32_DEPS="$win32_deps" -DNORVANE_HOST_BUILD="$PWD/build/release"
cmake --build build/win32 -j "$jobs"

export WINEPREFIX="$PWD/build/wineprefix" WINEDEBUG=-all
# Set the prefix up once, before tests start Wine in parallel.
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  wineboot -i > /dev/null 2>&1 || true
  wineserver -w
fi
status=0
for build in release clang-sanitize win32; do
  echo "== tests: $build build"
  ctest --test-dir "build/$build" --output-on-failure -j "$jobs" || status=1
done
echo "== package: win32"
{ NORVANE_JOBS=$jobs scripts/package-win32.sh > /dev/null && tests/windows/check-package.sh out/Norvane-win32.zip; } ||
  status=1
echo "== tests: tsan build"
ctest --test-dir build/tsan --output-on-failure -j "$jobs" -R "$tsan_tests" || status=1
echo "== fuzzing"
scripts/fuzz.sh 15 build/fuzz || status=1
exit $status
