#!/usr/bin/env bash
# SPDX-License-Identifier: LGPL-2.1-or-later
# Installs the Debian packages the project builds and tests with, only those
# that are missing, and the npm packages of the browser test into build/node.
# Non-interactive; safe to run again.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(
  build-essential cmake ninja-build pkg-config
  libgtest-dev libgmock-dev libbenchmark-dev
  libavcodec-dev libavformat-dev libavutil-dev libswscale-dev libswresample-dev libavdevice-dev
  ffmpeg
  yamdi chromium nodejs parallel
  nginx-light libnginx-mod-rtmp iproute2
  mingw-w64 libz-mingw-w64-dev googletest wine wine32:i386 wine64
  nasm zip unzip
  clang libclang-rt-dev
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
# Some Node.js builds bring their own npm, which Debian's npm package would conflict with.
if ! command -v npm > /dev/null; then
  missing+=(npm)
fi
if [ ${#missing[@]} -ne 0 ]; then
  sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  echo "Installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  # Wine runs the 32-bit Windows build (wine32) beside the 64-bit one.
  if ! dpkg --print-foreign-architectures | grep -qx i386; then
    $sudo dpkg --add-architecture i386
  fi
  $sudo apt-get update -qq
  $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# flv.js and the browser driver, at the versions the lock file pins, kept inside
# the project. Installed again only when the lock file changes.
lock=tools/norvane-flv/tests/acceptance/browser/package-lock.json
node_dir=build/node
# The marker is written last, so an interrupted install is done again.
if ! cmp -s "$lock" "$node_dir/installed.lock"; then
  echo "Installing npm packages into $node_dir"
  rm -rf "$node_dir"
  mkdir -p "$node_dir"
  cp "$(dirname "$lock")/package.json" "$lock" "$node_dir/"
  (cd "$node_dir" && npm ci --no-audit --no-fund --loglevel=error)
  cp "$lock" "$node_dir/installed.lock"
fi
