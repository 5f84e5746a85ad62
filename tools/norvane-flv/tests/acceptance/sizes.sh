#!/usr/bin/env bash
# SPDX-License-Identifier: LGPL-2.1-or-later
# Every size through every video codec (size_sweep.cpp): each picture comes back
# whole, and no run crashes, fails or says a word.
# Usage: sizes.sh widths FIRST LAST HEIGHT | sizes.sh WxH...
source "$(dirname "$0")/common.sh"
: "${SIZE_SWEEP:?SIZE_SWEEP must name the size_sweep program}"

for codec in h263 vp6 vp6a h264; do require_encoder video "$codec"; done

# Thousands of small files, each synced when it is finished: in memory where a tmpfs is.
scratch=$work
if [ -d /dev/shm ] && [ -w /dev/shm ]; then
  scratch=$(mktemp -d /dev/shm/norvane-flv-sizes-XXXXXX)
  trap 'rm -rf "$work" "$scratch"' EXIT
fi
status=0
TMPDIR=$scratch "$SIZE_SWEEP" "$@" > "$work/log" 2>&1 || status=$?
# Anything but the sweep's own lines came from a run: the last run named before it.
said=$(awk '/^run / { run = $2 " " $3; next } /^(FAIL: |\(further)/ || / runs over .* damaged$/ { next }
  { print run ": " $0 }' "$work/log" | head -n 40)
[ -z "$said" ] || fail "norvane-flv said:
$said"
if [ "$status" -ne 0 ]; then
  fail "the sweep ended with status $status:
$(grep -v '^run ' "$work/log" | head -n 120)
(the last run: $(grep '^run ' "$work/log" | tail -n 1))"
fi
grep ' runs over ' "$work/log" || true
finish
