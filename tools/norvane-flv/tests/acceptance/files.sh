#!/usr/bin/env bash
# SPDX-License-Identifier: LGPL-2.1-or-later
# Files as ffmpeg treats them: an existing OUTPUT only with -y (or a yes on a
# terminal), never the input itself; a symbolic link is written through, a FIFO
# or a device is written to and stays what it was; nothing is left beside OUTPUT.
source "$(dirname "$0")/common.sh"

video=$("$NORVANE_FLV" --encoders | awk '$1 == "video" && $NF == "yes" { print $2; exit }')
[ -n "$video" ] || { echo "FAIL: this Norvane library has no video encoder" >&2; exit 1; }
make_mp4 "$work/input.mp4" 64x48 25 1
cp "$work/input.mp4" "$work/input.copy"
mkdir "$work/d"
cd "$work/d"
encode() { "$NORVANE_FLV" --video "$video" --audio none -g 5 "$@" < /dev/null > /dev/null 2> ../stderr; }
is_flv() { [ "$(head -c 3 "$1" 2> /dev/null)" = FLV ]; }
said() { grep -qF -- "$1" ../stderr || fail "$2: expected '$1', got: $(cat ../stderr)"; }

# WHAT | set-up (run in the folder) | arguments | exit status | message | check after (a command)
cases=(
  "exists, no -y|echo old > out.flv|--test-source=1 out.flv|1|'out.flv' already exists; -y overwrites it|[ \"\$(cat out.flv)\" = old ]"
  "exists, -n|echo old > out.flv|-n --test-source=1 out.flv|1|not overwriting|[ \"\$(cat out.flv)\" = old ]"
  "exists, -y keeps the mode|echo old > out.flv; chmod 640 out.flv|-y --test-source=1 out.flv|0||is_flv out.flv && [ \"\$(stat -c %a out.flv)\" = 640 ]"
  "exists, -y keeps the owner where it may|echo old > out.flv; if [ \"\$(id -u)\" = 0 ]; then chown 4321:4321 out.flv; fi; owner=\$(stat -c %u:%g out.flv)|-y --test-source=1 out.flv|0||is_flv out.flv && [ \"\$(stat -c %u:%g out.flv)\" = \"\$owner\" ]"
  "-y and -n|:|-y -n --test-source=1 out.flv|2|-y and -n together|[ ! -e out.flv ]"
  "the input itself, -y|:|-y ../input.mp4 ../input.mp4|1|is the input|cmp -s ../input.mp4 ../input.copy"
  "the input by another path|:|-y ../input.mp4 ../d/../input.mp4|1|is the input|cmp -s ../input.mp4 ../input.copy"
  "the input through a hard link|ln ../input.mp4 hard.mp4|-y ../input.mp4 hard.mp4|1|is the input|cmp -s ../input.mp4 ../input.copy"
  "the input through a symbolic link|ln -s ../input.mp4 link.flv|-y ../input.mp4 link.flv|1|is the input|cmp -s ../input.mp4 ../input.copy && [ -L link.flv ]"
  "a link to a file|echo old > target.flv; ln -s target.flv link.flv|-y --test-source=1 link.flv|0||[ -L link.flv ] && is_flv target.flv"
  "a link to no file yet|ln -s target.flv link.flv|--test-source=1 link.flv|0||[ -L link.flv ] && is_flv target.flv"
  "a link to a link to a file|echo old > target.flv; ln -s target.flv l1; ln -s l1 link.flv|-y --test-source=1 link.flv|0||[ -L link.flv ] && [ -L l1 ] && is_flv target.flv"
  "a link to /dev/null|ln -s /dev/null null.flv|--test-source=1 null.flv|0||[ -L null.flv ] && [ -c /dev/null ]"
  "a link to /dev/full|ln -s /dev/full full.flv|--test-source=1 full.flv|1|cannot write to 'full.flv': No space left on device|[ -L full.flv ] && [ -c /dev/full ]"
  "a FIFO|mkfifo fifo.flv; timeout 20 cat fifo.flv > got.flv &|--test-source=1 fifo.flv|0||wait; [ -p fifo.flv ] && is_flv got.flv"
  "a folder|mkdir out.flv|-y --test-source=1 out.flv|1|it is a folder|[ -d out.flv ]"
  "/dev/fd/3 to a pipe|exec 3> >(cat > got.flv)|--test-source=1 /dev/fd/3|0||exec 3>&-; wait \$!; is_flv got.flv"
)
for c in "${cases[@]}"; do
  IFS='|' read -r what setup args status words check <<< "$c"
  rm -rf -- * ; eval "$setup"
  got=0
  # shellcheck disable=SC2086  # the arguments are words on purpose
  encode -s 64x48 $args || got=$?
  expect_eq "$what: exit status" "$status" "$got"
  if [ -n "$words" ]; then said "$words" "$what"; elif [ "$got" != 0 ]; then fail "$what: $(cat ../stderr)"; fi
  eval "$check" || fail "$what: the check after the run ($check)"
  expect_eq "$what: scratch files left" "" "$(ls -A | { grep -F .tmp || true; })"
