#!/usr/bin/env bash
# SPDX-License-Identifier: LGPL-2.1-or-later
# Cross-builds static libraries for Windows with mingw-w64 from Debian's own
# source packages, and prints their install prefix.
#   build-win-deps.sh win32|win64 [lib|tool]
#   lib   (default) lame, x264 and FFmpeg holding only what Vantor.dll and the
#         VP6 codec DLL need
#   tool  FFmpeg for the host program: the demuxers, decoders, parsers and
#         protocols (file, pipe, rtmp) that its inputs and outputs need
#
# Each prefix lives in a cache folder outside the clone, named by the source
# versions and the build flags, and is reused when present. Each build runs in
# a temporary folder renamed into place at the end, so an interrupted build is
# done again from the start. The prefix keeps the source packages it was
# built from (share/source) and their licences (share/licenses).
#
#   NORVANE_WIN_DEPS_CACHE    cache folder (default: $XDG_CACHE_HOME/norvane/win-deps)
#   NORVANE_WIN_DEPS_SOURCES  a folder of Debian source packages (each .dsc with
#                             its files) to build from instead of the newest that
#                             apt knows: debian/ of Norvane-source.zip
#   NORVANE_JOBS              parallel build jobs (default: nproc)
set -euo pipefail
cd "$(dirname "$0")/.."

arch=${1:-}
part=${2:-lib}
case "$arch" in
  # SSE2 scalar maths as in our own code (64-bit x86 has nothing else).
  win32) host=i686-w64-mingw32 ffarch=x86 cflags="-O2 -msse2 -mfpmath=sse" ;;
  win64) host=x86_64-w64-mingw32 ffarch=x86_64 cflags="-O2" ;;
  *) echo "usage: $0 win32|win64 [lib|tool]" >&2; exit 2 ;;
esac
case "$part" in
  lib) packages=(lame x264 ffmpeg) ;;
  tool) packages=(ffmpeg) ;;
  *) echo "usage: $0 win32|win64 [lib|tool]" >&2; exit 2 ;;
esac
jobs=${NORVANE_JOBS:-$(nproc)}
cache=${NORVANE_WIN_DEPS_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/norvane/win-deps}
log() { echo "$arch $part deps: $*" >&2; }

# The same compiler variant as the rest of the Windows build (winpthreads,
# static C++ runtime).
cc="$host-gcc-posix"

lame_flags=(--disable-shared --enable-static --disable-frontend --disable-gtktest --disable-analyzer-hooks
  --disable-decoder)
x264_flags=(--disable-cli --enable-static --disable-opencl --disable-avs --disable-swscale --disable-lavf
  --disable-ffms --disable-gpac --disable-lsmash --bit-depth=8 --chroma-format=420)
# Nothing is picked up from the build machine; each build names every
# component it has.
ffmpeg_common=(--disable-autodetect --enable-w32threads --disable-everything --disable-programs --disable-doc
  --disable-postproc --disable-avfilter --disable-debug --enable-swscale --enable-swresample
  --disable-shared --enable-static)
if [ "$part" = lib ]; then
  # Encoders Vantor opens by name, the VP6 decoders of the decompressor.
  ffmpeg_flags=("${ffmpeg_common[@]}" --disable-network --disable-avdevice --disable-avformat
    --enable-gpl --enable-libx264 --enable-libmp3lame
    --enable-encoder=flv,libx264,libmp3lame,aac --enable-decoder=vp6,vp6f,vp6a)
