# SPDX-License-Identifier: LGPL-2.1-or-later
# Shared by the acceptance tests: the program under test, a scratch folder that
# goes away with the test, and checks that say what was wrong.
# NORVANE_FLV names the program; the tests run it as a user would.
set -euo pipefail

: "${NORVANE_FLV:?NORVANE_FLV must name the norvane-flv program}"
failures=0

work=$(mktemp -d "${TMPDIR:-/tmp}/norvane-flv-acceptance-XXXXXX")
trap 'rm -rf "$work"' EXIT

fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

# expect_eq WHAT EXPECTED ACTUAL
expect_eq() {
  if [ "$2" != "$3" ]; then fail "$1: expected '$2', got '$3'"; fi
}

# expect_near WHAT EXPECTED ACTUAL TOLERANCE
expect_near() {
  if ! awk -v e="$2" -v a="$3" -v t="$4" 'BEGIN { d = a - e; if (d < 0) d = -d; exit !(a != "" && d <= t + 1e-9) }'; then
    fail "$1: expected $2 within $4, got '$3'"
  fi
}

# Fails the test at once when the library's factory gives no object for a codec.
require_encoder() {
  local kind=$1 name=$2 list
  list=$("$NORVANE_FLV" --encoders) || { echo "FAIL: norvane-flv --encoders failed" >&2; exit 1; }
  if ! grep -Eq "^$kind +$name +.* yes\$" <<< "$list"; then
    echo "FAIL: this Norvane library has no $name $kind encoder (FlvEncoder_Create gives no object for it)" >&2
    exit 1
  fi
}

# The FFmpeg codec name of each of our codecs.
ffmpeg_codec() {
  case $1 in
    h263) echo flv1 ;; vp6) echo vp6f ;; vp6a) echo vp6a ;; h264) echo h264 ;;
    mp3) echo mp3 ;; aac) echo aac ;;
  esac
}

flv_codec_id() {
  case $1 in
    h263) echo 2 ;; vp6) echo 4 ;; vp6a) echo 5 ;; h264) echo 7 ;;
    mp3) echo 2 ;; aac) echo 10 ;;
  esac
}

# probe FILE SELECT ENTRY: one value from ffprobe.
probe() {
  ffprobe -v error -select_streams "$2" -show_entries "$3" -of default=noprint_wrappers=1:nokey=1 "$1" | head -n 1
}

# A short H.264 + AAC MP4 as FFmpeg writes it, the kind of file users bring.
make_mp4() {
  ffmpeg -nostdin -v error -y -f lavfi -i "testsrc2=size=$2:rate=$3:duration=$4" \
    -f lavfi -i "sine=frequency=440:sample_rate=48000:duration=$4" \
    -c:v libx264 -pix_fmt yuv420p -c:a aac -b:a 96k -shortest "$1"
}

# meta_number FILE NAME: a number of the file's onMetaData, as written (AMF0's big-endian double).
meta_number() {
  perl -0777 -ne 'BEGIN { $n = shift } my $k = pack("n", length $n) . $n . "\x00"; my $i = index($_, $k);
    print unpack("d>", substr($_, $i + length $k, 8)) if $i >= 0' "$2" "$1"
}

# The end of the last packet of any stream, in seconds.
last_packet_end() {
  ffprobe -v error -show_entries packet=pts_time,duration_time -of csv=p=0 "$1" |
    awk -F, '{ e = $1 + $2; if (e > m) m = e } END { print m }'
}

# Colour bars, 48x48 each, as RGB: 75 % white, yellow, cyan, green, magenta, red,
# blue, and a skin tone.
bars_colours=(191,191,191 191,191,0 0,191,191 0,191,0 191,0,191 191,0,0 0,0,191 200,140,110)
bars_size=384x48
# bars_graph SECONDS: a lavfi graph of the bars in rgb24 at 25 frames a second.
bars_graph() {
  local graph="" inputs="" i=0 c
  for c in "${bars_colours[@]}"; do
    IFS=, read -r r g b <<< "$c"
    graph+=$(printf 'color=c=0x%02x%02x%02x:s=48x48:r=25:d=%s[c%d];' "$r" "$g" "$b" "$1" "$i")
    inputs+="[c$i]"
    i=$((i + 1))
  done
  echo "${graph}${inputs}hstack=inputs=$i,format=rgb24"
}
# bars_seen FILE.rgb: the mean colour of the middle 16x16 of each bar of one rgb24
# picture of the bars' size, "r,g,b" each, space-separated.
bars_seen() {
  perl -e 'local $/; open my $f, "<:raw", $ARGV[0] or die; my $d = <$f>;
    for my $p (0 .. 7) { my @s = (0, 0, 0);
      for my $y (16 .. 31) { for my $x ($p * 48 + 16 .. $p * 48 + 31) {
        $s[$_] += ord(substr($d, ($y * 384 + $x) * 3 + $_, 1)) for 0 .. 2 } }
      print join(",", map { int($_ / 256 + 0.5) } @s), $p < 7 ? " " : "\n" }' "$1"
}
# expect_bars WHAT "r,g,b ..." TOLERANCE: each bar within TOLERANCE of its colour on every channel.
expect_bars() {
  local seen=($2) i want got c
  for i in "${!bars_colours[@]}"; do
    IFS=, read -r -a want <<< "${bars_colours[$i]}"
    IFS=, read -r -a got <<< "${seen[$i]:-}"
    for c in 0 1 2; do
      if ! awk -v w="${want[$c]}" -v g="${got[$c]:-}" -v t="$3" 'BEGIN { d = g - w; exit !(g != "" && d <= t && -d <= t) }'; then
        fail "$1: the bars are $2, not ${bars_colours[*]} (within $3)"
        return
      fi
    done
  done
}

finish() {
  if [ "$failures" -ne 0 ]; then
    echo "$failures check(s) failed" >&2
    exit 1
  fi
  echo "all checks passed"
}
