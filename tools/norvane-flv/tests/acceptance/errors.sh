#!/usr/bin/env bash
# SPDX-License-Identifier: LGPL-2.1-or-later
# Failures a user meets: each ends with a non-zero status and a message that says
# what was wrong, and leaves OUTPUT as it was (-y lets it be replaced), with
# nothing written beside it.
source "$(dirname "$0")/common.sh"

encoders=$("$NORVANE_FLV" --encoders)
has() { grep -Eq "^$1 +$2 +.* yes\$" <<< "$encoders"; }

"$NORVANE_FLV" --help > /dev/null || fail "--help failed"
make_mp4 "$work/input.mp4" 64x48 25 1
ffmpeg -nostdin -v error -f lavfi -i testsrc2=size=64x48:rate=25:duration=1 -c:v libx264 -pix_fmt yuv420p \
  "$work/silent.mp4"
printf 'not a media file\n' > "$work/garbage.mp4"
ffmpeg -nostdin -v error -f lavfi -i color=s=16x16:d=0.2,format=yuv444p,crop=1:1 -c:v ffv1 "$work/dot.mkv"
ffmpeg -nostdin -v error -f lavfi -i color=s=8192x8192:r=25 -frames:v 1 -c:v ffv1 "$work/huge.mkv"
mkdir "$work/out"

# NEEDS (kind/codec, or -), the message's words, the arguments before OUTPUT.
cases=(
  "-|cannot open input '$work/missing.mp4'|$work/missing.mp4"
  "-|cannot open input '$work/garbage.mp4'|$work/garbage.mp4"
  "-|MP3 offers no sample rate of 32000 Hz|--video none --audio mp3 -ar 32000 $work/input.mp4"
  "-|invalid value 'fast' for -b:v|-b:v fast --test-source=1"
  "video/h263|H.263 takes only even sizes, not --size 65x48|--video h263 --audio none --size 65x48 $work/input.mp4"
  "video/h264|the H.264 encoder refuses -b:v 1 (the video bit rate)|--video h264 --audio none -b:v 1 $work/input.mp4"
  "audio/aac|the AAC encoder refuses -b:a 1 (the audio bit rate)|--video none --audio aac -b:a 1 $work/input.mp4"
  "-|'$work/silent.mp4' has no audio stream to encode|--video none --audio aac $work/silent.mp4"
  # A picture size the codec does not take, said as the codec's range; no rounding first.
  "video/h264|the video of '$work/dot.mkv' is 1x1; H.264 takes sizes from 2x2 to 8192x8192: choose one with --size|--video h264 --audio none $work/dot.mkv"
  "video/vp6|the video of '$work/huge.mkv' is 8192x8192; VP6 takes sizes from 16x16 to 4080x4080: choose one with --size|--video vp6 --audio none $work/huge.mkv"
  "video/vp6a|VP6 alpha takes sizes from 16x16 to 4080x4080, not --size 8x8|--video vp6a --audio none -s 8x8 $work/input.mp4"
  # A rate under any the codec gives, most likely a k left out: every codec alike.
  "video/h263|the H.263 encoder refuses -b:v 800 (the video bit rate): it gives 1 kbit/s at the least at 25 frames a second; 800k is 800 kbit/s|--video h263 --audio none -b:v 800 $work/input.mp4"
  "video/vp6|the VP6 encoder refuses -b:v 800 (the video bit rate): it gives 1 kbit/s at the least|--video vp6 --audio none -b:v 800 $work/input.mp4"
  "video/h264|the H.264 encoder refuses -b:v 800 (the video bit rate): it gives 1 kbit/s at the least|--video h264 --audio none -b:v 800 $work/input.mp4"
  "audio/mp3|the MP3 encoder refuses -b:a 999 (the audio bit rate): it gives 32 kbit/s at the least at 44100 Hz|--video none --audio mp3 -b:a 999 $work/input.mp4"
  "audio/aac|the AAC encoder refuses -b:a 96 (the audio bit rate): it gives 16 kbit/s at the least at 32000 Hz in mono|--video none --audio aac -b:a 96 $work/input.mp4"
)
for c in "${cases[@]}"; do
  IFS='|' read -r needs words args <<< "$c"
  if [ "$needs" != - ] && ! has "${needs%/*}" "${needs#*/}"; then
    fail "row '$words': this Norvane library has no ${needs#*/} encoder"
    continue
  fi
  printf 'earlier contents\n' > "$work/out/result.flv"
  # shellcheck disable=SC2086  # the arguments are words on purpose
  if "$NORVANE_FLV" -y $args "$work/out/result.flv" > /dev/null 2> "$work/stderr"; then
    fail "succeeded, but should fail with '$words': $args"
    continue
  fi
  grep -qF -- "$words" "$work/stderr" || fail "expected '$words', got: $(cat "$work/stderr")"
  if grep -qF "is rounded to" "$work/stderr"; then fail "'$words': a size rounded before the refusal"; fi
  expect_eq "OUTPUT after '$words'" "earlier contents" "$(cat "$work/out/result.flv")"
  expect_eq "files beside OUTPUT after '$words'" "result.flv" "$(ls -A "$work/out")"
done

video=$(awk '$1 == "video" && $NF == "yes" { print $2; exit }' <<< "$encoders")
audio=$(awk '$1 == "audio" && $NF == "yes" { print $2; exit }' <<< "$encoders")
if [ -n "$video" ]; then
  # An output folder that does not exist.
  if "$NORVANE_FLV" --video "$video" --audio "${audio:-none}" --test-source=1 -s 64x48 "$work/nowhere/result.flv" \
    2> "$work/stderr"; then
    fail "writing into a missing folder succeeded"
  else
    grep -qF "cannot write beside '$work/nowhere/result.flv'" "$work/stderr" || fail "missing folder: $(cat "$work/stderr")"
  fi
else
  fail "the missing folder: this Norvane library has no video encoder"
fi
finish
