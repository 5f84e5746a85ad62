#!/usr/bin/env bash
# SPDX-License-Identifier: LGPL-2.1-or-later
# The main job: installs what is missing, builds norvane-flv, encodes the
# built-in test source (a moving colour pattern, a shape with soft transparency
# and a tone) with every video codec and both audio codecs into FLV files in
# out/demo, and shows ffprobe's summary of each. It installs only what this
# job needs (the build and FFmpeg) and builds without the tests, in build/demo.
# out/demo is the demo's own: each run empties it first, so a run again makes
# the same files anew.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh --main

cmake -S . -B build/demo -G Ninja -DCMAKE_BUILD_TYPE=Release -DNORVANE_TESTS=OFF -DNORVANE_BENCH=OFF > /dev/null
cmake --build build/demo
flv=build/demo/tools/norvane-flv/norvane-flv

rm -rf out/demo
mkdir -p out/demo
encoders=$("$flv" --encoders)
made=() missing=()
for video in h263 vp6 vp6a h264; do
  for audio in mp3 aac; do
    file=out/demo/testsrc-$video-$audio.flv
    lacks=$(awk -v v="$video" -v a="$audio" \
      '(($1 == "video" && $2 == v) || ($1 == "audio" && $2 == a)) && $NF == "no" { print $2 }' <<< "$encoders")
    if [ -n "$lacks" ]; then
      missing+=("$video + $audio (this library has no $(echo $lacks | sed 's/ / or /') encoder yet)")
      continue
    fi
    echo
    echo "== $video + $audio: $file"
    # A key frame every 2 seconds, so that even these short files carry a seek index.
    if ! "$flv" --video "$video" --audio "$audio" --test-source=5 -g 50 "$file" 2> out/demo/error.txt; then
      cat out/demo/error.txt >&2
      missing+=("$video + $audio ($(sed 's/^norvane-flv: //' out/demo/error.txt | head -n 1))")
      continue
    fi
    ffprobe -hide_banner "$file" 2>&1
    made+=("$file")
  done
done

rm -f out/demo/error.txt
echo
echo "${#made[@]} FLV files in out/demo:"
for f in "${made[@]}"; do printf '  %s  %s bytes\n' "$f" "$(stat -c %s "$f")"; done
for m in "${missing[@]}"; do echo "  not made: $m"; done
[ ${#made[@]} -eq 0 ] || echo "Play one with: ffplay ${made[0]}"
[ ${#made[@]} -gt 0 ]
