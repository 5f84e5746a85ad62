#!/usr/bin/env bash
# SPDX-License-Identifier: LGPL-2.1-or-later
# norvane-flv's H.264 + AAC conversion against the ffmpeg CLI with the same
# x264 settings (the bridge's: preset medium, tune zerolatency, sliced threads,
# a fixed key-frame distance) on the same clip, in the same run. Each program
# runs RUNS times, in turns; the best wall-clock time of each counts, which
# keeps other load on the machine out of the figure as far as it can be.
# Usage: norvane_flv_bench.sh NORVANE-FLV [INPUT] (default: a 1280x720 20 fps
# H.264 + AAC MP4 of 15 s, generated). RUNS=5 by default.
set -euo pipefail
flv=${1:?usage: norvane_flv_bench.sh NORVANE-FLV [INPUT]}
runs=${RUNS:-5}
work=$(mktemp -d "${TMPDIR:-/tmp}/norvane-flv-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT

input=${2:-}
if [ -z "$input" ]; then
  input=$work/clip.mp4
  ffmpeg -nostdin -v error -f lavfi -i "testsrc2=size=1280x720:rate=20:duration=15" \
    -f lavfi -i "sine=frequency=440:sample_rate=48000:duration=15" \
    -c:v libx264 -preset veryfast -crf 20 -pix_fmt yuv420p -c:a aac -b:a 128k "$input"
fi

now() { date +%s.%N; }
seconds() {
  local t0; t0=$(now)
  "$@" > /dev/null 2> "$work/stderr" || { echo "$1 failed: $(cat "$work/stderr")" >&2; exit 1; }
  awk -v a="$t0" -v b="$(now)" 'BEGIN { print b - a }'
}
less() { awk -v a="$1" -v b="$2" 'BEGIN { print (a < b ? a : b) }'; }
ours() { "$flv" -q -y -b:v 800k -b:a 128k -g 250 "$input" "$work/ours.flv"; }
theirs() {
  # An odd size loses its last row or column, as norvane-flv does.
  ffmpeg -nostdin -v error -y -i "$input" -vf "crop=trunc(iw/2)*2:trunc(ih/2)*2" -c:v libx264 -preset medium -tune zerolatency -b:v 800k -g 250 \
    -sc_threshold 0 -c:a aac -b:a 128k -ar 32000 -f flv "$work/ffmpeg.flv"
}
best_ours=999999 best_theirs=999999
for ((i = 0; i < runs; ++i)); do
  rm -f "$work/ours.flv"
  t=$(seconds ours) || exit 1
  best_ours=$(less "$t" "$best_ours")
  t=$(seconds theirs) || exit 1
  best_theirs=$(less "$t" "$best_theirs")
done
printf 'norvane-flv %.3f s  ffmpeg %.3f s  ratio %.2f (best of %d each)\n' \
  "$best_ours" "$best_theirs" "$(awk -v a="$best_ours" -v b="$best_theirs" 'BEGIN { print a / b }')" "$runs"
