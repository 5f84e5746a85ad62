#!/usr/bin/env bash
# SPDX-License-Identifier: LGPL-2.1-or-later
# -b:v holds at every frame rate: the video tags of a 10 s clip with detail in
# colour and alpha add up to the asked-for rate within 5 %, at 10 to 60 fps.
# Usage: rate.sh VIDEO
source "$(dirname "$0")/common.sh"

video=$1
require_encoder video "$video"
seconds=10 kbps=500

ffmpeg -nostdin -v error -y -f lavfi -i "testsrc2=size=320x240:rate=60:duration=$seconds,noise=alls=4:allf=t,format=yuva420p[c];
  testsrc=size=320x240:rate=60:duration=$seconds,format=gray[a];[c][a]alphamerge" -c:v ffv1 "$work/input.nut"

for fps in 10 20 25 30 50 60; do
  out="$work/$fps.flv"
  if ! "$NORVANE_FLV" --video "$video" --audio none -r "$fps" -b:v ${kbps}k "$work/input.nut" "$out" 2> "$work/stderr"; then
    fail "$fps fps: norvane-flv failed: $(cat "$work/stderr")"
    continue
  fi
  measured=$(ffprobe -v error -select_streams v:0 -show_entries packet=size -of csv=p=0 "$out" |
    awk -v s=$seconds '{ b += $1 } END { printf "%.1f", b * 8 / s / 1000 }')
  expect_near "$video at $fps fps, kbit/s" "$kbps" "$measured" "$((kbps / 20))"
done
finish
