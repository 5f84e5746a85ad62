#!/usr/bin/env bash
# SPDX-License-Identifier: LGPL-2.1-or-later
# Checks a Windows package (Norvane-win32.zip or Norvane-win64.zip): that it
# holds what its README lists, each module of the width it is for, with a
# version resource naming the project's version, its description and
# licence; that the corresponding source it names lies beside it and holds
# this tree and Debian's source packages at the versions built. Given a
# 32-bit and a 64-bit program that checks the installed VP6 codec through
# msvfw32 (vp6_codec_test.exe of each width), it also runs install.cmd and
# uninstall.cmd in a 64-bit Wine prefix of its own and checks what programs
# of each width find.
#   check-package.sh ZIP [CODEC_TEST_32 CODEC_TEST_64]
set -euo pipefail
zip=$1 probe32=${2:-} probe64=${3:-}
here=$(cd "$(dirname "$0")" && pwd)
version=$(sed -n 's/^project(Norvane VERSION \([0-9.]*\).*/\1/p' "$here/../../CMakeLists.txt")
name=$(basename "$zip" .zip)
case "$name" in
  Norvane-win32) bits=32 ;;
  Norvane-win64) bits=64 ;;
  *) echo "$zip: not Norvane-win32.zip or Norvane-win64.zip" >&2; exit 2 ;;
esac
work=$(mktemp -d)
cleanup() {
  # No Wine server outlives the check.
  if [ -d "$work/prefix" ]; then WINEPREFIX="$work/prefix" wineserver -k 2> /dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
status=0
fail() { echo "$zip: $*" >&2; status=1; }

unzip -q "$zip" -d "$work"
root="$work/$name"
for f in Norvane.dll Vantor.dll install.cmd uninstall.cmd codec/setup.cmd codec/x86/NorvaneVP6.dll \
  codec/x64/NorvaneVP6.dll codec/NorvaneVP6-install.reg codec/NorvaneVP6-uninstall.reg include/norvane.h \
  lib/Norvane.def lib/libNorvane.dll.a README.txt licenses/Norvane-LGPL-2.1.txt licenses/NOTICE.txt \
  licenses/x264/COPYING licenses/ffmpeg/COPYING.GPLv2 licenses/lame/COPYING licenses/mingw-w64/copyright \
  licenses/gcc/copyright licenses/SOURCE-VERSIONS.txt licenses/SOURCE.txt; do
  [ -f "$root/$f" ] || fail "lacks $f"
done

# Width and version resource of every module.
expect_width() {  # FILE BITS
  local got
  got=$("$here/pe-bits.sh" "$root/$1" 2> /dev/null || echo none)
  [ "$got" = "$2" ] || fail "$1 is $got-bit, not $2-bit"
}
expect_width Norvane.dll $bits
expect_width Vantor.dll $bits
expect_width codec/x86/NorvaneVP6.dll 32
expect_width codec/x64/NorvaneVP6.dll 64
numeric="${version//./, }, 0"
while IFS= read -r -d '' module; do
  rel=${module#"$root/"}
  [ -f "$module" ] || continue
  width=$("$here/pe-bits.sh" "$module" 2> /dev/null || echo none)
  rc=$(x86_64-w64-mingw32-windres -i "$module" -O rc 2> /dev/null || true)
  value() { sed -n "s/^ *VALUE \"$1\", \"\(.*\)\"\r\?$/\1/p" <<< "$rc"; }
  if ! grep -q 'VERSIONINFO' <<< "$rc"; then
    fail "$rel has no version resource"
    continue
  fi
  grep -q "^ *FILEVERSION $numeric\r\?$" <<< "$rc" || fail "$rel: FILEVERSION is not $numeric"
  grep -q "^ *PRODUCTVERSION $numeric\r\?$" <<< "$rc" || fail "$rel: PRODUCTVERSION is not $numeric"
  [ "$(value FileVersion)" = "$version" ] || fail "$rel: FileVersion '$(value FileVersion)', not $version"
  [ "$(value ProductVersion)" = "$version" ] || fail "$rel: ProductVersion '$(value ProductVersion)', not $version"
  [ "$(value ProductName)" = Norvane ] || fail "$rel: ProductName '$(value ProductName)'"
  [ "$(value OriginalFilename)" = "$(basename "$module")" ] || fail "$rel: OriginalFilename '$(value OriginalFilename)'"
  case "$(value FileDescription)" in
    ?*" ($width-bit)") ;;
    *) fail "$rel: FileDescription '$(value FileDescription)' does not end in ($width-bit)" ;;
  esac
  grep -Eq 'L?GPL-2\.[01]-or-later' <<< "$(value LegalCopyright)" || fail "$rel: LegalCopyright names no licence"
done < <(find "$root" -type f \( -iname '*.dll' -o -iname '*.exe' \) -print0)

# The corresponding source: beside the zip, the one SOURCE.txt names.
source_zip="$(dirname "$zip")/Norvane-source.zip"
sha=$(sed -n 's/^ *SHA-256 of Norvane-source.zip: *\([0-9a-f]\{64\}\).*/\1/p' "$root/licenses/SOURCE.txt" 2> /dev/null)
if [ ! -f "$source_zip" ]; then
  fail "no Norvane-source.zip beside it"
elif [ -z "$sha" ] || [ "$(sha256sum "$source_zip" | cut -d' ' -f1)" != "$sha" ]; then
  fail "licenses/SOURCE.txt names another Norvane-source.zip (SHA-256 '$sha')"
