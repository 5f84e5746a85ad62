#!/usr/bin/env bash
# SPDX-License-Identifier: LGPL-2.1-or-later
# Under every address-space limit, from the least the program starts in to where a
# 1280x720 encode goes through, a run either succeeds or ends with a message that
# says memory and a non-zero exit, OUTPUT left as it was: no abort, no exception
# out of a thread, no refusal blamed on a setting.
# Usage: memory.sh VIDEO AUDIO
source "$(dirname "$0")/common.sh"

video=$1 audio=$2
if [ -n "${NORVANE_ASAN:-}" ]; then
  echo "SKIP: AddressSanitizer reserves more address space than any limit leaves"
  exit 77
fi
require_encoder video "$video"
require_encoder audio "$audio"
cd "$work"
step=${NORVANE_MEMORY_STEP:-16384}  # KiB
run() { (ulimit -v "$1"; exec "$NORVANE_FLV" "${@:2}") < /dev/null > /dev/null 2> stderr; }

# The least limit the program's libraries load in.
limit=131072
until run "$limit" --version; do
  limit=$((limit + step))
  [ "$limit" -lt 4194304 ] || { echo "FAIL: norvane-flv does not start under 4 GiB: $(cat stderr)" >&2; exit 1; }
done
runs=0 memory=0 through=0
# Past the first run that goes through, a few more: a later step may need more than the first.
while [ "$through" -lt 4 ]; do
  printf 'earlier contents\n' > out.flv
  status=0
  run "$limit" -y -q --video "$video" --audio "$audio" --test-source=0.4 --size 1280x720 out.flv || status=$?
  runs=$((runs + 1))
  what="limit $((limit / 1024)) MiB"
  if [ "$status" = 0 ]; then
    through=$((through + 1))
    expect_eq "$what: frames" 10 \
      "$(ffprobe -v error -count_frames -select_streams v:0 -show_entries stream=nb_read_frames -of csv=p=0 out.flv)"
  else
    memory=$((memory + 1))
    expect_eq "$what: exit status" 1 "$status"
    grep -q "memory" stderr || fail "$what: the message does not say memory: $(cat stderr)"
    expect_eq "$what: OUTPUT" "earlier contents" "$(cat out.flv)"
  fi
  expect_eq "$what: files beside OUTPUT" "out.flv stderr" "$(ls -A | tr '\n' ' ' | sed 's/ $//')"
  limit=$((limit + step))
  [ "$limit" -lt 4194304 ] || { fail "no limit under 4 GiB lets the encode through"; break; }
done
echo "$runs limits, $memory of them short of memory"
[ "$memory" -gt 0 ] || fail "no limit ran short of memory: the sweep tried nothing"
finish
