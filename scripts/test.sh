#!/usr/bin/env bash
# SPDX-License-Identifier: LGPL-2.1-or-later
# Installs what is missing, builds a Release build, a clang build with
# AddressSanitizer + UndefinedBehaviorSanitizer (and the fuzz targets), the
# fuzz targets again with coverage in every library, a ThreadSanitizer build
# of the concurrency tests and the 32- and 64-bit Windows builds, and runs
# every test: the Linux builds natively, the Windows builds under Wine; builds
# the Windows packages and checks what they hold and that their installer
# serves programs of both widths; then fuzzes each target for a few seconds
# in the fuzz build. Each step prints one line, and its output where it fails
# (all of it is in build/test-logs); the last line says how many steps passed
# and which failed.
set -euo pipefail
cd "$(dirname "$0")/.."
steps_logs=build/test-logs
rm -rf "$steps_logs"
source scripts/steps.sh

jobs=${NORVANE_JOBS:-$(nproc)}
configure() { cmake -S . -B "$1" -G Ninja -DNORVANE_WERROR=ON "${@:2}"; }
# build DIR TARGETS -- CONFIGURE-OPTIONS... ("all" for every target)
build() {
  local dir=$1 targets=() ; shift
  while [ "$1" != -- ]; do [ "$1" = all ] || targets+=(--target "$1"); shift; done
  shift
  configure "$dir" "$@" && cmake --build "$dir" -j "$jobs" "${targets[@]}"
}
tests() { ctest --test-dir "build/$1" --output-on-failure -j "$jobs" "${@:2}"; }

# Every source file names its licence.
step --needed "licence lines" scripts/check-spdx.sh
step --needed "install" scripts/install-deps.sh --test

step --needed "build: release" build build/release all -- -DCMAKE_BUILD_TYPE=Release
# clang's UndefinedBehaviorSanitizer has checks gcc's lacks (offsets on null
# pointers, lossy integer conversions); libFuzzer comes with it.
CC=clang CXX=clang++ step --needed "build: clang-sanitize" build build/clang-sanitize all -- \
  -DCMAKE_BUILD_TYPE=Debug -DNORVANE_SANITIZE=ON -DNORVANE_BENCH=OFF
# The fuzz targets once more, optimised, every library with libFuzzer's
# coverage counters: what scripts/fuzz.sh runs.
CC=clang CXX=clang++ step --needed "build: fuzz" build build/fuzz norvane_fuzz_targets -- \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DNORVANE_SANITIZE=ON -DNORVANE_FUZZ=ON -DNORVANE_BENCH=OFF
# ThreadSanitizer: only what runs threads against each other.
tsan_tests='^(ManagerTest\.|Concurrency\.|Vp6Drivers\.HandlesOnDifferentThreadsShareNothing$|ReadAhead\.|AudioLane\.)'
CC=clang CXX=clang++ step --needed "build: tsan" build build/tsan vfw_manager_tests norvane_concurrency_tests \
  vp6_driver_tests norvane_flv_tests -- -DCMAKE_BUILD_TYPE=RelWithDebInfo -DNORVANE_TSAN=ON -DNORVANE_BENCH=OFF
# FFmpeg, x264 and lame for Windows, built once into a cache outside the clone.
win_deps_build() { win_deps=$(NORVANE_JOBS=$jobs scripts/build-win-deps.sh "$1"); }
for bits in 32 64; do
  step --needed "build: win$bits deps" win_deps_build win$bits
  step --needed "build: win$bits" build build/win$bits all -- -DCMAKE_BUILD_TYPE=Debug \
    -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-mingw$bits.cmake -DNORVANE_BENCH=OFF \
    -DNORVANE_WIN32_DEPS="$win_deps" -DNORVANE_HOST_BUILD="$PWD/build/release"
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
for tree in release clang-sanitize win32 win64; do
  step "tests: $tree build" tests "$tree"
done
# No Wine server outlives the tests (each goes a few seconds after its last program).
for prefix in build/wineprefix build/win32/codec-prefix build/win64/codec-prefix; do
  WINEPREFIX="$PWD/$prefix" wineserver -w 2> /dev/null || true
done
step "packages: win32, win64" env NORVANE_JOBS="$jobs" scripts/package-windows.sh
# Each package's installer, with the codec test program of each width.
for bits in 32 64; do
  step "package check: win$bits" tests/windows/check-package.sh out/Norvane-win$bits.zip \
    build/win32/bin/vp6_codec_test.exe build/win64/bin/vp6_codec_test.exe
done
step "tests: tsan build" tests tsan -R "$tsan_tests"
step "fuzzing" scripts/fuzz.sh 15 build/fuzz
steps_verdict
