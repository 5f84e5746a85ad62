#!/usr/bin/env bash
# SPDX-License-Identifier: LGPL-2.1-or-later
# Publishing to an RTMP server of the test's own (nginx with its RTMP module on a
# free loopback port), pulled back with FFmpeg.
#   rtmp.sh pair VIDEO AUDIO   the test source in real time for two seconds: the
#                              puller gets the codecs, the size and every frame,
#                              and FFmpeg decodes it without a word
#   rtmp.sh faults             a refused stream name and application, a server that
#                              stops reading and one killed mid-stream: a clear error
#                              soon, a non-zero exit, and the next run publishes at once
#   rtmp.sh relay              the server's stream as a live input, into a file
#   rtmp.sh stalled            that input's publisher stops sending (and a UDP
#                              input's sender ends): the run ends after
#                              --input-timeout with a whole file and an error
#   rtmp.sh device             lavfi's virtual capture device (-f lavfi) published
#                              live: paced by its timestamps, pulled back whole
# Every wait is bounded, and the test leaves no process behind.
source "$(dirname "$0")/common.sh"
source "$(dirname "$0")/rtmp_server.sh"

seconds=2 fps=25 width=160 height=120
# publish NAME SECONDS [OPTIONS...]: the test source in real time, bounded in time.
publish() {
  local name=$1 length=$2
  timeout -k 2 $((length + 20)) "$NORVANE_FLV" -re --test-source="$length" -s ${width}x$height -r $fps -g $fps \
    "${@:3}" "$rtmp_url/$name"
}

# publish_started NAME SECONDS LOG [OPTIONS...]: publish in the background, its errors
# to LOG; returns once the server has the stream, with the job's pid in $started.
publish_started() {
  publish "$1" "$2" "${@:4}" > /dev/null 2> "$3" &
  started=$!
  background_pids+=($started)
  local i
  for i in $(seq 100); do
    grep -q "publish: name='$1'" "$work/nginx/error.log" && return 0
    sleep 0.05
  done
  fail "the publisher of '$1' did not reach the server"
}

# pull NAME: FFmpeg plays the stream into pulled-NAME.flv until a second passes
# without data (the stream ended); returns once the server has the player.
pull() {
  timeout -k 2 60 ffmpeg -nostdin -v error -rw_timeout 1000000 -i "$rtmp_url/$1" -c copy -f flv \
    "$work/pulled-$1.flv" 2> "$work/pull-$1.log" &
  background_pids+=($!)
  local i
  for i in $(seq 100); do
    grep -q "play: name='$1'" "$work/nginx/error.log" && return 0
    sleep 0.05
  done
  fail "the player of '$1' did not reach the server"
}

# seconds_since T0: wall-clock seconds since T0 (from `now`).
now() { date +%s.%N; }
seconds_since() { awk -v a="$1" -v b="$(now)" 'BEGIN { printf "%.2f", b - a }'; }

# expect_failure WHAT LOG MESSAGE_PATTERN STATUS SECONDS LIMIT
expect_failure() {
  if [ "$4" -eq 0 ]; then fail "$1: norvane-flv exited 0"; fi
  if [ "$4" -ge 124 ]; then fail "$1: norvane-flv hung and was killed (status $4)"; fi
  grep -Eq "$3" "$2" || fail "$1: no clear error: $(cat "$2")"
  awk -v s="$5" -v l="$6" 'BEGIN { exit !(s <= l) }' || fail "$1: the error took $5 s (at most $6 s)"
}

start_rtmp_server

