#!/usr/bin/env bash
# SPDX-License-Identifier: LGPL-2.1-or-later
# Cross-builds, for 32-bit Windows with mingw-w64, static libraries of lame,
# x264 and FFmpeg from Debian's own source packages, holding only what
# Vantor.dll and the VP6 codec DLL need. Prints the install prefix.
#
# The prefix lives in a cache folder outside the clone, named by the source
# versions and the build flags, and is reused when present. Each build runs in
# a temporary folder renamed into place at the end, so an interrupted build is
# done again from the start.
#
#   NORVANE_WIN32_DEPS_CACHE  cache folder (default: $XDG_CACHE_HOME/norvane/win32-deps)
#   NORVANE_JOBS              parallel build jobs (default: nproc)
set -euo pipefail
cd "$(dirname "$0")/.."

host=i686-w64-mingw32
jobs=${NORVANE_JOBS:-$(nproc)}
cache=${NORVANE_WIN32_DEPS_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/norvane/win32-deps}
log() { echo "win32 deps: $*" >&2; }

# The same compiler variant as the rest of the Windows build (winpthreads,
# static C++ runtime); SSE2 scalar maths as in our own code.
cc="$host-gcc-posix"
cflags="-O2 -msse2 -mfpmath=sse"

lame_flags=(--disable-shared --enable-static --disable-frontend --disable-gtktest --disable-analyzer-hooks
  --disable-decoder)
x264_flags=(--disable-cli --enable-static --disable-opencl --disable-avs --disable-swscale --disable-lavf
  --disable-ffms --disable-gpac --disable-lsmash --bit-depth=8 --chroma-format=420)
# Encoders Vantor opens by name, the VP6 decoders of the decompressor, and the
# two conversion libraries; nothing is picked up from the build machine.
ffmpeg_flags=(--disable-autodetect --enable-w32threads --disable-everything --disable-programs --disable-doc
  --disable-network --disable-avdevice --disable-avformat --disable-avfilter --disable-postproc --disable-debug
  --enable-gpl --enable-libx264 --enable-libmp3lame
  --enable-encoder=flv,libx264,libmp3lame,aac --enable-decoder=vp6,vp6f,vp6a
  --enable-swscale --enable-swresample --disable-shared --enable-static)

packages=(lame x264 ffmpeg)

