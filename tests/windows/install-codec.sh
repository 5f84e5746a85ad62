#!/usr/bin/env bash
# SPDX-License-Identifier: LGPL-2.1-or-later
# Installs the VP6 codec into a Wine prefix of its own the way a Windows user
# does by hand: the DLL copied into the system folder of programs of its
# width (on 64-bit Windows SysWOW64 for a 32-bit DLL), the registry file
# imported into the view of the registry that those programs see.
# `uninstall` imports the uninstall file and deletes the DLL again.
#   install-codec.sh install|uninstall PREFIX CODEC_DLL REG_FILE
set -euo pipefail
action=$1 prefix=$2 dll=$3 reg=$4
name=$(basename "$dll")
export WINEPREFIX=$prefix WINEDEBUG=-all
here=$(dirname "$0")
if [ ! -f "$prefix/system.reg" ]; then
  mkdir -p "$prefix"
  wineboot -i > /dev/null 2>&1 || true
  wineserver -w
fi
windows="$prefix/drive_c/windows"
bits=$("$here/pe-bits.sh" "$dll")
if [ "$bits" = 32 ] && [ -d "$windows/syswow64" ]; then
  system="$windows/syswow64"
else
  system="$windows/system32"
fi
[ "$action" = install ] && cp "$dll" "$system/"
cp "$reg" "$prefix/drive_c/codec.reg"
wine reg import 'C:\codec.reg' "/reg:$bits" > /dev/null 2>&1
# The value as programs of the DLL's width see it.
entry=$(wine reg query 'HKLM\SOFTWARE\Microsoft\Windows NT\CurrentVersion\Drivers32' /v vidc.vp62 "/reg:$bits" \
  2> /dev/null | tr -d '\r' | awk '$1 == "vidc.vp62" { print $3 }' || true)
wineserver -w
if [ "$action" = install ]; then
  if [ "${entry,,}" != "${name,,}" ]; then
    echo "vidc.vp62 is '$entry', not $name, for $bits-bit programs of $prefix after importing $reg" >&2
    exit 1
  fi
  echo "installed $name into $system"
else
  rm -f "$system/$name"
  if [ -n "$entry" ]; then
    echo "vidc.vp62 is still '$entry' for $bits-bit programs of $prefix after importing $reg" >&2
    exit 1
  fi
  echo "uninstalled $name"
fi