case $1 in
pair)
  video=$2 audio=$3
  require_encoder video "$video"
  require_encoder audio "$audio"
  name=$video-$audio
  pull "$name"
  t0=$(now)
  publish "$name" $seconds --video "$video" --audio "$audio" > "$work/stdout" 2> "$work/stderr" ||
    fail "norvane-flv failed: $(cat "$work/stderr")"
  took=$(seconds_since "$t0")
  # A machine too busy to keep up drops frames and says how many; nothing else is said.
  dropped=$(sed -n 's/^norvane-flv: \([0-9]*\) of [0-9]* frames dropped to keep up with real time$/\1/p' "$work/stderr")
  expect_eq "norvane-flv's stderr" "" "$(grep -v -e 'falls behind real time' -e 'frames dropped' "$work/stderr")"
  expect_eq "norvane-flv's stdout" "" "$(cat "$work/stdout")"
  # Real time: two seconds of stream take two seconds to send.
  awk -v t="$took" -v s=$seconds 'BEGIN { exit !(t >= s - 0.1) }' || fail "$seconds s published in $took s: not real time"
  wait "${background_pids[0]}" || true
  out=$work/pulled-$name.flv
  [ -s "$out" ] || { fail "the player got nothing: $(cat "$work/pull-$name.log")"; finish; }
  expect_eq "video codec" "$(ffmpeg_codec "$video")" "$(probe "$out" v:0 stream=codec_name)"
  expect_eq "width" $width "$(probe "$out" v:0 stream=width)"
  expect_eq "height" $height "$(probe "$out" v:0 stream=height)"
  expect_eq "video frames" $((seconds * fps - ${dropped:-0})) \
    "$(ffprobe -v error -count_frames -select_streams v:0 -show_entries stream=nb_read_frames -of csv=p=0 "$out")"
  expect_eq "audio codec" "$(ffmpeg_codec "$audio")" "$(probe "$out" a:0 stream=codec_name)"
  expect_eq "sample rate" "$([ "$audio" = mp3 ] && echo 44100 || echo 32000)" "$(probe "$out" a:0 stream=sample_rate)"
  expect_eq "ffmpeg -v error -i PULLED -f null -" "" "$(ffmpeg -nostdin -v error -i "$out" -f null - 2>&1)"
  ;;
faults)
  # A name another publisher holds: nginx answers NetStream.Publish.BadName.
  publish_started busy 20 "$work/first.log"
  first=$started
  t0=$(now)
  status=0
  publish busy 2 2> "$work/refused.log" || status=$?
  expect_failure "a refused name" "$work/refused.log" "cannot publish to rtmp://127.0.0.1:$rtmp_port/live/\.\.\.: .*Already publishing" \
    $status "$(seconds_since "$t0")" 5
  grep -q busy "$work/refused.log" && fail "the error shows the stream name, which can be a secret key: $(cat "$work/refused.log")"

  # An application the server does not serve: nginx hangs up.
  t0=$(now)
  status=0
  timeout -k 2 20 "$NORVANE_FLV" --test-source=1 -s 64x48 "rtmp://127.0.0.1:$rtmp_port/nosuchapp/x" 2> "$work/noapp.log" ||
    status=$?
  expect_failure "an unknown application" "$work/noapp.log" "cannot publish to rtmp://127.0.0.1:$rtmp_port/nosuchapp/\.\.\.: the server closed the connection" \
    $status "$(seconds_since "$t0")" 5

  # The server stops reading (stopped as a whole): the first publisher's writes wait,
  # and it gives up once its buffers are full and the wait passes its time limit.
  kill -STOP "$rtmp_pid"
  t0=$(now)
  status=0
  wait "$first" || status=$?
  expect_failure "a server that stops reading" "$work/first.log" "broke off: the server did not answer or take data for 5 s" \
    $status "$(seconds_since "$t0")" 20
  kill -CONT "$rtmp_pid"
  # The name is free again at once.
  publish busy 1 --video h263 --audio mp3 2> "$work/again.log" || fail "publishing after a stalled server: $(cat "$work/again.log")"

  # The server is killed mid-stream.
  publish_started gone 20 "$work/gone.log"
  gone=$started
  sleep 0.5
  kill -KILL "$rtmp_pid"
  wait "$rtmp_pid" 2> /dev/null || true
  rtmp_pid=
  t0=$(now)
  status=0
  wait "$gone" || status=$?
  expect_failure "a server killed mid-stream" "$work/gone.log" "the stream to rtmp://127.0.0.1:$rtmp_port/live/\.\.\. broke off: " \
    $status "$(seconds_since "$t0")" 6
  # Nobody listening: refused at once.
  t0=$(now)
  status=0
  publish gone 1 2> "$work/nobody.log" || status=$?
  expect_failure "no server" "$work/nobody.log" "cannot publish to .*Connection refused" $status "$(seconds_since "$t0")" 5
  # A new server on another port takes the next run at once.
  start_rtmp_server
  publish gone 1 2> "$work/again.log" || fail "publishing to a new server: $(cat "$work/again.log")"
  ;;
