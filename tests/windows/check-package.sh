#!/usr/bin/env bash
# SPDX-License-Identifier: LGPL-2.1-or-later
# Checks that the Windows package holds what its README lists.
#   check-package.sh ZIP
set -euo pipefail
zip=$1
listing=$(unzip -Z1 "$zip")
status=0
for f in Norvane.dll Vantor.dll codec/NorvaneVP6.dll codec/NorvaneVP6-install.reg codec/NorvaneVP6-uninstall.reg \
  include/norvane.h lib/Norvane.def lib/libNorvane.dll.a README.txt licenses/Norvane-LGPL-2.1.txt \
  licenses/x264/COPYING licenses/ffmpeg/COPYING.GPLv2 licenses/lame/COPYING licenses/SOURCE-VERSIONS.txt; do
  if ! grep -qx "Norvane-win32/$f" <<< "$listing"; then
    echo "$zip lacks $f" >&2
    status=1
  fi
done
[ $status -eq 0 ] && echo "$zip holds everything its README lists"
exit $status
