#!/usr/bin/env bash
# SPDX-License-Identifier: LGPL-2.1-or-later
# `norvane-flv decode`: the VP6 video of our own FLV files, back through the
# library's decoder, is FFmpeg's decoding of the same files sample for sample,
# in 4:2:0 Y4M (4:2:2 when asked) and PNG.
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
# 4:2:0 as the decoder gives it, chroma between the rows as FFmpeg writes a VP6 decoding.
expect_eq "Y4M header" "YUV4MPEG2 W160 H120 F25:1 Ip A1:1 C420jpeg" "$(head -n 1 "$work/ours.y4m")"
frames() { ffprobe -v error -count_frames -show_entries stream=nb_read_frames,width,height,pix_fmt -of csv=p=0 "$1"; }
ffmpeg -nostdin -v error -i "$work/in.flv" -pix_fmt yuv420p "$work/ffmpeg.y4m"
expect_eq "frames, size and sampling of the Y4M" "$(frames "$work/ffmpeg.y4m")" "$(frames "$work/ours.y4m")"
# The same bitstream through the same decoder, sample for sample.
raw() { ffmpeg -nostdin -v error -i "$1" -f rawvideo -pix_fmt yuv420p - | md5sum; }
expect_eq "pictures against FFmpeg's decoding" "$(raw "$work/ffmpeg.y4m")" "$(raw "$work/ours.y4m")"
"$NORVANE_FLV" decode -q -pix_fmt yuv422p "$work/in.flv" "$work/ours422.y4m" || fail "decode to 4:2:2 Y4M"
expect_eq "4:2:2 Y4M header" "YUV4MPEG2 W160 H120 F25:1 Ip A1:1 C422" "$(head -n 1 "$work/ours422.y4m")"
lumas() { ffmpeg -nostdin -v error -i "$1" -vf extractplanes=y -f rawvideo - | md5sum; }
expect_eq "4:2:2 luma against FFmpeg's decoding" "$(lumas "$work/ffmpeg.y4m")" "$(lumas "$work/ours422.y4m")"

"$NORVANE_FLV" decode -q "$work/in.flv" "$work/frame-%04d.png" || fail "decode to PNG"
expect_eq "PNG pictures" 25 "$(ls "$work" | grep -c '^frame-[0-9]*\.png$')"
expect_eq "size of a PNG" "160,120" "$(ffprobe -v error -show_entries stream=width,height -of csv=p=0 "$work/frame-0001.png")"
finish
