#!/usr/bin/env bash
# SPDX-License-Identifier: LGPL-2.1-or-later
# A file as ffmpeg writes one: it needs its own size on the disk and no more (a
# replaced file, the old one's beside it), a run killed at any point of writing
# leaves nothing beside OUTPUT, and OUTPUT's name may be as long as a folder takes.
source "$(dirname "$0")/common.sh"

require_encoder video h264
require_encoder audio aac
codecs=(--video h264 --audio aac -s 320x240 -b:v 4M)
cd "$work"
flv() { "$NORVANE_FLV" -y -q "${codecs[@]}" "$@" 2> stderr; }
frames() { ffprobe -v error -count_frames -select_streams v:0 -show_entries stream=nb_read_frames -of csv=p=0 "$1"; }
size() { stat -c %s "$1"; }
# Kilobytes of tmpfs a file of so many bytes takes: whole pages.
kib() { echo $(( ($1 + 4095) / 4096 * 4 )); }
listing() { ls -A "$1" | tr '\n' ' ' | sed 's/ $//'; }

# The files as they come out on a disk with room. Key frames on every frame give
# an index of some kilobytes, which an input on a pipe (its length unknown) has no
# room kept for.
flv --test-source=3 plain.flv || fail "plain.flv: $(cat stderr)"
flv -g 1 --test-source=3 indexed.flv || fail "indexed.flv: $(cat stderr)"
ffmpeg -nostdin -v error -f lavfi -i testsrc2=size=320x240:rate=25:duration=3 -f lavfi -i sine=duration=3 \
  -c:v ffv1 -c:a pcm_s16le -f nut piped.nut
flv -g 1 - piped.flv < piped.nut || fail "piped.flv: $(cat stderr)"
ffmpeg -nostdin -v error -i plain.flv -c copy copied.flv
[ "$(size plain.flv)" -gt 1000000 ] || fail "the file is too small to tell one copy from two: $(size plain.flv) bytes"
expect_eq "plain: frames" 75 "$(frames plain.flv)"
for f in indexed.flv piped.flv; do
  expect_eq "$f: key frames" 75 "$(ffprobe -v error -select_streams v:0 -show_entries packet=flags -of csv=p=0 "$f" | grep -c K)"
  expect_eq "$f: ffprobe's warnings" "" "$(ffprobe -v warning "$f" 2>&1)"
  expect_eq "$f: ffmpeg -ss 2" "" "$(ffmpeg -nostdin -v warning -ss 2 -i "$f" -f null - 2>&1)"
  expect_eq "$f: filesize (onMetaData)" "$(size "$f")" "$(meta_number "$f" filesize)"
done

# Each case on a tmpfs of its own size, in a mount namespace of the test's own.
plain=$(kib "$(size plain.flv)") copied=$(kib "$(size copied.flv)")
room=$(( (plain > copied ? plain : copied) + 64 ))
ours='"$NORVANE_FLV" -y -q '"${codecs[*]}"
# WHAT | tmpfs KiB | set-up | command, in the test's folder | exit status | the disk after
cat > cases << CASES
ffmpeg's copy|$room||ffmpeg -nostdin -v error -i plain.flv -c copy disk/copy.flv|0|copy.flv
a new file where ffmpeg's copy fits|$room||$ours --test-source=3 disk/out.flv|0|out.flv
a file replaced: the old one and the new one|$(( room + plain ))|cp plain.flv disk/out.flv|$ours --test-source=3 disk/out.flv|0|out.flv
an index longer than the room kept for it|$(( $(kib "$(size piped.flv)") + 64 ))||$ours -g 1 - disk/out.flv < piped.nut|0|out.flv
a disk too small|$(( plain / 2 ))||$ours --test-source=3 disk/out.flv|1|
a disk too small for the new file beside the old|$(( plain + plain / 2 ))|cp plain.flv disk/out.flv|$ours --test-source=3 disk/out.flv|1|out.flv
CASES
cat > on-disk.sh << 'SCRIPT'
set -uo pipefail
mkdir disk && mount -t tmpfs -o size=4k tmpfs disk || { echo "no tmpfs mounts here"; exit 1; }
while IFS='|' read -r what room setup command want after; do
  rm -rf disk/* && mount -o remount,size="${room}k" disk && eval "$setup" || echo "$what: no set-up"
  got=0
  eval "$command" < /dev/null 2> stderr || got=$?
  [ "$got" = "$want" ] || echo "$what: exit status $got, not $want: $(cat stderr)"
  [ "$want" = 0 ] || grep -qF "No space left on device" stderr || echo "$what: $(cat stderr)"
  listed=$(ls -A disk | tr '\n' ' ' | sed 's/ $//')
  [ "$listed" = "$after" ] || echo "$what: the disk holds '$listed', not '$after'"
done < cases
SCRIPT
if [ "$(id -u)" = 0 ] && unshare -m true 2> /dev/null; then
  namespace=(unshare -m)
elif unshare -rm true 2> /dev/null; then
  namespace=(unshare -rm)
else
  echo "SKIP: no mount namespace (unshare -m, unshare -rm) to mount a small tmpfs in"
  namespace=()
fi
if [ ${#namespace[@]} -ne 0 ]; then
  while IFS= read -r line; do fail "on a small disk: $line"; done < <(NORVANE_FLV=$NORVANE_FLV "${namespace[@]}" bash on-disk.sh)
fi

# Killed at every point of writing the last kilobytes (a file-size limit ends the
# run with SIGXFSZ, as SIGKILL would, when a write goes past it): nothing is left
# beside OUTPUT, which is the old file or the whole new one.
mkdir killed
whole=$(size indexed.flv)
# Up to the limit the whole file fits under (the same run, give or take a few bytes).
for (( limit = whole / 1024 - 6; limit <= whole / 1024 + 8; limit++ )); do
  rm -f killed/*
  printf 'earlier contents\n' > killed/out.flv
  got=0
  # The shell's own word on the signal goes nowhere.
  { (ulimit -c 0; ulimit -f "$limit"; exec "$NORVANE_FLV" -y -q "${codecs[@]}" -g 1 --test-source=3 killed/out.flv) \
      < /dev/null 2> stderr || got=$?; } 2> /dev/null
  expect_eq "killed with $limit KiB written: the folder" out.flv "$(listing killed)"
  if [ "$got" = 0 ]; then
    expect_eq "$limit KiB: frames" 75 "$(frames killed/out.flv)"
    break
  fi
  expect_eq "killed with $limit KiB written: OUTPUT" "earlier contents" "$(cat killed/out.flv)"
done
[ "$got" = 0 ] || fail "the run with room for the whole file failed too: $(cat stderr)"

# Names as long as a folder takes, new and replaced; one byte more is the system's refusal.
mkdir names
for length in 243 255; do
  name=names/$(printf "%$((length - 4))s" "" | tr ' ' n).flv
  for round in new replaced; do
    flv --test-source=0.2 "$name" || fail "a name of $length bytes, $round: $(cat stderr)"
  done
  expect_eq "a name of $length bytes: frames" 5 "$(frames "$name")"
  rm -f "$name"
done
if flv --test-source=0.2 "names/$(printf "%252s" "" | tr ' ' n).flv"; then fail "a name of 256 bytes was taken"; fi
grep -qF "File name too long" stderr || fail "a name of 256 bytes: $(cat stderr)"
expect_eq "files beside the long names" "" "$(listing names)"
finish
