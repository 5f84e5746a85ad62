#!/usr/bin/env bash
# SPDX-License-Identifier: LGPL-2.1-or-later
# A real client: the H.264 + AAC file plays to its end in flv.js inside headless
# Chromium, from a page served on localhost.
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
node "$(dirname "$0")/browser/play.mjs" "$work/play.flv" "$NORVANE_NODE_DIR" "$seconds" 320x240
