#!/usr/bin/env bash
# SPDX-License-Identifier: LGPL-2.1-or-later
# The key-frame index is one that FFmpeg and yamdi take, whatever the number of
# key frames: one (every clip shorter than -g), a few, or every frame.
source "$(dirname "$0")/common.sh"

require_encoder video h263
# -g, and the key frames that 2 s at 25 fps then hold.
for row in 250:1 50:1 25:2 10:5 1:50; do
  g=${row%:*} keys=${row#*:}
  out="$work/g$g.flv"
  if ! "$NORVANE_FLV" --video h263 --audio mp3 --test-source=2 --size 96x64 -r 25 -g "$g" "$out" 2> "$work/stderr"; then
    fail "-g $g: norvane-flv failed: $(cat "$work/stderr")"
    continue
  fi
  expect_eq "-g $g: key frames" "$keys" "$(ffprobe -v error -select_streams v:0 -show_entries packet=flags \
    -of csv=p=0 "$out" | grep -c K)"
  expect_eq "-g $g: ffprobe's warnings" "" "$(ffprobe -v warning "$out" 2>&1)"
  expect_eq "-g $g: ffmpeg's warnings" "" "$(ffmpeg -nostdin -v warning -i "$out" -f null - 2>&1)"
  expect_eq "-g $g: ffmpeg -ss 1.5" "" "$(ffmpeg -nostdin -v warning -ss 1.5 -i "$out" -f null - 2>&1)"
  if ! says=$(yamdi -i "$out" -o "$work/yamdi.flv" 2>&1) || [ -n "$says" ]; then
    fail "-g $g: yamdi: $says"
  fi
done
finish
