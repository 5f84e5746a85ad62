#!/usr/bin/env bash
# SPDX-License-Identifier: LGPL-2.1-or-later
# Installs the Debian packages of one set, only those that are missing:
#   --main   what the main job (scripts/demo.sh) needs: the build and FFmpeg
#   --test   all that scripts/test.sh needs: the main set and the rest (the
#            default), with the npm packages of the browser test in build/node
# --list prints the set's packages instead. Non-interactive; safe to run again.
set -euo pipefail
cd "$(dirname "$0")/.."

main_packages=(
  build-essential cmake ninja-build pkg-config zlib1g-dev
  libavcodec-dev libavformat-dev libavutil-dev libswscale-dev libswresample-dev libavdevice-dev
  ffmpeg
)
test_packages=(
  libgtest-dev libgmock-dev libbenchmark-dev
  yamdi chromium nodejs
  parallel rsync openssh-client openssh-server
  nginx-light libnginx-mod-rtmp iproute2
  mingw-w64 libz-mingw-w64-dev googletest wine wine32:i386 wine64
  nasm zip unzip
  clang libclang-rt-dev
)

set=test list=0
for arg in "$@"; do
  case $arg in
    --main) set=main ;;
    --test) set=test ;;
    --list) list=1 ;;
    *) echo "usage: $0 [--main|--test] [--list]" >&2; exit 2 ;;
  esac
done
packages=("${main_packages[@]}")
[ "$set" = main ] || packages+=("${test_packages[@]}")
if [ $list -eq 1 ]; then
  printf '%s\n' "${packages[@]}"
  exit 0
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
# Some Node.js builds bring their own npm, which Debian's npm package would conflict with.
if [ "$set" = test ] && ! command -v npm > /dev/null; then
  missing+=(npm)
fi
if [ ${#missing[@]} -ne 0 ]; then
  sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  echo "Installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  # Wine runs the 32-bit Windows build.
  if [[ " ${missing[*]} " == *:i386\ * ]] && ! dpkg --print-foreign-architectures | grep -qx i386; then
    $sudo dpkg --add-architecture i386
  fi
  $sudo apt-get update -qq
  $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

[ "$set" = test ] || exit 0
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
