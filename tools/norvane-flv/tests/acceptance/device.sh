#!/usr/bin/env bash
# SPDX-License-Identifier: LGPL-2.1-or-later
# -f before INPUT: a capture device (lavfi's virtual one here, a picture and a tone)
# comes live, held to its timestamps without -re; a demuxer by name gets -video_size
# and -framerate; a demuxer that takes no such option, and -f for an output that is
# not FLV, are refused.
source "$(dirname "$0")/common.sh"

require_encoder video h264
require_encoder audio aac
now() { date +%s.%N; }
since() { awk -v a="$1" -v b="$(now)" 'BEGIN { printf "%.2f", b - a }'; }

seconds=2 fps=25
out=$work/lavfi.flv
# The graph ends by itself rather than at -t: FFmpeg 5.1's lavfi device loses a
# frame to the sanitizers when a graph of two outputs is closed before its end.
t0=$(now)
timeout -k 2 30 "$NORVANE_FLV" -f lavfi -i "testsrc2=size=320x240:rate=$fps:d=$seconds[out0];sine=f=440:r=44100:d=$seconds[out1]" \
  -g $fps "$out" > "$work/stdout" 2> "$work/stderr" || fail "-f lavfi failed: $(cat "$work/stderr")"
took=$(since "$t0")
awk -v t="$took" -v s=$seconds 'BEGIN { exit !(t >= s - 0.1) }' || fail "$seconds s of a device written in $took s: not live"
dropped=$(sed -n 's/^norvane-flv: \([0-9]*\) of [0-9]* frames dropped to keep up with real time$/\1/p' "$work/stderr")
expect_eq "norvane-flv's stderr" "" "$(grep -v -e 'falls behind real time' -e 'frames dropped' "$work/stderr")"
expect_eq "video codec" h264 "$(probe "$out" v:0 stream=codec_name)"
expect_eq "width" 320 "$(probe "$out" v:0 stream=width)"
expect_eq "height" 240 "$(probe "$out" v:0 stream=height)"
expect_eq "frame rate" "$fps/1" "$(probe "$out" v:0 stream=r_frame_rate)"
expect_eq "video frames" $((seconds * fps - ${dropped:-0})) \
  "$(ffprobe -v error -count_frames -select_streams v:0 -show_entries stream=nb_read_frames -of csv=p=0 "$out")"
expect_eq "audio codec" aac "$(probe "$out" a:0 stream=codec_name)"
expect_eq "ffmpeg -v error -i OUT -f null -" "" "$(ffmpeg -nostdin -v error -i "$out" -f null - 2>&1)"

# Raw pictures have no header: their size and rate come from the options.
ffmpeg -nostdin -v error -f lavfi -i "testsrc2=size=64x48:rate=10:duration=1" -pix_fmt yuv420p -f rawvideo "$work/raw"
"$NORVANE_FLV" -q -f rawvideo -video_size 64x48 -framerate 10 -i "$work/raw" -an "$work/raw.flv" 2> "$work/raw.log" ||
  fail "-f rawvideo -video_size -framerate: $(cat "$work/raw.log")"
expect_eq "raw width" 64 "$(probe "$work/raw.flv" v:0 stream=width)"
expect_eq "raw frame rate" "10/1" "$(probe "$work/raw.flv" v:0 stream=r_frame_rate)"
expect_eq "raw frames" 10 \
  "$(ffprobe -v error -count_frames -select_streams v:0 -show_entries stream=nb_read_frames -of csv=p=0 "$work/raw.flv")"

# check_refused WHAT STATUS EXPECTED_MESSAGE ARGS...: the exit status, the message, no OUTPUT.
check_refused() {
  local what=$1 want=$2 says=$3 status=0
  timeout -k 2 20 "$NORVANE_FLV" "${@:4}" "$work/refused.flv" > /dev/null 2> "$work/refused.log" || status=$?
  expect_eq "$what: exit status" "$want" $status
  grep -Fq -- "$says" "$work/refused.log" || fail "$what: $(cat "$work/refused.log")"
  [ ! -e "$work/refused.flv" ] || fail "$what: OUTPUT was written"
}
check_refused "an option the device does not take" 1 "norvane-flv: -video_size: input 'testsrc2' (lavfi) takes no such option" \
  -f lavfi -video_size 320x240 -i testsrc2
check_refused "an unknown -f" 1 "norvane-flv: -f nosuch: no such input format or device" -f nosuch -i x
# A mistake on the command line, as every other: status 2.
check_refused "-f for the output" 2 "norvane-flv: -f mp4 for the output: norvane-flv writes only FLV" \
  -f lavfi -i testsrc2 -f mp4
finish
