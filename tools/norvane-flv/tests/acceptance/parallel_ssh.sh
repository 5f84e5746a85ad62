#!/usr/bin/env bash
# SPDX-License-Identifier: LGPL-2.1-or-later
# The README's recipe across machines, as it stands there: the program installed
# in ~/.local here and copied into ~/.local of two other machines (sshd on
# loopback ports, each with a home of its own), then one GNU parallel run over
# the three that converts names with spaces, quotes and other letters and brings
# every output back; a bad input among good ones fails the run, and the check for
# outputs that did not come back finds its missing output.
source "$(dirname "$0")/common.sh"
source "$(dirname "$0")/ssh_machines.sh"
: "${NORVANE_BUILD_DIR:?NORVANE_BUILD_DIR must name the build tree to install}"
command -v parallel > /dev/null || { fail "GNU parallel is not installed"; finish; }

start_ssh_machine render1
start_ssh_machine render2
# This machine's own home, so that its ~/.local is the test's too.
export HOME=$work/here
mkdir -p "$HOME"
cd "$work"

cmake --install "$NORVANE_BUILD_DIR" --prefix ~/.local > install.log &&
  cmake --install "$NORVANE_BUILD_DIR" --prefix out/norvane > install.log ||
  { fail "cmake --install failed: $(cat install.log)"; finish; }
for host in render1 render2; do
  rsync -a -e "$ssh" out/norvane/ "$host":.local/ || fail "the tree is not copied to $host"
done

names=("one" "two words" "it's" 'say "hi"' 'café ünïcode' '$HOME and `x`')
mkdir videos
for name in "${names[@]}"; do
  ffmpeg -nostdin -v error -f lavfi -i testsrc2=size=64x48:rate=25:duration=1 -f lavfi -i sine=duration=1 \
    -c:v ffv1 -c:a pcm_s16le "videos/$name.nut"
done
# As the README has it, with the test's ssh, a job log and quick codecs.
recipe() {
  RSYNC_OLD_ARGS=1 parallel --will-cite --ssh "$ssh" --joblog "$work/jobs" \
    -S 2/render1,2/render2,: --trc {.}.flv '~/.local/bin/norvane-flv' -q --video h263 --audio mp3 {} {.}.flv \
    ::: videos/*.nut
}
if ! recipe 2> "$work/stderr"; then
  fail "parallel failed: $(cat "$work/stderr")"
fi
[ ! -s "$work/stderr" ] || fail "parallel said: $(cat "$work/stderr")"
for name in "${names[@]}"; do
  expect_eq "$name.flv: streams" "flv1 mp3 " \
    "$(ffprobe -v error -show_entries stream=codec_name -of csv=p=0 "videos/$name.flv" 2>&1 | tr '\n' ' ')"
done
expect_eq "hosts that converted" ": render1 render2 " "$(awk -F'\t' 'NR > 1 { print $2 }' "$work/jobs" | sort -u | tr '\n' ' ')"
for host in render1 render2; do
  expect_eq "files left on $host" "" "$(cd "$work/$host" && find . -type f -not -path './.local/*')"
done
expect_eq "outputs missing" 0 "$(parallel --will-cite '[ -s {.}.flv ]' ::: videos/*.nut > /dev/null 2>&1; echo $?)"

# One bad input: its conversion fails and so does the run, the others come back.
rm videos/*.flv
printf 'not a media file\n' > videos/bad.nut
status=0
recipe 2> "$work/stderr" || status=$?
expect_eq "parallel's status with one bad input" 1 "$status"
grep -q "cannot open input 'videos/bad.nut'" "$work/stderr" || fail "no message about bad.nut: $(cat "$work/stderr")"
expect_eq "outputs back" "${#names[@]}" "$(find videos -name '*.flv' | wc -l)"
expect_eq "outputs missing" 1 "$(parallel --will-cite '[ -s {.}.flv ]' ::: videos/*.nut > /dev/null 2>&1; echo $?)"

stop_ssh_machines
left=$(pgrep -af -- "$work/") || true
expect_eq "processes left" "" "$left"
finish