relay)
  # The server's stream as a live input: held to its own timestamps, nothing of it
  # is late, so nothing is dropped; the first Ctrl-C ends the run with a whole file.
  require_encoder video h264
  require_encoder audio aac
  timeout -k 2 40 "$NORVANE_FLV" -g $fps "$rtmp_url/src" "$work/relayed.flv" > /dev/null 2> "$work/relay.log" &
  relay=$!
  background_pids+=($relay)
  for i in $(seq 100); do
    grep -q "play: name='src'" "$work/nginx/error.log" && break
    sleep 0.05
  done
  publish src 2 > /dev/null 2> "$work/src.log" || fail "publishing the source: $(cat "$work/src.log")"
  # The relay keeps the delay its input's start had; then its input has ended at the
  # server, and it waits for more until told to stop.
  sleep 2.5
  kill -INT "$(pgrep -P $relay)"
  status=0
  wait $relay || status=$?
  expect_eq "the relay's exit status after Ctrl-C" 130 $status
  grep -Eq "^norvane-flv: interrupted; '$work/relayed.flv' holds the first [0-9.]+ seconds$" "$work/relay.log" ||
    fail "the relay's message: $(cat "$work/relay.log")"
  grep -q "dropped" "$work/relay.log" && fail "the relay dropped frames: $(cat "$work/relay.log")"
  out=$work/relayed.flv
  expect_eq "video codec" h264 "$(probe "$out" v:0 stream=codec_name)"
  expect_eq "audio codec" aac "$(probe "$out" a:0 stream=codec_name)"
  expect_eq "frame rate" "$fps/1" "$(probe "$out" v:0 stream=r_frame_rate)"
  # The input's decoder still holds its last pictures (one per thread) when the relay stops.
  frames=$(ffprobe -v error -count_frames -select_streams v:0 -show_entries stream=nb_read_frames -of csv=p=0 "$out")
  awk -v f="${frames:-0}" 'BEGIN { exit !(f >= 30 && f <= 51) }' || fail "frames relayed: ${frames:-none} of 50"
  expect_eq "ffmpeg -v error -i RELAYED -f null -" "" "$(ffmpeg -nostdin -v error -i "$out" -f null - 2>&1)"
  ;;