done
rm -rf -- *

# /dev/stdout is standard output, whatever the shell opened for it: a pipe, or a
# file that already exists and must not be replaced under the shell.
"$NORVANE_FLV" --video "$video" --audio none --test-source=1 -s 64x48 /dev/stdout 2> ../stderr < /dev/null | cat > got.flv ||
  fail "/dev/stdout to a pipe: $(cat ../stderr)"
is_flv got.flv || fail "/dev/stdout to a pipe: no FLV came out"
"$NORVANE_FLV" --video "$video" --audio none --test-source=1 -s 64x48 /dev/stdout 2> ../stderr < /dev/null > got.flv ||
  fail "/dev/stdout to a file: $(cat ../stderr)"
is_flv got.flv || fail "/dev/stdout to a file: no FLV came out"
expect_eq "/dev/stdout: ffmpeg decoding" "" "$(ffmpeg -nostdin -v error -i got.flv -f null - 2>&1)"
rm -f got.flv

# A question on a terminal, as ffmpeg asks it.
for answer in y n; do
  echo old > out.flv
  printf '%s\n' "$answer" | script -qec "$NORVANE_FLV --video $video --audio none --test-source=1 -s 64x48 out.flv" \
    ../terminal.log > /dev/null || true
  grep -qF "File 'out.flv' already exists. Overwrite? [y/N]" ../terminal.log || fail "no question: $(cat ../terminal.log)"
  if [ "$answer" = y ]; then is_flv out.flv || fail "answered y: not replaced"
  else expect_eq "answered n" old "$(cat out.flv)"; fi
done
rm -f out.flv

# decode: the same rules; its scratch file has a name of its own, so a link planted
# at the old fixed name leads nowhere.
if "$NORVANE_FLV" --encoders | grep -Eq '^video +vp6 +.* yes$' &&
   "$NORVANE_FLV" --encoders | grep -Eq '^decoder +vp6 +.* yes$'; then
  "$NORVANE_FLV" -q --video vp6 --audio none --test-source=0.2 -s 64x48 in.flv
  echo victim > ../victim
  ln -s ../victim out.y4m.tmp
  "$NORVANE_FLV" decode in.flv out.y4m < /dev/null 2> ../stderr || fail "decode: $(cat ../stderr)"
  expect_eq "decode: the file a planted link leads to" victim "$(head -c 9 ../victim | tr -cd "[:print:]")"
  expect_eq "decode: its output" "YUV4MPEG2" "$(head -c 9 out.y4m)"
  got=0; "$NORVANE_FLV" decode in.flv out.y4m < /dev/null 2> ../stderr || got=$?
  expect_eq "decode onto an existing file: status" 1 "$got"; said "-y overwrites it" "decode onto an existing file"
  "$NORVANE_FLV" decode -y in.flv out.y4m 2> ../stderr || fail "decode -y: $(cat ../stderr)"
  got=0; "$NORVANE_FLV" decode -y in.flv frame-%02d.png 2> ../stderr || got=$?
  expect_eq "decode -y to PNG" 0 "$got"
  echo old > frame-01.png
  got=0; "$NORVANE_FLV" decode -n in.flv frame-%02d.png 2> ../stderr || got=$?
  expect_eq "decode -n onto an existing PNG: status" 1 "$got"
  expect_eq "decode -n onto an existing PNG" old "$(cat frame-01.png)"
  ln -f in.flv same.y4m
  got=0; "$NORVANE_FLV" decode -y in.flv same.y4m 2> ../stderr || got=$?
  expect_eq "decode into its input: status" 1 "$got"; said "is the input" "decode into its input"
  expect_eq "files beside decode's outputs" "frame-01.png frame-02.png frame-03.png frame-04.png frame-05.png in.flv out.y4m out.y4m.tmp same.y4m" "$(ls -A | tr '\n' ' ' | sed 's/ $//')"
else
  fail "decode: this Norvane library has no VP6 encoder or decoder"
fi
finish
