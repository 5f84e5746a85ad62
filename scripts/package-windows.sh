#!/usr/bin/env bash
# SPDX-License-Identifier: LGPL-2.1-or-later
# Builds the 32-bit Windows release and writes out/Norvane-win32.zip: the
# three DLLs, the codec's registry files, the header, import libraries for
# MSVC (.def) and mingw (.dll.a), the Windows README and the licences.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh

jobs=${NORVANE_JOBS:-$(nproc)}
deps=$(NORVANE_JOBS=$jobs scripts/build-win32-deps.sh)
build=build/package-win32
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DNORVANE_WERROR=ON -DNORVANE_TESTS=OFF \
  -DNORVANE_BENCH=OFF -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-mingw32.cmake -DNORVANE_WIN32_DEPS="$deps" > /dev/null
cmake --build "$build" -j "$jobs"

name=Norvane-win32
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
root="$stage/$name"
mkdir -p "$root/include" "$root/lib" "$root/codec" "$root/licenses"
i686-w64-mingw32-strip --strip-unneeded -o "$root/Norvane.dll" "$build/bin/Norvane.dll"
i686-w64-mingw32-strip --strip-unneeded -o "$root/Vantor.dll" "$build/bin/Vantor.dll"
i686-w64-mingw32-strip --strip-unneeded -o "$root/codec/NorvaneVP6.dll" "$build/codec/NorvaneVP6.dll"
cp "$build"/codec/NorvaneVP6-install.reg "$build"/codec/NorvaneVP6-uninstall.reg "$root/codec/"
cp include/norvane.h "$root/include/"
cp "$build/exports/Norvane.def" "$root/lib/Norvane.def"
cp "$build/src/libNorvane.dll.a" "$root/lib/libNorvane.dll.a"
cp LICENSE "$root/licenses/Norvane-LGPL-2.1.txt"
cp NOTICE "$root/licenses/NOTICE.txt"
for p in ffmpeg x264 lame; do
  cp -r "$deps/share/licenses/$p" "$root/licenses/$p"
done
cp "$deps/VERSIONS" "$root/licenses/SOURCE-VERSIONS.txt"
# Windows line ends for the texts a Windows user opens.
sed 's/$/\r/' packaging/win32/README.txt > "$root/README.txt"
sed -i 's/$/\r/' "$root/licenses/SOURCE-VERSIONS.txt"

mkdir -p out
rm -f "out/$name.zip"
(cd "$stage" && TZ=UTC zip -q -X -r "$OLDPWD/out/$name.zip" "$name")
echo "wrote out/$name.zip"
