#!/usr/bin/env bash
# SPDX-License-Identifier: LGPL-2.1-or-later
# -re: the test source and a file come at their own rate, the progress line says it keeps up
# (speed 1.0x), and a run held up for a second drops frames instead of falling
# behind: it says so once, counts them, and the stream's timestamps stay on the clock.
source "$(dirname "$0")/common.sh"

video=$("$NORVANE_FLV" --encoders | awk '$1 == "video" && $NF == "yes" { print $2; exit }')
[ -n "$video" ] || { echo "FAIL: this Norvane library has no video encoder" >&2; exit 1; }
now() { date +%s.%N; }
since() { awk -v a="$1" -v b="$(now)" 'BEGIN { printf "%.2f", b - a }'; }
in_range() { awk -v v="$2" -v lo="$3" -v hi="$4" 'BEGIN { exit !(v >= lo && v <= hi) }' || fail "$1: $2 not within $3..$4"; }

# On a terminal (script(1) gives one), the last progress line shows the speed.
script -qec "timeout -k 2 30 $NORVANE_FLV -re --video $video --audio none --test-source=1 -s 64x48 $work/a.flv" \
  "$work/terminal.log" > /dev/null < /dev/null
last=$(tr '\r' '\n' < "$work/terminal.log" | grep 'frame 25 ' | tail -n 1)
speed=$(sed -n 's/.*speed \([0-9.]*\)x.*/\1/p' <<< "$last")
in_range "speed on the last progress line ($last)" "$speed" 0.8 1.05

# A file comes at its own rate too: two seconds take two seconds, and nothing is
# dropped although its H.264 decoder (a thread a picture) hands the first picture
# out well after the sound of the same time.
make_mp4 "$work/input.mp4" 64x48 25 2
t0=$(now)
timeout -k 2 30 "$NORVANE_FLV" -re --video "$video" "$work/input.mp4" "$work/file.flv" 2> "$work/file.log" ||
  fail "-re with a file failed: $(cat "$work/file.log")"
in_range "wall-clock seconds for a two-second file" "$(since "$t0")" 1.9 3.5
expect_eq "what -re with a file says" "" "$(cat "$work/file.log")"

# Three seconds, stopped for one second after the first: about half a second of
# frames is dropped (what is later than half a second), the rest goes out on time.
seconds=3 fps=25
t0=$(now)
timeout -k 2 30 "$NORVANE_FLV" -re --video "$video" --audio aac --test-source=$seconds -s 160x120 -r $fps \
  "$work/b.flv" 2> "$work/stderr" &
run=$!
sleep 1
program=$(pgrep -P $run)
kill -STOP $program
sleep 1
kill -CONT $program
status=0
wait $run || status=$?
took=$(since "$t0")
expect_eq "exit status" 0 $status
in_range "wall-clock seconds" "$took" 2.9 4
expect_eq "notes of falling behind" 1 "$(grep -c 'encoding falls behind real time; dropping frames to keep up' "$work/stderr")"
dropped=$(sed -n 's/.*: \([0-9]*\) of 75 frames dropped to keep up with real time/\1/p' "$work/stderr")
in_range "frames dropped ($(cat "$work/stderr"))" "${dropped:-x}" 5 20
frames=$(ffprobe -v error -count_frames -select_streams v:0 -show_entries stream=nb_read_frames -of csv=p=0 "$work/b.flv")
expect_eq "frames written" $((75 - ${dropped:-0})) "$frames"
# Frames keep their own times: a gap where frames went, then the clock as before.
times=$(ffprobe -v error -select_streams v:0 -show_entries packet=pts -of csv=p=0 "$work/b.flv")
expect_eq "first frame (ms)" 0 "$(head -n 1 <<< "$times")"
expect_eq "last frame (ms)" 2960 "$(tail -n 1 <<< "$times")"
expect_eq "times that are not on the 40 ms grid or go back" "" \
  "$(awk 'NR > 1 && ($1 <= p || $1 % 40) { print } { p = $1 }' <<< "$times")"
end=$(ffprobe -v error -select_streams a:0 -show_entries packet=pts_time,duration_time -of csv=p=0 "$work/b.flv" |
  awk -F, 'END { print $1 + $2 }')
in_range "end of the audio (s)" "$end" 2.95 3.05
expect_eq "ffmpeg -v error -i FILE -f null -" "" "$(ffmpeg -nostdin -v error -i "$work/b.flv" -f null - 2>&1)"
finish
