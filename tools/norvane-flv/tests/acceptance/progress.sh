#!/usr/bin/env bash
# SPDX-License-Identifier: LGPL-2.1-or-later
# The progress line: shown when stderr is a terminal, not with --quiet, and never
# when stderr is a pipe or a file.
source "$(dirname "$0")/common.sh"

video=$("$NORVANE_FLV" --encoders | awk '$1 == "video" && $NF == "yes" { print $2; exit }')
if [ -z "$video" ]; then
  echo "FAIL: this Norvane library has no video encoder (FlvEncoder_Create gives no object for any)" >&2
  exit 1
fi
run="$NORVANE_FLV --video $video --audio none --test-source=2 -s 64x48"

# script(1) gives the program a terminal; what it shows comes back in the log.
on_terminal() { script -qec "$1" "$work/terminal.log" > /dev/null < /dev/null; tr -d '\r' < "$work/terminal.log"; }

shown=$(on_terminal "$run $work/a.flv")
grep -Eq 'frame [0-9]+ +[0-9.]+ fps +[0-9:]+ elapsed' <<< "$shown" || fail "no progress line on a terminal: $shown"
grep -q 'frame 50 ' <<< "$shown" || fail "the last progress line does not count all 50 frames: $shown"
grep -q '100%' <<< "$shown" || fail "the last progress line does not reach 100%: $shown"

quiet=$(on_terminal "$run --quiet $work/b.flv")
grep -q 'frame' <<< "$quiet" && fail "--quiet still shows progress: $quiet"

$run "$work/c.flv" 2> "$work/stderr"
expect_eq "stderr that is a file" "" "$(cat "$work/stderr")"
finish
