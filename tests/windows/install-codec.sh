#!/usr/bin/env bash
# SPDX-License-Identifier: LGPL-2.1-or-later
# Installs the VP6 codec into a Wine prefix of its own the way a Windows user
# does: the DLL copied into the system folder of 32-bit programs, the
# registry file imported with the Registry Editor that 32-bit programs see.
# `uninstall` imports the uninstall file and deletes the DLL again.
#   install-codec.sh install|uninstall PREFIX CODEC_DLL REG_FILE
set -euo pipefail
action=$1 prefix=$2 dll=$3 reg=$4
name=$(basename "$dll")
export WINEPREFIX=$prefix WINEDEBUG=-all
if [ ! -f "$prefix/system.reg" ]; then
  mkdir -p "$prefix"
  wineboot -i > /dev/null 2>&1 || true
  wineserver -w
fi
windows="$prefix/drive_c/windows"
if [ -d "$windows/syswow64" ]; then
  system="$windows/syswow64" regedit='C:\windows\syswow64\regedit.exe'
else
  system="$windows/system32" regedit=regedit
fi
[ "$action" = install ] && cp "$dll" "$system/"
cp "$reg" "$prefix/drive_c/codec.reg"
wine "$regedit" /S 'C:\codec.reg' > /dev/null 2>&1
wineserver -w
entry='"vidc.vp62"="'"$name"'"'
if [ "$action" = install ]; then
  if ! grep -qiF "$entry" "$prefix/system.reg"; then
    echo "no vidc.vp62 entry in the registry of $prefix after importing $reg" >&2
    exit 1
  fi
  echo "installed $name into $system"
else
  rm -f "$system/$name"
  if grep -qiF '"vidc.vp62"=' "$prefix/system.reg"; then
    echo "the vidc.vp62 entry is still in the registry of $prefix after importing $reg" >&2
    exit 1
  fi
  echo "uninstalled $name"
fi
