#!/usr/bin/env bash
# SPDX-License-Identifier: LGPL-2.1-or-later
# A folder converted with GNU parallel as the README shows: three inputs, two
# jobs at a time, names with a space and a quote in them; then a folder with
# one bad input, whose failure parallel's exit status counts.
source "$(dirname "$0")/common.sh"
require_encoder video h263
require_encoder audio mp3

mkdir "$work/in"
for name in "one" "two words" "it's"; do
  ffmpeg -nostdin -v error -f lavfi -i testsrc2=size=64x48:rate=25:duration=1 -f lavfi -i sine=duration=1 \
    -c:v ffv1 -c:a pcm_s16le "$work/in/$name.nut"
done
cd "$work/in"
if ! parallel --will-cite -j 2 "$NORVANE_FLV" -q --video h263 --audio mp3 {} {.}.flv ::: *.nut 2> "$work/stderr"; then
  fail "parallel failed: $(cat "$work/stderr")"
fi
for name in "one" "two words" "it's"; do
  expect_eq "$name.flv: streams" "flv1 mp3 " \
    "$(ffprobe -v error -show_entries stream=codec_name -of csv=p=0 "$name.flv" 2>&1 | tr '\n' ' ')"
done

mkdir "$work/mixed"
cd "$work/mixed"
cp "$work/in/one.nut" .
printf 'not a media file\n' > bad.nut
status=0
parallel --will-cite -j 2 "$NORVANE_FLV" -q --video h263 --audio mp3 {} {.}.flv ::: *.nut 2> "$work/stderr" || status=$?
expect_eq "parallel's status with one bad input" 1 "$status"
grep -q "cannot open input 'bad.nut'" "$work/stderr" || fail "no message about bad.nut: $(cat "$work/stderr")"
expect_eq "outputs beside the inputs" "bad.nut one.flv one.nut " "$(ls | tr '\n' ' ')"
finish