else
  # What people hand a converter to FLV: the common containers, their video
  # and audio codecs, still pictures, capture by DirectShow and of the screen,
  # and RTMP out (rtmps through Windows' own TLS). LGPL: nothing GPL is needed.
  tool_demuxers=aac,ac3,aiff,asf,avi,eac3,flac,flv,live_flv,gif,h263,h264,hevc,image2,image2pipe,
  tool_demuxers+=image_bmp_pipe,image_jpeg_pipe,image_png_pipe,m4v,matroska,mjpeg,mov,mp3,mpegps,mpegts,
  tool_demuxers+=mpegvideo,ogg,pcm_s16le,rawvideo,w64,wav,yuv4mpegpipe
  tool_video=bmp,dnxhd,ffv1,ffvhuff,flashsv,flashsv2,flv,gif,h263,h263p,h264,hevc,huffyuv,mjpeg,mpeg1video,
  tool_video+=mpeg2video,mpeg4,msmpeg4v1,msmpeg4v2,msmpeg4v3,png,prores,rawvideo,theora,utvideo,vc1,vp3,vp6,
  tool_video+=vp6a,vp6f,vp8,vp9,wmv1,wmv2,wmv3
  tool_audio=aac,aac_latm,ac3,adpcm_ima_wav,adpcm_ms,adpcm_swf,alac,dca,eac3,flac,mp1float,mp2float,mp3float,
  tool_audio+=nellymoser,opus,pcm_alaw,pcm_f32le,pcm_f64le,pcm_mulaw,pcm_s16be,pcm_s16le,pcm_s24be,pcm_s24le,
  tool_audio+=pcm_s32le,pcm_u8,vorbis,wmav1,wmav2
  tool_parsers=aac,aac_latm,ac3,dca,flac,h263,h264,hevc,mjpeg,mpeg4video,mpegaudio,mpegvideo,opus,png,vc1,
  tool_parsers+=vorbis,vp3,vp8,vp9
  ffmpeg_flags=("${ffmpeg_common[@]}" --enable-avformat --enable-avdevice --enable-network --enable-schannel
    --enable-zlib --enable-demuxer="${tool_demuxers}" --enable-decoder="${tool_video},${tool_audio}"
    --enable-parser="${tool_parsers}" --enable-protocol=file,pipe,rtmp,rtmps,rtmpt,rtmpts,tcp,tls
    --enable-indev=dshow,gdigrab)
  # At FFmpeg's -O3 with SSE2 maths the 32-bit CABAC inline assembly runs
  # out of registers.
  [ "$arch" = win32 ] && ffmpeg_flags+=(--optflags=-O2)
fi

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

