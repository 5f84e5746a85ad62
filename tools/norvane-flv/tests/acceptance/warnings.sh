#!/usr/bin/env bash
# SPDX-License-Identifier: LGPL-2.1-or-later
# What changes is said, one warning line each: a size rounded for a codec, a frame
# rate FLV cannot carry, a bit rate the codec does not give, tags left out, and,
# as ffmpeg says it, a file with nothing in it. Title, artist and comment reach onMetaData;
# pictures with pixels that are not square are scaled so they look as they did.
source "$(dirname "$0")/common.sh"

video=$("$NORVANE_FLV" --encoders | awk '$1 == "video" && $NF == "yes" { print $2; exit }')
[ -n "$video" ] || { echo "FAIL: this Norvane library has no video encoder" >&2; exit 1; }
name=$("$NORVANE_FLV" --encoders | awk -v v="$video" '$1 == "video" && $2 == v { print $3; exit }')
cd "$work"
lavfi() { ffmpeg -nostdin -v error -f lavfi -i "$1" "${@:2}"; }
lavfi "testsrc2=size=66x50:rate=25:duration=0.4,format=yuv444p,crop=65:49:0:0" -c:v ffv1 odd.mkv
lavfi "testsrc2=size=64x48:rate=25:duration=0.4,setsar=3/2" -c:v ffv1 wide.mkv
lavfi "testsrc2=size=64x48:rate=25:duration=0.4" -c:v ffv1 -metadata title="Street, at night" \
  -metadata artist="Ana Ñ" -metadata comment="take 2" -metadata album="Walks" -metadata date=2020 tagged.mkv

# WHAT | arguments | the warning | a check after
cases=(
  "an odd size|odd.mkv|65x49 is rounded to 64x48: $name takes only even sizes|expect_eq \"\$what: size\" 64x48 \"\$(size)\""
  "a frame rate past the millisecond clock|-r 500 --test-source=0.2 -s 64x48|-r 500 is more than FLV's millisecond clock carries; using 240|expect_eq \"\$what: rate\" 240/1 \"\$(probe out.flv v:0 stream=r_frame_rate)\""
  "pixels 3:2 wide|wide.mkv|64x48 with pixels 3:2 wide is scaled to 96x48 square pixels|expect_eq \"\$what: size\" 96x48 \"\$(size)\"; looks_like 'scale=96:48'"
  "tags|tagged.mkv|tags not carried into the FLV file: album, date|expect_eq \"\$what: tags\" 'title=Street, at night;artist=Ana Ñ;comment=take 2' \"\$(tags)\""
  "nothing changed|--test-source=0.2 -s 64x48||"
  "-ss past the end, as ffmpeg: a file with nothing in it|-ss 5 --test-source=0.2 -s 64x48|'out.flv' holds no frames: the input has nothing after -ss 5.00 (check -ss and -t)|expect_eq \"\$what: packets\" '' \"\$(ffprobe -v error -show_entries packet=pts -of csv=p=0 out.flv 2> /dev/null)\""
  # A rate the codec does not give: the one it gives, named and given.
  "-b:v between H.264's rates|--video h264 -b:v 1500 --test-source=0.2 -s 64x48|-b:v 1500: H.264 has no such rate at 25 frames a second; using 2 kbit/s, the nearest|"
  "-b:v past VP6's|--video vp6 -b:v 4000000000 --test-source=0.2 -s 64x48|-b:v 4000M is more than VP6 gives; using 1000000 kbit/s|"
  "-b:a under MP3's|--audio mp3 -b:a 8k --test-source=0.5 -s 64x48|-b:a 8k: MP3 at 44100 Hz gives 32 kbit/s at the least; using 32 kbit/s|expect_eq \"\$what: MP3's rate\" 32000 \"\$(mp3_rate)\""
  "-b:a past MP3's|--audio mp3 -b:a 500k --test-source=0.5 -s 64x48|-b:a 500k: MP3 at 44100 Hz gives 320 kbit/s at the most; using 320 kbit/s|expect_eq \"\$what: MP3's rate\" 320000 \"\$(mp3_rate)\""
  "-b:a between MP3's rates|--audio mp3 -b:a 100k --test-source=0.5 -s 64x48|-b:a 100k: MP3 at 44100 Hz has no such rate; using 96 kbit/s, the nearest|expect_eq \"\$what: MP3's rate\" 96000 \"\$(mp3_rate)\""
  "-b:a under AAC's|--audio aac -b:a 8k --test-source=0.2 -s 64x48|-b:a 8k: AAC at 32000 Hz in stereo gives 20 kbit/s at the least; using 20 kbit/s|"
  "-b:a past AAC's|--audio aac -b:a 4000000000 --test-source=0.2 -s 64x48|-b:a 4000M: AAC at 32000 Hz in stereo gives 384 kbit/s at the most; using 384 kbit/s|"
)
# The rate MP3's own frame headers carry.
mp3_rate() { ffmpeg -nostdin -v error -i out.flv -c:a copy -f mp3 - | ffprobe -v error -show_entries stream=bit_rate -of csv=p=0 -; }
size() { ffprobe -v error -select_streams v:0 -show_entries stream=width,height -of csv=p=0:s=x out.flv; }
tags() {
  ffprobe -v error -show_entries format_tags=title,artist,comment -of default=nw=1 out.flv |
    sed 's/^TAG://' | paste -sd ';'
}
# The picture is the source as FFmpeg scales it: close, not merely the same size.
looks_like() {
  local psnr
  psnr=$(ffmpeg -nostdin -i out.flv -i wide.mkv \
    -lavfi "[1:v]$1,format=yuv420p[b];[0:v]format=yuv420p[a];[a][b]psnr" -f null - 2>&1 |
    sed -n 's/.*average:\([0-9.inf]*\).*/\1/p')
  awk -v p="$psnr" 'BEGIN { exit !(p == "inf" || p >= 25) }' || fail "$what: not the source scaled ($psnr dB)"
}
for c in "${cases[@]}"; do
  IFS='|' read -r what args warning check <<< "$c"
  # shellcheck disable=SC2086  # the arguments are words on purpose
  if ! "$NORVANE_FLV" -y --video "$video" --audio none -b:v 2M $args out.flv 2> stderr; then
    fail "$what: $(cat stderr)"
    continue
  fi
  expected=""
  [ -z "$warning" ] || expected="norvane-flv: warning: $warning"
  expect_eq "$what: stderr" "$expected" "$(cat stderr)"
  eval "$check"
done
finish
