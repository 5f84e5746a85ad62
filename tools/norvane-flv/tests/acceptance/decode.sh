#!/usr/bin/env bash
# SPDX-License-Identifier: LGPL-2.1-or-later
# `norvane-flv decode`: the VP6 video of our own FLV files, back through the
# library's decoder, is FFmpeg's decoding of the same files sample for sample,
# in 4:2:0 Y4M (4:2:2 when asked) and PNG, and a damaged file gives at least
# the pictures ffmpeg gets from it.
# Usage: decode.sh vp6|vp6a
source "$(dirname "$0")/common.sh"

video=$1
require_encoder video "$video"
if ! "$NORVANE_FLV" --encoders | grep -Eq '^decoder +vp6 +.* yes$'; then
  echo "FAIL: this Norvane library has no VP6 decoder (FlvDecoder_Create gives no object for it)" >&2
  exit 1
fi

"$NORVANE_FLV" -q --video "$video" --audio none --test-source=1 -s 160x120 "$work/in.flv"
"$NORVANE_FLV" decode "$work/in.flv" "$work/ours.y4m" 2> "$work/stderr" || fail "decode to Y4M: $(cat "$work/stderr")"
expect_eq "decode's stderr" "" "$(cat "$work/stderr")"
# 4:2:0 as the decoder gives it, chroma between the rows as FFmpeg writes a VP6 decoding.
expect_eq "Y4M header" "YUV4MPEG2 W160 H120 F25:1 Ip A1:1 C420jpeg" "$(head -n 1 "$work/ours.y4m")"
frames() { ffprobe -v error -count_frames -show_entries stream=nb_read_frames,width,height,pix_fmt -of csv=p=0 "$1"; }
ffmpeg -nostdin -v error -i "$work/in.flv" -pix_fmt yuv420p "$work/ffmpeg.y4m"
expect_eq "frames, size and sampling of the Y4M" "$(frames "$work/ffmpeg.y4m")" "$(frames "$work/ours.y4m")"
# The same bitstream through the same decoder, sample for sample.
raw() { ffmpeg -nostdin -v error -i "$1" -f rawvideo -pix_fmt yuv420p - | md5sum; }
expect_eq "pictures against FFmpeg's decoding" "$(raw "$work/ffmpeg.y4m")" "$(raw "$work/ours.y4m")"
"$NORVANE_FLV" decode -q -pix_fmt yuv422p "$work/in.flv" "$work/ours422.y4m" || fail "decode to 4:2:2 Y4M"
expect_eq "4:2:2 Y4M header" "YUV4MPEG2 W160 H120 F25:1 Ip A1:1 C422" "$(head -n 1 "$work/ours422.y4m")"
lumas() { ffmpeg -nostdin -v error -i "$1" -vf extractplanes=y -f rawvideo - | md5sum; }
expect_eq "4:2:2 luma against FFmpeg's decoding" "$(lumas "$work/ffmpeg.y4m")" "$(lumas "$work/ours422.y4m")"

"$NORVANE_FLV" decode -q "$work/in.flv" "$work/frame-%04d.png" || fail "decode to PNG"
expect_eq "PNG pictures" 25 "$(ls "$work" | grep -c '^frame-[0-9]*\.png$')"
expect_eq "size of a PNG" "160,120" "$(ffprobe -v error -show_entries stream=width,height -of csv=p=0 "$work/frame-0001.png")"

