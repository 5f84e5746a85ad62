#!/usr/bin/env bash
# SPDX-License-Identifier: LGPL-2.1-or-later
# Sound and picture together: an input with a white flash and a beep at the same
# instant each second comes out with the beep within 5 ms of the flash, the
# encoder's start-up delay taken off. (The flashes sit 0.4 s into each
# second: a decoder fades in the very first packet, which it decodes without the
# one before, and a fade is no delay.)
# Usage: av_sync.sh AUDIO [-ar HZ]
source "$(dirname "$0")/common.sh"

audio=$1
shift
require_encoder video h263
require_encoder audio "$audio"

ffmpeg -nostdin -v error -f lavfi -i "color=c=black:s=96x64:r=25:d=3,drawbox=c=white:t=fill:enable='between(mod(t\,1)\,0.39\,0.41)'" \
  -f lavfi -i "aevalsrc='if(between(mod(t\,1)\,0.4\,0.5)\,0.5*sin(2*PI*1000*(t-0.4))\,0)':s=48000:d=3" \
  -c:v ffv1 -c:a pcm_s16le "$work/input.nut"
out="$work/out.flv"
"$NORVANE_FLV" --video h263 --audio "$audio" "$@" "$work/input.nut" "$out" || { fail "norvane-flv failed"; finish; }

first() { ffprobe -v error -select_streams "$1" -show_entries packet=pts -of csv=p=0 "$out" | head -n 1; }
expect_eq "first video tag (ms)" 0 "$(first v:0)"
expect_eq "first audio tag (ms)" 0 "$(first a:0)"

flashes=$(ffmpeg -nostdin -v error -i "$out" -an -vf "signalstats,metadata=print:key=lavfi.signalstats.YAVG:file=-" -f null - |
  paste - - | awk '{ split($3, t, ":"); split($4, y, "="); if (y[2] > 128) printf "%.3f ", t[2] }')
expect_eq "flashes (s)" "0.400 1.400 2.400 " "$flashes"
# The decoded sound sample by sample, placed by the tags' times; a beep starts where it first gets loud.
rate=$(probe "$out" a:0 stream=sample_rate)
beeps=$(ffmpeg -nostdin -v error -i "$out" -map 0:a -af aresample=async=1:first_pts=0 -ac 1 -f s16le - |
  od -An -v -td2 -w2 | awk -v r="$rate" '{ x = $1 < 0 ? -$1 : $1; if (x > 1500 && NR - 1 >= quiet) {
    printf "%.4f ", (NR - 1) / r; quiet = NR - 1 + r / 2 } }')
read -ra at <<< "$beeps"
expect_eq "beeps" 3 "${#at[@]}"
for i in 0 1 2; do expect_near "beep $((i + 1)) (s)" "$i.4" "${at[$i]:-}" 0.005; done
finish
