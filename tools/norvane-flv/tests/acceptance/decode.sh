#!/usr/bin/env bash
# SPDX-License-Identifier: LGPL-2.1-or-later
# `norvane-flv decode`: the VP6 video of our own FLV files, back through the
# library's decoder, matches FFmpeg's decoding of the same files frame by frame.
# Usage: decode.sh vp6|vp6a
source "$(dirname "$0")/common.sh"

video=$1
require_encoder video "$video"
if ! "$NORVANE_FLV" --encoders | grep -Eq '^decoder +vp6 +.* yes$'; then
  echo "FAIL: this Norvane library has no VP6 decoder (FlvDecoder_Create gives no object for it)" >&2
  exit 1
fi

"$NORVANE_FLV" -q --video "$video" --audio none --test-source=1 -s 160x120 "$work/in.flv"
"$NORVANE_FLV" decode "$work/in.flv" "$work/ours.y4m" 2> "$work/stderr" || fail "decode to Y4M: $(cat "$work/stderr")"
expect_eq "decode's stderr" "" "$(cat "$work/stderr")"
ffmpeg -nostdin -v error -i "$work/in.flv" -pix_fmt yuv420p "$work/ffmpeg.y4m"
frames() { ffprobe -v error -count_frames -show_entries stream=nb_read_frames,width,height -of csv=p=0 "$1"; }
expect_eq "frames and size of the Y4M" "$(frames "$work/ffmpeg.y4m")" "$(frames "$work/ours.y4m")"
# The same bitstream decoded twice: the luma is the same; chroma differs only by
# the Y4M's own sampling.
psnr=$(ffmpeg -nostdin -i "$work/ours.y4m" -i "$work/ffmpeg.y4m" \
  -lavfi "[0:v]format=yuv420p[a];[a][1:v]psnr" -f null - 2>&1 | sed -n 's/.*PSNR y:\([^ ]*\) u:\([^ ]*\) v:\([^ ]*\).*/\1 \2 \3/p')
read -r y u v <<< "$psnr"
awk -v y="$y" 'BEGIN { exit !(y == "inf" || y >= 50) }' || fail "luma PSNR against FFmpeg's decoding: $y dB"
awk -v u="$u" -v v="$v" 'BEGIN { exit !(u >= 38 && v >= 38) }' || fail "chroma PSNR against FFmpeg's decoding: $u, $v dB"
echo "PSNR against FFmpeg's decoding: y $y, u $u, v $v dB"

"$NORVANE_FLV" decode -q "$work/in.flv" "$work/frame-%04d.png" || fail "decode to PNG"
expect_eq "PNG pictures" 25 "$(ls "$work" | grep -c '^frame-[0-9]*\.png$')"
expect_eq "size of a PNG" "160,120" "$(ffprobe -v error -show_entries stream=width,height -of csv=p=0 "$work/frame-0001.png")"
finish
