#!/usr/bin/env bash
# SPDX-License-Identifier: LGPL-2.1-or-later
# Pipes: "-" and "pipe:0" read standard input, "-" and "pipe:1" write FLV to
# standard output without what needs seeking (duration, file size, key-frame
# index), as ffmpeg's muxer writes a non-seekable output. Nothing named "-" appears.
source "$(dirname "$0")/common.sh"

video=$("$NORVANE_FLV" --encoders | awk '$1 == "video" && $NF == "yes" { print $2; exit }')
audio=$("$NORVANE_FLV" --encoders | awk '$1 == "audio" && $NF == "yes" { print $2; exit }')
[ -n "$video" ] && [ -n "$audio" ] || { echo "FAIL: this Norvane library has no video or no audio encoder" >&2; exit 1; }
codecs=(--video "$video" --audio "$audio" -g 25)

# An MP4 with its index in front can be read from a pipe; two seconds give two key frames.
ffmpeg -nostdin -v error -f lavfi -i testsrc2=size=64x48:rate=25:duration=2 -f lavfi -i sine=duration=2 \
  -c:v libx264 -pix_fmt yuv420p -c:a aac -movflags +faststart "$work/input.mp4"
cd "$work"

frames() {
  ffprobe -v error -count_frames -select_streams v:0 -show_entries stream=nb_read_frames -of csv=p=0 "$1"
}
# Whether onMetaData (in the first bytes) names a field.
names() { head -c 600 "$1" | LC_ALL=C grep -aqF "$2"; }

# IN OUT: how the program is run, with what its standard input and output are.
cases=(
  "-|file"
  "pipe:0|file"
  "input.mp4|-"
  "input.mp4|pipe:1"
  "-|-"
)
for c in "${cases[@]}"; do
  IFS='|' read -r in out <<< "$c"
  rm -f result.flv
  target=$out
  [ "$out" = file ] && target=result.flv
  if [ "$in" = input.mp4 ]; then
    "$NORVANE_FLV" "${codecs[@]}" input.mp4 "$target" > stdout.flv 2> stderr < /dev/null
  else
    "$NORVANE_FLV" "${codecs[@]}" "$in" "$target" < input.mp4 > stdout.flv 2> stderr
  fi || { fail "$in to $out: $(cat stderr)"; continue; }
  expect_eq "$in to $out: stderr" "" "$(cat stderr)"
  [ -e - ] && fail "$in to $out: a file named '-' was made"
  if [ "$out" = file ]; then
    expect_eq "$in to $out: stdout" "" "$(cat stdout.flv)"
    flv=result.flv
    names "$flv" filesize || fail "$in to $out: a file's onMetaData has no filesize"
    names "$flv" keyframes || fail "$in to $out: a file's onMetaData has no keyframes index"
  else
    flv=stdout.flv
    for field in duration filesize keyframes; do
      names "$flv" "$field" && fail "$in to $out: a stream's onMetaData holds '$field'"
    done
    names "$flv" onMetaData || fail "$in to $out: no onMetaData on the stream"
  fi
  expect_eq "$in to $out: video frames" 50 "$(frames "$flv")"
  expect_eq "$in to $out: ffmpeg decoding" "" "$(ffmpeg -nostdin -v error -i "$flv" -f null - 2>&1)"
  expect_eq "$in to $out: ffprobe's warnings" "" "$(ffprobe -v warning "$flv" 2>&1)"
  expect_eq "$in to $out: ffmpeg reading the stream from a pipe" "" \
    "$(ffmpeg -nostdin -v error -i - -f null - < "$flv" 2>&1)"
done

# A reader that goes away: a failure that says so, not a silent death by SIGPIPE.
{ status=0; "$NORVANE_FLV" "${codecs[@]}" --test-source=30 -s 320x240 - 2> stderr || status=$?; echo $status > status; } |
  head -c 1000 > /dev/null
expect_eq "exit status when standard output closes" 1 "$(cat status)"
grep -qF "cannot write to standard output" stderr || fail "standard output closed: $(cat stderr)"
finish
