#!/usr/bin/env bash
# SPDX-License-Identifier: LGPL-2.1-or-later
# Builds the 32- and 64-bit Windows releases and writes, into out/:
#   Norvane-win32.zip, Norvane-win64.zip  the DLLs of that width, the VP6
#       codec of both widths with install.cmd and uninstall.cmd, the header,
#       import libraries for MSVC (.def) and mingw (.dll.a), the Windows
#       README and the licences
#   Norvane-source.zip  the corresponding source of both: this tree as built
#       and Debian's source packages of what the DLLs contain
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh

jobs=${NORVANE_JOBS:-$(nproc)}
version=$(sed -n 's/^project(Norvane VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
declare -A deps host toolchain
host[win32]=i686-w64-mingw32 host[win64]=x86_64-w64-mingw32
toolchain[win32]=cmake/toolchain-mingw32.cmake toolchain[win64]=cmake/toolchain-mingw64.cmake
for arch in win32 win64; do
  deps[$arch]=$(NORVANE_JOBS=$jobs scripts/build-win-deps.sh $arch)
  build=build/package-$arch
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DNORVANE_WERROR=ON -DNORVANE_TESTS=OFF \
    -DNORVANE_BENCH=OFF -DCMAKE_TOOLCHAIN_FILE="${toolchain[$arch]}" -DNORVANE_WIN32_DEPS="${deps[$arch]}" > /dev/null
  cmake --build "$build" -j "$jobs"
done
# One source for both widths.
if ! cmp -s "${deps[win32]}/VERSIONS" "${deps[win64]}/VERSIONS"; then
  echo "the 32- and 64-bit libraries were built from different source packages" >&2
  exit 1
fi

stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
mkdir -p out
# Windows line ends for the texts a Windows user opens.
crlf() { sed 's/$/\r/' "$1" > "$2"; }
zipup() {  # zipup FOLDER_IN_STAGE: out/FOLDER.zip
  rm -f "out/$1.zip"
  (cd "$stage" && TZ=UTC zip -q -X -r "$OLDPWD/out/$1.zip" "$1")
  echo "wrote out/$1.zip"
}

# The corresponding source. Uncommitted changes to tracked files are what was
# built, so they are archived too, as a commit of their own. A tree that is no
# git checkout (the source zip's own) goes as it is.
src="$stage/Norvane-source"
mkdir -p "$src/norvane" "$src/debian"
if [ "$(git rev-parse --show-toplevel 2> /dev/null)" = "$PWD" ]; then
  commit=$(git rev-parse HEAD)
  tree=$(git stash create)
  if [ -n "$tree" ]; then
    described="commit $commit with uncommitted changes (archived as built)"
  else
    tree=$commit described="commit $commit"
  fi
  git archive "$tree" | tar -x -C "$src/norvane"
else
  described="a tree that is no git checkout, as it was built"
  tar -c --exclude=./build --exclude=./out . | tar -x -C "$src/norvane"
fi
cp "${deps[win64]}"/share/source/* "$src/debian/"
{
  echo "Norvane $version: the corresponding source of Norvane-win32.zip and Norvane-win64.zip"
  echo
  echo "norvane/  Norvane's own source, $described"
  echo "debian/   Debian's source packages of the libraries built into Vantor.dll and"
  echo "          NorvaneVP6.dll, unpacked with dpkg-source -x NAME.dsc:"
  sed 's/^/            /' "${deps[win64]}/VERSIONS"
  echo
  echo "To build the packages again on Debian 12, from norvane/:"
  echo "  NORVANE_WIN_DEPS_SOURCES=\$PWD/../debian bash scripts/package-windows.sh"
  echo "which installs the tools (scripts/install-deps.sh), builds the libraries"
  echo "from those source packages (scripts/build-win-deps.sh) and then the DLLs"
  echo "into out/."
} > "$src/README.tmp"
crlf "$src/README.tmp" "$src/README.txt"
rm "$src/README.tmp"
zipup Norvane-source
source_sha=$(sha256sum out/Norvane-source.zip | cut -d' ' -f1)

for arch in win32 win64; do
  bits=${arch#win}
  build=build/package-$arch
  name=Norvane-$arch
  root="$stage/$name"
  mkdir -p "$root/include" "$root/lib" "$root/codec/x86" "$root/codec/x64" "$root/licenses"
  strip="${host[$arch]}-strip --strip-unneeded"
  $strip -o "$root/Norvane.dll" "$build/bin/Norvane.dll"
  $strip -o "$root/Vantor.dll" "$build/bin/Vantor.dll"
  # The codec of both widths: installed once, it serves 32- and 64-bit programs.
  i686-w64-mingw32-strip --strip-unneeded -o "$root/codec/x86/NorvaneVP6.dll" build/package-win32/codec/NorvaneVP6.dll
  x86_64-w64-mingw32-strip --strip-unneeded -o "$root/codec/x64/NorvaneVP6.dll" build/package-win64/codec/NorvaneVP6.dll
  cp "$build"/codec/NorvaneVP6-install.reg "$build"/codec/NorvaneVP6-uninstall.reg "$root/codec/"
  for f in install uninstall; do crlf "packaging/windows/$f.cmd" "$root/$f.cmd"; done
  crlf packaging/windows/setup.cmd "$root/codec/setup.cmd"
  cp include/norvane.h "$root/include/"
  cp "$build/exports/Norvane.def" "$root/lib/Norvane.def"
  cp "$build/src/libNorvane.dll.a" "$root/lib/libNorvane.dll.a"
  cp LICENSE "$root/licenses/Norvane-LGPL-2.1.txt"
  cp NOTICE "$root/licenses/NOTICE.txt"
  for p in ffmpeg x264 lame; do
    cp -r "${deps[$arch]}/share/licenses/$p" "$root/licenses/$p"
  done
  # The mingw-w64 runtime (winpthreads) and GCC's runtime libraries are linked
  # into every module; their notices go along.
  mkdir -p "$root/licenses/mingw-w64" "$root/licenses/gcc"
  cp /usr/share/doc/mingw-w64-common/copyright "$root/licenses/mingw-w64/copyright"
  cp /usr/share/doc/gcc-mingw-w64-base/copyright "$root/licenses/gcc/copyright"
  crlf "${deps[$arch]}/VERSIONS" "$root/licenses/SOURCE-VERSIONS.txt"
  sed "s/@BITS@/$bits/g; s/@ARCH@/$arch/g; s/@VERSION@/$version/g" packaging/windows/README.txt > "$stage/README.tmp"
  crlf "$stage/README.tmp" "$root/README.txt"
  sed "s/@VERSION@/$version/g; s/@SOURCE_SHA256@/$source_sha/g; s/@COMMIT@/$described/g" \
    packaging/windows/SOURCE.txt > "$stage/SOURCE.tmp"
  crlf "$stage/SOURCE.tmp" "$root/licenses/SOURCE.txt"
  zipup "$name"
done
