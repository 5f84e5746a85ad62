#!/usr/bin/env bash
# SPDX-License-Identifier: LGPL-2.1-or-later
# Installs what is missing, builds a Release build, a clang build with
# AddressSanitizer + UndefinedBehaviorSanitizer (and the fuzz targets), a
# ThreadSanitizer build of the concurrency tests and the 32- and 64-bit
# Windows builds, and runs every test: the Linux builds natively, the Windows
# builds under Wine; builds the Windows packages and checks what they hold
# and that their installer serves programs of both widths; then fuzzes each
# target for a few seconds.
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
# ThreadSanitizer: only what runs threads against each other.
tsan_tests='^(ManagerTest\.|Concurrency\.|Vp6Drivers\.HandlesOnDifferentThreadsShareNothing$|ReadAhead\.|AudioLane\.)'
CC=clang CXX=clang++ configure build/tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DNORVANE_TSAN=ON -DNORVANE_BENCH=OFF
cmake --build build/tsan -j "$jobs" --target vfw_manager_tests norvane_concurrency_tests vp6_driver_tests \
  norvane_flv_tests
# FFmpeg, x264 and lame for Windows, built once into a cache outside the clone.
for bits in 32 64; do
  win_deps=$(NORVANE_JOBS=$jobs scripts/build-win-deps.sh win$bits)
  configure build/win$bits -DCMAKE_BUILD_TYPE=Debug -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-mingw$bits.cmake \
    -DNORVANE_BENCH=OFF -DNORVANE_WIN32_DEPS="$win_deps" -DNORVANE_HOST_BUILD="$PWD/build/release"
  cmake --build build/win$bits -j "$jobs"
done

export WINEPREFIX="$PWD/build/wineprefix" WINEDEBUG=-all
# A prefix made before 64-bit Wine was installed runs no 64-bit programs.
if grep -qs '^#arch=win32' "$WINEPREFIX/system.reg"; then
  rm -rf "$WINEPREFIX"
fi
# Set the prefix up once, before tests start Wine in parallel.
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  wineboot -i > /dev/null 2>&1 || true
  wineserver -w
fi
status=0
for build in release clang-sanitize win32 win64; do
  echo "== tests: $build build"
  ctest --test-dir "build/$build" --output-on-failure -j "$jobs" || status=1
done
echo "== packages: win32, win64"
if NORVANE_JOBS=$jobs scripts/package-windows.sh > /dev/null; then
  for bits in 32 64; do
    tests/windows/check-package.sh out/Norvane-win$bits.zip build/win32/bin/vp6_codec_test.exe \
      build/win64/bin/vp6_codec_test.exe || status=1
  done
else
  status=1
fi
echo "== tests: tsan build"
ctest --test-dir build/tsan --output-on-failure -j "$jobs" -R "$tsan_tests" || status=1
echo "== fuzzing"
scripts/fuzz.sh 15 build/clang-sanitize || status=1
exit $status