# The one .dsc of a source package in NORVANE_WIN_DEPS_SOURCES.
given_dsc() {
  local found=("$NORVANE_WIN_DEPS_SOURCES/$1"_*.dsc)
  [ ${#found[@]} -eq 1 ] && [ -f "${found[0]}" ] ||
    { log "not one source package $1 in $NORVANE_WIN_DEPS_SOURCES"; exit 1; }
  echo "${found[0]}"
}

declare -A version
if [ -n "${NORVANE_WIN_DEPS_SOURCES:-}" ]; then
  for p in "${packages[@]}"; do
    version[$p]=$(sed -n 's/^Version: *//p' "$(given_dsc "$p")" | tr -d '\r')
  done
else
  ensure_deb_src
  for p in "${packages[@]}"; do version[$p]=$(source_version "$p"); done
fi
zlib_version=""
if [ "$part" = tool ]; then
  # zlib is Debian's own build for mingw-w64 (libz-mingw-w64-dev).
  zlib_version=$(dpkg-query -W -f='${Version}' libz-mingw-w64-dev)
fi

key=$( {
  echo "layout 3"  # the prefix's own layout: licences under share/licenses, sources under share/source
  echo "$arch $part"
  for p in "${packages[@]}"; do echo "$p ${version[$p]}"; done
  echo "zlib $zlib_version"
  echo "$cc $($cc -dumpversion) $cflags"
  [ "$part" = lib ] && echo "lame ${lame_flags[*]}" && echo "x264 ${x264_flags[*]}"
  echo "ffmpeg ${ffmpeg_flags[*]}"
} | sha256sum | cut -c1-16)
prefix="$cache/$arch-$part-$key"
if [ -f "$prefix/lib/libavcodec.a" ]; then
  echo "$prefix"
  exit 0
fi

mkdir -p "$cache"
# What killed runs left behind (a live build never takes hours).
find "$cache" -maxdepth 1 -name '.build-*' -mmin +240 -exec rm -rf {} + 2> /dev/null || true
work=$(mktemp -d "$cache/.build-$arch-$part-$key.XXXXXX")
trap 'rm -rf "$work"' EXIT
stage="$work/prefix"
mkdir -p "$stage/share/source"
log "building into $prefix with $jobs jobs"

# Unpacks a source package (Debian's patches applied), keeps the package's
# files as the corresponding source, and its licence texts with the
# libraries, for whoever ships them.
fetch() {
  if [ -n "${NORVANE_WIN_DEPS_SOURCES:-}" ]; then
    local given
    given=$(given_dsc "$1")
    # Unpacked as apt-get source does, from copies beside the others.
    awk '/^Files:/ { on = 1; next } /^[^ ]/ { on = 0 } on && NF == 3 { print $3 }' "$given" |
      while read -r f; do cp "$NORVANE_WIN_DEPS_SOURCES/$f" "$work/"; done
    cp "$given" "$work/"
    (cd "$work" && dpkg-source -x "$(basename "$given")" > /dev/null 2>&1) ||
      (cd "$work" && dpkg-source -x "$(basename "$given")" >&2)
  else
    (cd "$work" && apt-get source -qq --only-source "$1=${version[$1]}" > /dev/null 2>&1) ||
      (cd "$work" && apt-get source --only-source "$1=${version[$1]}" >&2)
  fi
  local dir dsc
  dir=$(find "$work" -maxdepth 1 -mindepth 1 -type d -name "$1-*" | head -n 1)
  dsc=$(find "$work" -maxdepth 1 -name "$1_*.dsc" | head -n 1)
  cp "$dsc" "$stage/share/source/"
  # The files the .dsc lists: the upstream tarball(s), Debian's changes.
  awk '/^Files:/ { on = 1; next } /^[^ ]/ { on = 0 } on && NF == 3 { print $3 }' "$dsc" |
    while read -r f; do cp "$work/$f" "$stage/share/source/"; done
  mkdir -p "$stage/share/licenses/$1"
  cp "$dir"/COPYING* "$dir"/LICENSE* "$stage/share/licenses/$1/" 2> /dev/null || true
  cp "$dir/debian/copyright" "$stage/share/licenses/$1/debian-copyright"
  echo "$dir"
}

export PKG_CONFIG_LIBDIR="$stage/lib/pkgconfig" PKG_CONFIG_PATH=""

if [ "$part" = lib ]; then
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
else
  mkdir -p "$stage/share/licenses/zlib"
  cp /usr/share/doc/libz-mingw-w64-dev/copyright "$stage/share/licenses/zlib/debian-copyright"
fi

started=$SECONDS
src=$(fetch ffmpeg)
(cd "$src" && ./configure --prefix="$stage" --enable-cross-compile --target-os=mingw32 --arch="$ffarch" \
  --cross-prefix="$host-" --cc="$cc" --cxx="$host-g++-posix" --pkg-config=pkg-config --pkg-config-flags=--static \
  --extra-cflags="$cflags -I$stage/include" --extra-ldflags="-L$stage/lib" "${ffmpeg_flags[@]}" \
  > "$work/ffmpeg.log" 2>&1 &&
  make -j "$jobs" >> "$work/ffmpeg.log" 2>&1 && make install >> "$work/ffmpeg.log" 2>&1) ||
  { tail -n 40 "$work/ffmpeg.log" >&2; exit 1; }
log "ffmpeg ${version[ffmpeg]} done ($((SECONDS - started)) s)"

# The pkg-config files name the temporary folder; point them at the final one.
rm -f "$stage"/lib/*.la
sed -i "s|$stage|$prefix|g" "$stage"/lib/pkgconfig/*.pc
{
  for p in "${packages[@]}"; do echo "$p ${version[$p]}"; done
  [ -z "$zlib_version" ] || echo "libz-mingw-w64 $zlib_version (Debian's binary package)"
} > "$stage/VERSIONS"
# One rename: a build that finished first with the same key is kept as it is
# (it may be in use), and ours is dropped.
if ! mv -T "$stage" "$prefix" 2> /dev/null; then
  [ -f "$prefix/lib/libavcodec.a" ] || { log "cannot move the build to $prefix"; exit 1; }
fi
echo "$prefix"
