#!/usr/bin/env bash
# SPDX-License-Identifier: LGPL-2.1-or-later
# Interruption: the first SIGINT or SIGTERM finishes a playable file with what was
# encoded (index, duration and size right; ffprobe and ffmpeg read it cleanly),
# a second one gives up and leaves the old OUTPUT as it was. Decoding keeps what it
# decoded the same way.
source "$(dirname "$0")/common.sh"

encoders=$("$NORVANE_FLV" --encoders)
has() { grep -Eq "^$1 +$2 +.* yes\$" <<< "$encoders"; }
# Sends SIGNALS (names, in order) to PID a second after it catches both signals
# (a loaded machine or a sanitizer can take longer than that to reach main;
# bounded), all while it is stopped so they arrive together; sets `status`.
interrupt() {
  local caught
  for _ in $(seq 200); do
    caught=$(awk '/^SigCgt:/ { print $2 }' /proc/"$1"/status 2> /dev/null)
    [ -n "$caught" ] && (( (16#$caught & 0x4002) == 0x4002 )) && break
    sleep 0.1
  done
  sleep 1
  kill -STOP "$1"
  for s in $2; do kill -"$s" "$1"; done
  kill -CONT "$1"
  status=0
  wait "$1" || status=$?
}
mkdir "$work/out"
cd "$work/out"

# VIDEO AUDIO | signals, sent together | OUTPUT
cases=(
  "h264 aac|INT|result.flv"
  "vp6 mp3|TERM|result.flv"
  "h263 aac|INT|-"
  "h264 mp3|INT TERM|result.flv"
)
for c in "${cases[@]}"; do
  IFS='|' read -r codecs signals out <<< "$c"
  read -r video audio <<< "$codecs"
  what="$codecs, SIG${signals// / then SIG}, to $out"
  if ! has video "$video" || ! has audio "$audio"; then fail "$what: this Norvane library lacks $codecs"; continue; fi
  rm -f -- *
  printf 'earlier contents\n' > result.flv
  "$NORVANE_FLV" -y --video "$video" --audio "$audio" -g 25 --test-source=600 -s 160x120 "$out" \
    > stdout.flv 2> ../stderr &
  pid=$!
  interrupt "$pid" "$signals"
  expect_eq "$what: exit status" 130 "$status"
  if [ "$signals" != "${signals% *}" ]; then
    grep -qF "interrupted" ../stderr || fail "$what: $(cat ../stderr)"
    expect_eq "$what: OUTPUT" "earlier contents" "$(cat result.flv)"
    expect_eq "$what: files beside OUTPUT" "result.flv stdout.flv" "$(ls -A | tr '\n' ' ' | sed 's/ $//')"
    continue
  fi
  flv=result.flv
  [ "$out" = - ] && flv=stdout.flv
  grep -qE "interrupted; .* holds the first [0-9.]+ seconds" ../stderr || fail "$what: $(cat ../stderr)"
  expect_eq "$what: files beside OUTPUT" "result.flv stdout.flv" "$(ls -A | tr '\n' ' ' | sed 's/ $//')"
  expect_eq "$what: ffprobe's warnings" "" "$(ffprobe -v warning "$flv" 2>&1)"
  expect_eq "$what: ffmpeg decoding" "" "$(ffmpeg -nostdin -v error -i "$flv" -f null - 2>&1)"
  expect_eq "$what: ffmpeg seeking to 0.5 s" "" "$(ffmpeg -nostdin -v error -ss 0.5 -i "$flv" -f null - 2>&1)"
  end=$(last_packet_end "$flv")
  awk -v e="$end" 'BEGIN { exit !(e >= 0.5) }' || fail "$what: only $end s encoded in a second"
  if [ "$out" = - ]; then
    expect_eq "$what: duration on a stream" "" "$(meta_number "$flv" duration)"
  else
    expect_near "$what: duration (onMetaData)" "$end" "$(meta_number "$flv" duration)" 0.05
    expect_eq "$what: filesize (onMetaData)" "$(stat -c %s "$flv")" "$(meta_number "$flv" filesize)"
  fi
done

# A FIFO has had the stream as it came: giving up cannot leave it as it was.
rm -f -- *
mkfifo ../out.fifo
cat ../out.fifo > ../got.flv &
reader=$!
"$NORVANE_FLV" -y --video vp6 --audio none --test-source=600 -s 160x120 ../out.fifo 2> ../stderr &
interrupt $! "INT TERM"
wait "$reader" || true
expect_eq "to a FIFO, SIGINT then SIGTERM: exit status" 130 "$status"
expect_eq "to a FIFO, SIGINT then SIGTERM: message" "norvane-flv: interrupted" "$(tr '\r' '\n' < ../stderr | tail -n 1)"
[ -s ../got.flv ] || fail "to a FIFO: the reader got nothing"

# Decoding likewise: the first signal keeps the pictures decoded so far, two give up.
# The input is a FIFO whose writer stops partway and holds it open: the decoder
# waits in a read when the signals come.
if ! has video vp6; then fail "decode: this Norvane library lacks vp6"; finish; fi
"$NORVANE_FLV" -y -q --video vp6 --audio none --test-source=8 -s 160x120 ../whole.flv
mkfifo ../fifo
for signals in INT "INT TERM"; do
  rm -f -- *
  printf 'earlier contents\n' > pictures.y4m
  { head -c 100000 ../whole.flv; sleep 20; } > ../fifo &
  writer=$!
  "$NORVANE_FLV" decode -y ../fifo pictures.y4m 2> ../stderr &
  pid=$!
  interrupt "$pid" "$signals"
  pkill -P "$writer" sleep || true
  wait "$writer" 2> /dev/null || true
  what="decode, SIG${signals// / then SIG}"
  expect_eq "$what: exit status" 130 "$status"
  expect_eq "$what: files beside OUTPUT" "pictures.y4m" "$(ls -A)"
  if [ "$signals" = INT ]; then
    kept=$(sed -n "s/^norvane-flv: interrupted; 'pictures.y4m' holds the first \([0-9]*\) pictures\$/\1/p" ../stderr)
    [ "${kept:-0}" -gt 0 ] || fail "$what: $(cat ../stderr)"
    expect_eq "$what: pictures in OUTPUT" "$kept" \
      "$(ffprobe -v error -count_frames -show_entries stream=nb_read_frames -of csv=p=0 pictures.y4m)"
  else
    grep -qF "interrupted; 'pictures.y4m' is left as it was" ../stderr || fail "$what: $(cat ../stderr)"
    expect_eq "$what: OUTPUT" "earlier contents" "$(cat pictures.y4m)"
  fi
done
finish