else
  unzip -q "$source_zip" -d "$work/source"
  src="$work/source/Norvane-source"
  for f in norvane/CMakeLists.txt norvane/scripts/build-win-deps.sh norvane/scripts/package-windows.sh README.txt; do
    [ -f "$src/$f" ] || fail "Norvane-source.zip lacks $f"
  done
  grep -q "^project(Norvane VERSION $version " "$src/norvane/CMakeLists.txt" 2> /dev/null ||
    fail "Norvane-source.zip holds another version's tree"
  # Each source package built from, whole: the .dsc and every file it lists.
  while read -r package pversion _; do
    dsc="$src/debian/${package}_${pversion#*:}.dsc"
    if [ ! -f "$dsc" ]; then
      fail "Norvane-source.zip lacks the source package $package $pversion"
      continue
    fi
    while read -r sum _ file; do
      [ "$(sha256sum "$src/debian/$file" 2> /dev/null | cut -d' ' -f1)" = "$sum" ] ||
        fail "Norvane-source.zip: $file of $package is missing or not the one its .dsc lists"
    done < <(tr -d '\r' < "$dsc" | awk '/^Checksums-Sha256:/ { on = 1; next } /^[^ ]/ { on = 0 } on && NF == 3')
  done < <(tr -d '\r' < "$root/licenses/SOURCE-VERSIONS.txt" | grep -v 'binary package')
fi

# install.cmd and uninstall.cmd, run as a user would, in a fresh 64-bit prefix.
if [ -n "$probe32" ] && [ -n "$probe64" ]; then
  export WINEPREFIX="$work/prefix" WINEDEBUG=-all
  wineboot -i > /dev/null 2>&1 || true
  wineserver -w
  windows="$WINEPREFIX/drive_c/windows"
  drivers='HKLM\SOFTWARE\Microsoft\Windows NT\CurrentVersion\Drivers32'
  query() {  # KEY NAME VIEW_BITS: the value's data, or nothing
    wine reg query "$1" /v "$2" "/reg:$3" 2> /dev/null | tr -d '\r' | awk -v n="$2" '$1 == n { print $3 }' || true
  }
  # What is there before: another codec's VP6 entry for 32-bit programs, to be
  # replaced and given back, and an entry of another codec that stays.
  wine reg add "$drivers" /v vidc.vp62 /t REG_SZ /d othervp6.dll /f /reg:32 > /dev/null 2>&1
  wine reg add "$drivers" /v vidc.test /t REG_SZ /d other.dll /f /reg:64 > /dev/null 2>&1
  wine reg add "$drivers" /v vidc.test /t REG_SZ /d other.dll /f /reg:32 > /dev/null 2>&1
  cp "$probe32" "$work/probe32.exe"
  cp "$probe64" "$work/probe64.exe"
  run_probes() {  # WHEN
    local b out
    for b in 32 64; do
      if ! out=$(cd "$work" && wine "./probe$b.exe" 2>&1); then
        fail "$1: the $b-bit program does not find the VP6 codec: $out"
      fi
    done
  }
  # From a 32-bit command prompt, as from a 32-bit program's shell: the
  # installer goes on in the 64-bit one itself. Twice: it may be run again.
  for run in first second; do
    (cd "$root" && wine cmd /c install.cmd > "$work/install.log" 2>&1) || fail "install.cmd failed ($run run): $(cat "$work/install.log")"
    for b in 32 64; do
      [ "$(query "$drivers" vidc.vp62 $b)" = NorvaneVP6.dll ] || fail "after install.cmd ($run run) vidc.vp62 is '$(query "$drivers" vidc.vp62 $b)' for $b-bit programs"
    done
    cmp -s "$root/codec/x64/NorvaneVP6.dll" "$windows/system32/NorvaneVP6.dll" || fail "install.cmd put no 64-bit codec into System32"
    cmp -s "$root/codec/x86/NorvaneVP6.dll" "$windows/syswow64/NorvaneVP6.dll" || fail "install.cmd put no 32-bit codec into SysWOW64"
    run_probes "after install.cmd ($run run)"
  done
  (cd "$root" && wine cmd /c uninstall.cmd > "$work/uninstall.log" 2>&1) || fail "uninstall.cmd failed: $(cat "$work/uninstall.log")"
  [ -z "$(query "$drivers" vidc.vp62 64)" ] || fail "uninstall.cmd left vidc.vp62 for 64-bit programs"
  [ "$(query "$drivers" vidc.vp62 32)" = othervp6.dll ] || fail "uninstall.cmd did not give the 32-bit programs' vidc.vp62 back"
  for b in 32 64; do
    [ "$(query "$drivers" vidc.test $b)" = other.dll ] || fail "uninstall.cmd touched another codec's entry ($b-bit)"
    [ -z "$(query 'HKLM\SOFTWARE\Norvane' VP6Codec $b)" ] || fail "uninstall.cmd left its notes ($b-bit)"
  done
  [ ! -e "$windows/system32/NorvaneVP6.dll" ] && [ ! -e "$windows/syswow64/NorvaneVP6.dll" ] ||
    fail "uninstall.cmd left a codec DLL in the system folders"
  wineserver -w
fi

[ $status -eq 0 ] && echo "$zip holds everything its README lists${probe64:+; install.cmd and uninstall.cmd work for both widths}"
exit $status