# Debian's source packages come from the same archive and suites as its
# binary packages: add deb-src beside every deb entry, once.
ensure_deb_src() {
  local known
  known=$(apt-cache showsrc ffmpeg 2> /dev/null || true)
  if grep -q '^Version:' <<< "$known"; then
    return
  fi
  local sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  log "adding deb-src entries for Debian's archive"
  local d=/etc/apt/sources.list.d
  local stanzas lines
  stanzas=$(shopt -s nullglob; for f in "$d"/*.sources; do
    [ "$f" = "$d/norvane-deb-src.sources" ] && continue
    # Each deb822 stanza whose Types has deb and not deb-src, again as deb-src.
    awk 'function flush() { if (deb && !src) { print "Types: deb-src"; printf "%s", body; print "" } body=""; deb=src=0 }
         /^[ \t]*#/ { next }
         /^[ \t]*$/ { flush(); next }
         /^Types:/ { for (i = 2; i <= NF; i++) { if ($i == "deb") deb=1; if ($i == "deb-src") src=1 }; next }
         { body = body $0 "\n" }
         END { flush() }' "$f"
  done)
  lines=$(shopt -s nullglob; for f in /etc/apt/sources.list "$d"/*.list; do
    [ -f "$f" ] && [ "$f" != "$d/norvane-deb-src.list" ] && sed -n 's/^[ \t]*deb[ \t]\+/deb-src /p' "$f"
  done; true)
  if [ -n "$stanzas" ]; then printf '%s\n' "$stanzas" | $sudo tee "$d/norvane-deb-src.sources" > /dev/null; fi
  if [ -n "$lines" ]; then printf '%s\n' "$lines" | $sudo tee "$d/norvane-deb-src.list" > /dev/null; fi
  $sudo apt-get update -qq
}

# The newest version apt knows of a source package, as apt-get source takes it.
source_version() {
  local best="" v
  for v in $(apt-cache showsrc --only-source "$1" | awk '/^Version:/ { print $2 }'); do
    if [ -z "$best" ] || dpkg --compare-versions "$v" gt "$best"; then best=$v; fi
  done
  [ -n "$best" ] || { log "no source package $1"; exit 1; }
  echo "$best"
}

ensure_deb_src
declare -A version
for p in "${packages[@]}"; do version[$p]=$(source_version "$p"); done

key=$( {
  echo "layout 2"  # the prefix's own layout: licences under share/licenses
  for p in "${packages[@]}"; do echo "$p ${version[$p]}"; done
  echo "$cc $($cc -dumpversion) $cflags"
  echo "lame ${lame_flags[*]}"
  echo "x264 ${x264_flags[*]}"
  echo "ffmpeg ${ffmpeg_flags[*]}"
} | sha256sum | cut -c1-16)
prefix="$cache/$key"
if [ -f "$prefix/lib/libavcodec.a" ]; then
  echo "$prefix"
  exit 0
fi

mkdir -p "$cache"
# What killed runs left behind (a live build never takes hours).
find "$cache" -maxdepth 1 -name '.build-*' -mmin +240 -exec rm -rf {} + 2> /dev/null || true
work=$(mktemp -d "$cache/.build-$key.XXXXXX")
trap 'rm -rf "$work"' EXIT
stage="$work/prefix"
mkdir -p "$stage"
log "building into $prefix with $jobs jobs"

# Unpacks a source package (Debian's patches applied) and keeps its licence
# texts with the libraries, for whoever ships them.
fetch() {
  (cd "$work" && apt-get source -qq --only-source "$1=${version[$1]}" > /dev/null 2>&1) ||
    (cd "$work" && apt-get source --only-source "$1=${version[$1]}" >&2)
  local dir
  dir=$(find "$work" -maxdepth 1 -mindepth 1 -type d -name "$1-*" | head -n 1)
  mkdir -p "$stage/share/licenses/$1"
  cp "$dir"/COPYING* "$dir"/LICENSE* "$stage/share/licenses/$1/" 2> /dev/null || true
  cp "$dir/debian/copyright" "$stage/share/licenses/$1/debian-copyright"
  echo "$dir"
}

export PKG_CONFIG_LIBDIR="$stage/lib/pkgconfig" PKG_CONFIG_PATH=""

started=$SECONDS
src=$(fetch lame)
(cd "$src" && CC="$cc" CFLAGS="$cflags" ./configure --host="$host" --prefix="$stage" "${lame_flags[@]}" > "$work/lame.log" 2>&1 &&
  make -j "$jobs" >> "$work/lame.log" 2>&1 && make install >> "$work/lame.log" 2>&1) ||
  { tail -n 40 "$work/lame.log" >&2; exit 1; }
log "lame ${version[lame]} done ($((SECONDS - started)) s)"

started=$SECONDS
src=$(fetch x264)
(cd "$src" && CC="$cc" ./configure --host="$host" --cross-prefix="$host-" --prefix="$stage" --extra-cflags="$cflags" \
  "${x264_flags[@]}" > "$work/x264.log" 2>&1 &&
  make -j "$jobs" >> "$work/x264.log" 2>&1 && make install >> "$work/x264.log" 2>&1) ||
  { tail -n 40 "$work/x264.log" >&2; exit 1; }
log "x264 ${version[x264]} done ($((SECONDS - started)) s)"

started=$SECONDS
src=$(fetch ffmpeg)
(cd "$src" && ./configure --prefix="$stage" --enable-cross-compile --target-os=mingw32 --arch=x86 \
  --cross-prefix="$host-" --cc="$cc" --cxx="$host-g++-posix" --pkg-config=pkg-config --pkg-config-flags=--static \
  --extra-cflags="$cflags -I$stage/include" --extra-ldflags="-L$stage/lib" "${ffmpeg_flags[@]}" \
  > "$work/ffmpeg.log" 2>&1 &&
  make -j "$jobs" >> "$work/ffmpeg.log" 2>&1 && make install >> "$work/ffmpeg.log" 2>&1) ||
  { tail -n 40 "$work/ffmpeg.log" >&2; exit 1; }
log "ffmpeg ${version[ffmpeg]} done ($((SECONDS - started)) s)"

# The pkg-config files name the temporary folder; point them at the final one.
rm -f "$stage"/lib/*.la
sed -i "s|$stage|$prefix|g" "$stage"/lib/pkgconfig/*.pc
for p in "${packages[@]}"; do echo "$p ${version[$p]}"; done > "$stage/VERSIONS"
# One rename: a build that finished first with the same key is kept as it is
# (it may be in use), and ours is dropped.
if ! mv -T "$stage" "$prefix" 2> /dev/null; then
  [ -f "$prefix/lib/libavcodec.a" ] || { log "cannot move the build to $prefix"; exit 1; }
fi
echo "$prefix"
