#!/usr/bin/env bash
# SPDX-License-Identifier: LGPL-2.1-or-later
# The Windows build end to end: the host program under Wine, with the VP6
# codec that the Wine prefix has installed, and the same host built for
# Linux; then FFmpeg on Linux judges both folders.
#   e2e.sh WINDOWS_HOST_EXE LINUX_HOST LINUX_CHECK WORK_FOLDER
# WINEPREFIX names the prefix with the codec installed.
set -euo pipefail
exe=$1 host=$2 check=$3 work=$4
for f in "$host" "$check"; do
  if [ ! -x "$f" ]; then
    echo "$f is missing: build the Linux tree first (NORVANE_HOST_BUILD)" >&2
    exit 1
  fi
done
rm -rf "$work"
mkdir -p "$work/windows" "$work/linux"
(cd "$work/windows" && WINEDEBUG=-all wine "$exe" .)
(cd "$work/linux" && "$host" .)
NORVANE_E2E_WINDOWS="$work/windows" NORVANE_E2E_LINUX="$work/linux" "$check"