stalled)
  require_encoder video h264
  require_encoder audio aac
  publish_started src 30 "$work/src.log"
  src=$started
  timeout -k 2 40 "$NORVANE_FLV" -g $fps --input-timeout 2 "$rtmp_url/src" "$work/relayed.flv" > /dev/null \
    2> "$work/relay.log" &
  relay=$!
  background_pids+=($relay)
  # The relay's first second goes to joining and probing the stream; a second of pictures follows.
  sleep 3
  # The publisher (under the function's shell and timeout) stops sending but keeps its
  # connection: the server sends the relay nothing.
  publisher=$(pgrep -P "$(pgrep -P $src)")
  [ -n "$publisher" ] || fail "the publisher is not running: $(cat "$work/src.log")"
  background_pids+=($publisher)
  kill -STOP $publisher
  t0=$(now)
  status=0
  wait $relay || status=$?
  took=$(seconds_since "$t0")
  expect_failure "an input that stops sending" "$work/relay.log" \
    "^norvane-flv: no data from input 'rtmp://127.0.0.1:$rtmp_port/live/\.\.\.' for 2 s; '$work/relayed.flv' holds the first [0-9.]+ seconds$" \
    $status "$took" 5
  expect_eq "the relay's exit status" 1 $status
  kill -CONT $publisher
  kill -INT $publisher
  out=$work/relayed.flv
  expect_eq "video codec" h264 "$(probe "$out" v:0 stream=codec_name)"
  expect_eq "audio codec" aac "$(probe "$out" a:0 stream=codec_name)"
  frames=$(ffprobe -v error -count_frames -select_streams v:0 -show_entries stream=nb_read_frames -of csv=p=0 "$out")
  awk -v f="${frames:-0}" 'BEGIN { exit !(f >= 25) }' || fail "frames relayed before the stall: ${frames:-none}"
  expect_eq "ffmpeg -v error -i RELAYED -f null -" "" "$(ffmpeg -nostdin -v error -i "$out" -f null - 2>&1)"

  # MPEG-TS over UDP whose sender ends: the demuxer still hands out packets it held
  # after the time-out, which must not turn the end into a read error.
  for try in 1 2 3 4 5 6 7 8 9 10; do
    port=$((20000 + RANDOM % 12000))
    ss -Hlun "sport = :$port" | grep -q . || break
  done
  timeout -k 2 30 "$NORVANE_FLV" -q -an --input-timeout 1 "udp://127.0.0.1:$port" "$work/udp.flv" 2> "$work/udp.log" &
  receiver=$!
  background_pids+=($receiver)
  for i in $(seq 100); do
    ss -Hlun "sport = :$port" | grep -q . && break
    sleep 0.05
  done
  timeout -k 2 20 ffmpeg -nostdin -v error -re -f lavfi -i "testsrc2=size=${width}x$height:rate=$fps" -t $seconds \
    -c:v mpeg2video -f mpegts "udp://127.0.0.1:$port" || fail "sending MPEG-TS over UDP"
  status=0
  wait $receiver || status=$?
  expect_eq "the UDP receiver's exit status ($(cat "$work/udp.log"))" 1 $status
  grep -Eq "^norvane-flv: no data from input 'udp://127.0.0.1:$port' for 1 s; '$work/udp.flv' holds the first [0-9.]+ seconds$" \
    "$work/udp.log" || fail "the UDP receiver's message: $(cat "$work/udp.log")"
  frames=$(ffprobe -v error -count_frames -select_streams v:0 -show_entries stream=nb_read_frames -of csv=p=0 "$work/udp.flv")
  awk -v f="${frames:-0}" 'BEGIN { exit !(f >= 25) }' || fail "frames received over UDP: ${frames:-none}"
  ;;
device)
  # lavfi's graph as a capture device, a picture and a tone: live, so held to its
  # timestamps without -re.
  require_encoder video h264
  require_encoder audio aac
  pull lavfi
  t0=$(now)
  timeout -k 2 30 "$NORVANE_FLV" -f lavfi -i "testsrc2=size=320x240:rate=$fps:d=$seconds[out0];sine=f=440:r=44100:d=$seconds[out1]" \
    -g $fps "$rtmp_url/lavfi" > "$work/stdout" 2> "$work/stderr" ||
    fail "norvane-flv failed: $(cat "$work/stderr")"
  took=$(seconds_since "$t0")
  awk -v t="$took" -v s=$seconds 'BEGIN { exit !(t >= s - 0.1) }' || fail "$seconds s published in $took s: not real time"
  dropped=$(sed -n 's/^norvane-flv: \([0-9]*\) of [0-9]* frames dropped to keep up with real time$/\1/p' "$work/stderr")
  expect_eq "norvane-flv's stderr" "" "$(grep -v -e 'falls behind real time' -e 'frames dropped' "$work/stderr")"
  wait "${background_pids[0]}" || true
  out=$work/pulled-lavfi.flv
  expect_eq "video codec" h264 "$(probe "$out" v:0 stream=codec_name)"
  expect_eq "width" 320 "$(probe "$out" v:0 stream=width)"
  expect_eq "height" 240 "$(probe "$out" v:0 stream=height)"
  expect_eq "video frames" $((seconds * fps - ${dropped:-0})) \
    "$(ffprobe -v error -count_frames -select_streams v:0 -show_entries stream=nb_read_frames -of csv=p=0 "$out")"
  expect_eq "audio codec" aac "$(probe "$out" a:0 stream=codec_name)"
  expect_eq "ffmpeg -v error -i PULLED -f null -" "" "$(ffmpeg -nostdin -v error -i "$out" -f null - 2>&1)"
  ;;
*)
  echo "usage: rtmp.sh pair VIDEO AUDIO | faults | relay | stalled | device" >&2
  exit 2 ;;
esac

stop_rtmp_server
for pid in "${background_pids[@]}"; do wait "$pid" 2> /dev/null || true; done
left=$(rtmp_processes_left)
expect_eq "processes left behind" "" "$left"
finish