# Damage decodes as ffmpeg decodes it, at least: a tag that is not whole is stepped
# over, a file cut short gives what it holds, a frame the decoder gives up on
# shows the last good picture until a key frame. 75 frames, the sound between them.
"$NORVANE_FLV" -y -q --video "$video" --audio mp3 --test-source=3 -s 160x120 "$work/whole.flv"
# damage HOW IN OUT: the same damage every run.
damage() {
  perl -e '
    use strict; my ($how, $in, $out, $head) = @ARGV;
    open my $f, "<:raw", $in or die; local $/; my $b = <$f>;
    my @video;  # [offset, size, time] of each video tag
    for (my $p = 13; $p + 11 <= length $b;) {
      my ($type, $size, $time) = (ord substr($b, $p, 1), unpack("N", "\0" . substr($b, $p + 1, 3)),
                                  unpack("N", "\0" . substr($b, $p + 4, 3)));
      push @video, [$p, $size, $time] if $type == 9;
      $p += 11 + $size + 4;
    }
    my ($at) = grep { $_->[2] >= 1600 } @video;
    srand 9;
    if ($how eq "cut in half") { $b = substr($b, 0, length($b) / 2) }
    elsif ($how eq "200 bits flipped") { vec($b, (13 + int rand(length($b) - 13)) * 8 + int rand 8, 1) ^= 1 for 1 .. 200 }
    elsif ($how eq "a tag size of 0") { my ($t) = grep { $_->[2] >= 1000 } @video; substr($b, $t->[0] + 1, 3) = "\0\0\0" }
    # Past the payload header (the tag byte, the size adjustment, with alpha the colour
    # frame size) and the frame header byte, which says inter frame.
    elsif ($how eq "a garbage inter frame") {
      my $from = $at->[0] + 11 + $head + 1;
      substr($b, $from, $at->[0] + 11 + $at->[1] - $from) = join "", map { chr int rand 256 } $from + 1 .. $at->[0] + 11 + $at->[1];
    }
    # An inter frame whose header says key frame: the decoder gives up on it.
    elsif ($how eq "an inter frame as a key frame") { vec($b, ($at->[0] + 11 + $head) * 8 + 7, 1) = 0 }
    open my $o, ">:raw", $out or die; print $o $b;' "$@" "$([ "$video" = vp6a ] && echo 5 || echo 2)"
}
ffmpeg_frames() { ffmpeg -nostdin -v quiet -i "$1" -map 0:v -fps_mode passthrough -f framemd5 - | grep -c '^0,'; }
# HOW | what decode says | frames that repeat the last good one
cases=(
  "cut in half|ends inside the tag at byte|0"
  "200 bits flipped||0"
  "a tag size of 0|skipped 1 damaged part of the file|0"
  "a garbage inter frame||0"
  "an inter frame as a key frame|35 of 75 frames could not be decoded and repeat the last good picture until a key frame|35"
)
for c in "${cases[@]}"; do
  IFS='|' read -r how says repeated <<< "$c"
  damage "$how" "$work/whole.flv" "$work/damaged.flv"
  if ! "$NORVANE_FLV" decode -y "$work/damaged.flv" "$work/damaged.y4m" 2> "$work/stderr"; then
    fail "$how: $(cat "$work/stderr")"
    continue
  fi
  [ -z "$says" ] || grep -qF "$says" "$work/stderr" || fail "$how: expected '$says', got: $(cat "$work/stderr")"
  ours=$(ffprobe -v error -count_frames -show_entries stream=nb_read_frames -of csv=p=0 "$work/damaged.y4m")
  theirs=$(ffmpeg_frames "$work/damaged.flv")
  echo "$how: $ours frames, ffmpeg $theirs"
  [ "${ours:-0}" -ge "$theirs" ] || fail "$how: $ours frames, fewer than ffmpeg's $theirs"
  # The repeated pictures are the one before them, all alike.
  same=$(ffmpeg -nostdin -v quiet -i "$work/damaged.y4m" -f framemd5 - | awk -F, '/^0,/ { print $NF }' | uniq -c |
    awk '{ if ($1 > 1) n += $1 - 1 } END { print n + 0 }')
  [ "$same" -ge "$repeated" ] || fail "$how: $same pictures repeat the one before, not $repeated"
done
damage "an inter frame as a key frame" "$work/whole.flv" "$work/damaged.flv"
"$NORVANE_FLV" decode -q -y "$work/damaged.flv" "$work/damaged-%02d.png" 2> /dev/null || fail "damage to PNG"
expect_eq "damage to PNG: pictures" 75 "$(ls "$work" | grep -c '^damaged-[0-9]*\.png$')"
cmp -s "$work/damaged-41.png" "$work/damaged-75.png" || fail "damage to PNG: the repeated pictures differ"
# Nothing that decodes: a failure, and no output.
head -c 40 "$work/whole.flv" > "$work/nothing.flv"
if "$NORVANE_FLV" decode -y "$work/nothing.flv" "$work/nothing.y4m" 2> "$work/stderr"; then fail "a file with no picture succeeded"; fi
grep -qF "has no VP6 video that decodes" "$work/stderr" || fail "no picture: $(cat "$work/stderr")"
[ ! -e "$work/nothing.y4m" ] || fail "no picture: an output was made"
finish
