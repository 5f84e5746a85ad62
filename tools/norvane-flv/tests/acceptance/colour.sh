#!/usr/bin/env bash
# SPDX-License-Identifier: LGPL-2.1-or-later
# Colours kept: colour bars in sources of each matrix and range come back, through
# every video codec and FFmpeg's decoding, as the RGB they were made from. Each
# source is read with its own matrix and range (BT.601 and limited range where
# it says nothing, as ffmpeg reads it); every codec carries BT.601, limited range.
source "$(dirname "$0")/common.sh"

codecs=(h263 vp6 vp6a h264)
for codec in "${codecs[@]}"; do require_encoder video "$codec"; done
graph=$(bars_graph 0.2)

# WHAT | the source's conversion from RGB | how it is written and tagged | norvane-flv's options
cases=(
  "BT.601, limited range|bt601:tv,format=yuv420p|-colorspace smpte170m -color_range tv -c:v ffv1 src.mkv|"
  "BT.709, limited range|bt709:tv,format=yuv420p|-colorspace bt709 -color_primaries bt709 -color_trc bt709 -color_range tv -c:v ffv1 src.mkv|"
  "untagged, read as BT.601|bt601:tv,format=yuv420p|-c:v ffv1 src.mkv|"
  "BT.709, full range|bt709:pc,format=yuv420p|-colorspace bt709 -color_range pc -c:v ffv1 src.mkv|"
  "JPEG-range MJPEG, as cameras write it|bt601:pc,format=yuvj420p|-c:v mjpeg -q:v 1 src.avi|"
  "BT.709, 10 bits|bt709:tv,format=yuv420p10le|-colorspace bt709 -color_range tv -c:v ffv1 src.mkv|"
  "BT.709, scaled on the way|bt709:tv,format=yuv420p|-colorspace bt709 -color_range tv -c:v ffv1 src.mkv|-s 768x96"
)
for c in "${cases[@]}"; do
  IFS='|' read -r what conversion written options <<< "$c"
  IFS=: read -r matrix range <<< "${conversion%%,*}"
  rm -f "$work"/src.*
  # shellcheck disable=SC2086
  (cd "$work" && ffmpeg -nostdin -v error -f lavfi -i "$graph" \
    -vf "scale=out_color_matrix=$matrix:out_range=$range,${conversion#*,}" $written)
  src=$(ls "$work"/src.*)
  for codec in "${codecs[@]}"; do
    # shellcheck disable=SC2086
    if ! "$NORVANE_FLV" -q -y --video "$codec" --audio none -b:v 4M $options "$src" "$work/out.flv" 2> "$work/stderr"; then
      fail "$what, $codec: norvane-flv failed: $(cat "$work/stderr")"
      continue
    fi
    ffmpeg -nostdin -v error -y -i "$work/out.flv" -frames:v 1 -vf "scale=${bars_size/x/:}" -pix_fmt rgb24 \
      -f rawvideo "$work/out.rgb"
    expect_bars "$what, $codec" "$(bars_seen "$work/out.rgb")" 6
  done
done
finish
