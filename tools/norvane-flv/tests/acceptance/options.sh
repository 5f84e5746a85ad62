#!/usr/bin/env bash
# SPDX-License-Identifier: LGPL-2.1-or-later
# ffmpeg's options as people type them: trimming (-ss, -t, -to), dropping a stream
# (-an, -vn), codecs by ffmpeg's names (-c:v, -c:a) and the bridge's parameters
# (-preset, -threads, -bufsize), each checked on what comes out.
source "$(dirname "$0")/common.sh"

encoders=$("$NORVANE_FLV" --encoders)
has() { grep -Eq "^$1 +$2 +.* yes\$" <<< "$encoders"; }
ffmpeg -nostdin -v error -f lavfi -i testsrc2=size=128x96:rate=25:duration=3 \
  -f lavfi -i sine=frequency=440:sample_rate=48000:duration=3 -c:v libx264 -pix_fmt yuv420p -c:a aac "$work/in.mp4"
cd "$work"

# The first picture's PSNR against the source's picture at a time.
first_picture_psnr() {
  ffmpeg -nostdin -i "$1" -ss "$2" -i in.mp4 \
    -lavfi "[0:v]trim=end_frame=1,format=yuv420p[a];[1:v]trim=end_frame=1,format=yuv420p[b];[a][b]psnr" -f null - 2>&1 |
    sed -n 's/.*average:\([0-9.inf]*\).*/\1/p'
}
x264_says() {
  LC_ALL=C grep -aq "x264 - core.* $1 " out.flv || fail "$what: x264's options do not say $1"
}

# WHAT | arguments | our video/audio codecs (- none) | FFmpeg's codec names | seconds | frames | a check after
# (-ss 0.5 starts inside a picture: the 20 ms left of it come first, then the 50 that start later.)
bridge="-preset ultrafast -threads 2 -bufsize 1M"
cases=(
  "-ss, -t|-ss 1 -t 1 -b:v 2M in.mp4|h264 aac|h264 aac|1|25|psnr=\$(first_picture_psnr out.flv 1); awk -v p=\$psnr 'BEGIN { exit !(p == \"inf\" || p >= 30) }' || fail \"\$what: the first picture is not the source's at 1 s (\$psnr dB)\""
  "-to|-to 2 in.mp4|h264 aac|h264 aac|2|50|"
  "-ss, -to|-ss 0.5 -to 2.5 in.mp4|h264 aac|h264 aac|2|51|"
  "-t on the test source|-t 0.4 --test-source=2 -s 64x48|h264 aac|h264 aac|0.4|10|"
  "-an|-an in.mp4|h264 -|h264 -|3|75|"
  "-vn|-vn in.mp4|- aac|- aac|3|0|"
  "-c:v flv -c:a libmp3lame|-c:v flv -c:a libmp3lame in.mp4|h263 mp3|flv1 mp3|3|75|"
  "-c:v h263 -c:a mp3|-c:v h263 -c:a mp3 -t 1 in.mp4|h263 mp3|flv1 mp3|1|25|"
  "-c:v vp6 -c:a aac|-c:v vp6 -c:a aac -t 1 in.mp4|vp6 aac|vp6f aac|1|25|"
  "-c:v vp6a|-c:v vp6a -an -t 1 in.mp4|vp6a -|vp6a -|1|25|"
  "-c:v libx264 and the bridge's parameters|-c:v libx264 $bridge -an --test-source=0.4 -s 320x240|h264 -|h264 -|0.4|10|x264_says subme=0; x264_says threads=2; x264_says vbv_bufsize=1000"
  "-c:v h264 -preset veryslow|-c:v h264 -preset veryslow -an --test-source=0.2 -s 64x48|h264 -|h264 -|0.2|5|x264_says subme=10"
  "-preset on VP6|-c:v vp6 -preset slow -an --test-source=0.4 -s 64x48|vp6 -|vp6f -|0.4|10|grep -qx 'norvane-flv: warning: VP6 takes no -preset; ignored' stderr || fail \"\$what: \$(cat stderr)\""
)
for c in "${cases[@]}"; do
  IFS='|' read -r what args ours names seconds frames check <<< "$c"
  read -r video audio <<< "$ours"
  read -r vname aname <<< "$names"
  if { [ "$video" != - ] && ! has video "$video"; } || { [ "$audio" != - ] && ! has audio "$audio"; }; then
    fail "$what: this Norvane library lacks $ours"
    continue
  fi
  # shellcheck disable=SC2086  # the arguments are words on purpose
  if ! "$NORVANE_FLV" -y $args out.flv > /dev/null 2> stderr; then fail "$what: $(cat stderr)"; continue; fi
  [ "$vname" = - ] && vname=
  [ "$aname" = - ] && aname=
  expect_eq "$what: video codec" "$vname" "$(probe out.flv v stream=codec_name)"
  expect_eq "$what: audio codec" "$aname" "$(probe out.flv a stream=codec_name)"
  if [ -n "$vname" ]; then
    expect_eq "$what: video frames" "$frames" \
      "$(ffprobe -v error -count_frames -select_streams v:0 -show_entries stream=nb_read_frames -of csv=p=0 out.flv)"
  fi
  # The end of the last packet: one AAC or MP3 frame of padding at most.
  expect_near "$what: length" "$seconds" "$(last_packet_end out.flv)" 0.05
  expect_eq "$what: ffmpeg decoding" "" "$(ffmpeg -nostdin -v error -i out.flv -f null - 2>&1)"
  eval "$check"
done

# Options ffmpeg has and norvane-flv does not: refused, by name.
for args in "-crf 23" "-c:v theora" "-c:a copy" "-vf scale=64:48"; do
  # shellcheck disable=SC2086
  if "$NORVANE_FLV" -y $args in.mp4 out.flv 2> stderr; then fail "'$args' was taken"; fi
  grep -qF -- "${args%% *}" stderr || fail "'$args': the message does not name it: $(cat stderr)"
done
finish
