#!/usr/bin/env bash
# SPDX-License-Identifier: LGPL-2.1-or-later
# scripts/demo.sh run twice in a copy of its tree, with the program under test:
# the second run succeeds too and makes all eight files anew, and a file left in
# out/demo by anything else is gone.
source "$(dirname "$0")/common.sh"
demo=$(cd "$(dirname "$0")/../../../.." && pwd)/scripts/demo.sh

mkdir -p "$work/tree/scripts"
cp "$demo" "$work/tree/scripts/"
run_demo() {
  NORVANE_FLV=$NORVANE_FLV bash "$work/tree/scripts/demo.sh" > "$work/demo.log" 2>&1 ||
    { fail "$1 run: exit $?: $(tail -n 20 "$work/demo.log")"; finish; }
}

pairs=() streams=()
for video in h263 vp6 vp6a h264; do
  for audio in mp3 aac; do pairs+=("$video-$audio"); done
done
expected=$(printf 'testsrc-%s.flv\n' "${pairs[@]}" | sort)

run_demo first
expect_eq "files after the first run" "$expected" "$(ls "$work/tree/out/demo")"
# A damaged file and a stranger: the next run owns the folder and replaces both.
printf 'not an FLV file\n' > "$work/tree/out/demo/testsrc-vp6-aac.flv"
: > "$work/tree/out/demo/left-over.flv"
run_demo second
expect_eq "files after the second run" "$expected" "$(ls "$work/tree/out/demo")"
grep -q "^8 FLV files in out/demo:" "$work/demo.log" || fail "no count of 8 files: $(tail -n 12 "$work/demo.log")"
for pair in "${pairs[@]}"; do
  f=$work/tree/out/demo/testsrc-$pair.flv
  streams+=("$(ffprobe -v error -show_entries stream=codec_name -of csv=p=0 "$f" 2>&1 | sort | tr '\n' ' ')")
done
expect_eq "streams of each file" \
  "flv1 mp3 |aac flv1 |mp3 vp6f |aac vp6f |mp3 vp6a |aac vp6a |h264 mp3 |aac h264 " \
  "$(IFS='|'; echo "${streams[*]}")"
finish
