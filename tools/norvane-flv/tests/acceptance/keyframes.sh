#!/usr/bin/env bash
# SPDX-License-Identifier: LGPL-2.1-or-later
# The key-frame index is one that FFmpeg and yamdi take, whatever the number of
# key frames: one (every clip shorter than -g), a few, or every frame; and -g
# gives the key frames it says with every video codec.
source "$(dirname "$0")/common.sh"

for video in h263 vp6 vp6a h264; do require_encoder video "$video"; done
# The codec, -g, and the key frames that 2 s at 25 fps then hold.
for row in h263:250:1 h263:50:1 h263:25:2 h263:10:5 h263:1:50 vp6:1:50 vp6:2:25 vp6a:1:50 vp6a:2:25 h264:1:50; do
  IFS=: read -r video g keys <<< "$row"
  out="$work/$video-g$g.flv"
  if ! "$NORVANE_FLV" --video "$video" --audio mp3 --test-source=2 --size 96x64 -r 25 -g "$g" "$out" \
      2> "$work/stderr"; then
    fail "$video -g $g: norvane-flv failed: $(cat "$work/stderr")"
    continue
  fi
  expect_eq "$video -g $g: key frames" "$keys" "$(ffprobe -v error -select_streams v:0 -show_entries packet=flags \
    -of csv=p=0 "$out" | grep -c K)"
  # What the decoder finds, not only what the tags say.
  expect_eq "$video -g $g: decoded key frames" "$keys" "$(ffprobe -v error -select_streams v:0 -show_frames \
    -show_entries frame=key_frame -of csv=p=0 "$out" | grep -c 1)"
  expect_eq "$video -g $g: ffprobe's warnings" "" "$(ffprobe -v warning "$out" 2>&1)"
  expect_eq "$video -g $g: ffmpeg's warnings" "" "$(ffmpeg -nostdin -v warning -i "$out" -f null - 2>&1)"
  expect_eq "$video -g $g: ffmpeg -ss 1.5" "" "$(ffmpeg -nostdin -v warning -ss 1.5 -i "$out" -f null - 2>&1)"
  if ! says=$(yamdi -i "$out" -o "$work/yamdi.flv" 2>&1) || [ -n "$says" ]; then
    fail "$video -g $g: yamdi: $says"
  fi
done
finish
