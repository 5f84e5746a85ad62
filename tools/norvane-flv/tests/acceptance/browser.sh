#!/usr/bin/env bash
# SPDX-License-Identifier: LGPL-2.1-or-later
# A real client: the H.264 + AAC file plays to its end in flv.js inside headless
# Chromium, from a page served on localhost, and shows colour bars in the colours
# of the source.
# NORVANE_NODE_DIR: the folder whose node_modules holds flv.js and playwright-core
# (scripts/install-deps.sh puts them in build/node).
source "$(dirname "$0")/common.sh"

require_encoder video h264
require_encoder audio aac
: "${NORVANE_NODE_DIR:?NORVANE_NODE_DIR must name the folder with flv.js and playwright-core}"
for m in flv.js playwright-core; do
  if [ ! -d "$NORVANE_NODE_DIR/node_modules/$m" ]; then
    echo "FAIL: $m is not installed in $NORVANE_NODE_DIR/node_modules; run scripts/install-deps.sh" >&2
    exit 1
  fi
done

seconds=3
"$NORVANE_FLV" -q --video h264 --audio aac --test-source=$seconds -s 320x240 "$work/play.flv"
node "$(dirname "$0")/browser/play.mjs" "$work/play.flv" "$NORVANE_NODE_DIR" "$seconds" 320x240 ||
  fail "the test source did not play"

# BT.709 bars, as HD footage is tagged: the browser renders what the stream's colour description says.
ffmpeg -nostdin -v error -f lavfi -i "$(bars_graph 2)" -f lavfi -i "sine=frequency=440:sample_rate=48000:duration=2" \
  -vf "scale=out_color_matrix=bt709:out_range=tv,format=yuv420p" -colorspace bt709 -color_primaries bt709 \
  -color_trc bt709 -color_range tv -c:v ffv1 -c:a pcm_s16le "$work/bars.mkv"
"$NORVANE_FLV" -q --video h264 --audio aac -b:v 4M "$work/bars.mkv" "$work/bars.flv"
node "$(dirname "$0")/browser/play.mjs" "$work/bars.flv" "$NORVANE_NODE_DIR" 2 "$bars_size" BARS > "$work/bars.out" ||
  fail "the bars did not play: $(cat "$work/bars.out")"
cat "$work/bars.out"
expect_bars "the bars in Chromium" "$(sed -n 's/^bars: //p' "$work/bars.out")" 6
finish
