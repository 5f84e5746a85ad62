#!/usr/bin/env bash
# SPDX-License-Identifier: LGPL-2.1-or-later
# Prints 32 or 64: the width of a Windows executable or DLL, from the machine
# field of its PE header.
#   pe-bits.sh FILE
set -euo pipefail
file=$1
u16() { od -An -tu2 -j "$1" -N2 "$file" | tr -d ' '; }
u32() { od -An -tu4 -j "$1" -N4 "$file" | tr -d ' '; }
pe=$(u32 60)
if [ "$(od -An -c -j "$pe" -N2 "$file" | tr -d ' ')" != PE ]; then
  echo "$file is not a PE file" >&2
  exit 1
fi
case "$(u16 $((pe + 4)))" in
  332) echo 32 ;;    # IMAGE_FILE_MACHINE_I386
  34404) echo 64 ;;  # IMAGE_FILE_MACHINE_AMD64
  *) echo "$file is neither x86 nor x64" >&2; exit 1 ;;
esac
