#!/usr/bin/env bash
# SPDX-License-Identifier: LGPL-2.1-or-later
# Frames keep their times: a variable-rate input comes out with the frames and
# times of ffmpeg's own FLV of it, each picture at its own millisecond; a video
# that starts after its sound starts there; -r holds a constant rate.
source "$(dirname "$0")/common.sh"

codecs=(vp6 h264)
for codec in "${codecs[@]}"; do require_encoder video "$codec"; done
lavfi() { ffmpeg -nostdin -v error -f lavfi -i "$1" "${@:2}"; }
# Three rates one after another; and a clip with most of its frames missing, as a
# capture that dropped them or a screen recording has it.
lavfi "testsrc2=s=96x64:r=25:d=1[a];testsrc2=s=96x64:r=10:d=1[b];testsrc2=s=96x64:r=30:d=1[c];[a][b][c]concat=n=3" \
  -fps_mode vfr -enc_time_base 1/1000 -c:v ffv1 "$work/rates.mkv"
lavfi "testsrc2=s=96x64:r=15:d=30,select='lt(mod(n\,97)\,7)+eq(mod(n\,13)\,0)'" -fps_mode vfr -enc_time_base 1/1000 \
  -c:v ffv1 "$work/gaps.mkv"
# The picture starts half a second after the sound.
lavfi "sine=frequency=440:sample_rate=48000:duration=2.5" -itsoffset 0.5 -f lavfi -i "testsrc2=s=96x64:r=25:d=2" \
  -map 1:v -map 0:a -c:v ffv1 -c:a pcm_s16le "$work/late.mkv"

times() { ffprobe -v error -select_streams v:0 -show_entries packet=pts -of csv=p=0 "$1" | paste -sd ' '; }
# The input's own picture times in milliseconds, counted from the start of the file.
own_times() {
  local start
  start=$(ffprobe -v error -show_entries format=start_time -of csv=p=0 "$work/$1")
  ffprobe -v error -select_streams v:0 -show_entries packet=pts_time -of csv=p=0 "$work/$1" | sort -n |
    awk -v s="$start" '{ printf "%s%d", (NR > 1 ? " " : ""), int(($1 - s) * 1000 + 0.5) }'
}
# run WHAT INPUT ARGS...: norvane-flv's frame times for INPUT.
run() {
  if ! "$NORVANE_FLV" -q -y "${@:3}" "$work/$2" "$work/out.flv" 2> "$work/stderr"; then
    fail "$1: norvane-flv failed: $(cat "$work/stderr")"
    return
  fi
  times "$work/out.flv"
}
# ffmpeg's FLV of the clip with gaps and of the late picture has the same frames at
# the same times. Of the three rates it keeps 61 of 65 pictures: its clock ticks
# at the 25 frames a second of the first second, and four of the 30 a second
# fall on a tick already taken.
for input in rates.mkv gaps.mkv late.mkv; do
  want=$(own_times "$input")
  if [ "$input" != rates.mkv ]; then
    ffmpeg -nostdin -v error -y -i "$work/$input" -c:v flv -an "$work/ffmpeg.flv"
    expect_eq "$input: ffmpeg's FLV" "$want" "$(times "$work/ffmpeg.flv")"
  fi
  for codec in "${codecs[@]}"; do
    expect_eq "$input, $codec: frame times (ms)" "$want" "$(run "$input $codec" "$input" --video "$codec")"
  done
done
expect_eq "pictures of the three rates" 65 "$(own_times rates.mkv | wc -w)"
expect_eq "pictures of the clip with gaps" 67 "$(own_times gaps.mkv | wc -w)"

# -r: a frame every 1/25 s from the first picture to the end of the last, whatever the input's rate.
expect_eq "late picture, -r 25: frame times (ms)" "$(seq -s ' ' 520 40 2480)" "$(run "late -r" late.mkv --video vp6 -r 25)"
expect_eq "three rates, -r 25: frame times (ms)" "$(seq -s ' ' 0 40 2960)" \
  "$(run "rates -r" rates.mkv --video vp6 --audio none -r 25)"
finish
