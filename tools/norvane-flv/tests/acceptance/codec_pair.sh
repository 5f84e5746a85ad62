#!/usr/bin/env bash
# SPDX-License-Identifier: LGPL-2.1-or-later
# One video codec with one audio codec, from the test source or from an MP4 that
# FFmpeg writes: ffprobe sees the right codecs, size, rate and duration, FFmpeg
# decodes every frame without a word, and yamdi reads the file without complaint.
# Usage: codec_pair.sh testsrc|mp4|mp4scaled VIDEO|none AUDIO|none
source "$(dirname "$0")/common.sh"

source_kind=$1 video=$2 audio=$3
[ "$video" = none ] || require_encoder video "$video"
[ "$audio" = none ] || require_encoder audio "$audio"

seconds=2 fps=25
out="$work/$video-$audio.flv"
case $source_kind in
  testsrc)
    width=160 height=120 channels=2
    args=(--test-source=$seconds --size ${width}x$height -r $fps -g $fps) ;;
  mp4)
    width=176 height=144 channels=1
    make_mp4 "$work/input.mp4" ${width}x$height $fps $seconds
    args=(-g $fps "$work/input.mp4") ;;
  mp4scaled)
    width=128 height=96 channels=1
    make_mp4 "$work/input.mp4" 176x144 $fps $seconds
    args=(-g $fps --size ${width}x$height "$work/input.mp4") ;;
  *) echo "unknown source '$source_kind'" >&2; exit 2 ;;
esac

# Not a terminal: a successful run says nothing at all.
if ! "$NORVANE_FLV" --video "$video" --audio "$audio" "${args[@]}" "$out" > "$work/stdout" 2> "$work/stderr"; then
  cat "$work/stderr" >&2
  fail "norvane-flv failed"
  finish
fi
expect_eq "norvane-flv's stderr" "" "$(cat "$work/stderr")"
expect_eq "norvane-flv's stdout" "" "$(cat "$work/stdout")"
expect_eq "files left beside the output" "$(basename "$out")" "$(ls "$work" | grep -v -e '^input.mp4$' -e '^std')"

one_frame=$(awk -v f=$fps 'BEGIN { print 1 / f }')
# FFmpeg takes the duration from onMetaData; it may exceed the input by the
# last audio frame's padding, never by a whole video frame.
expect_near "duration (onMetaData)" "$seconds" \
  "$(ffprobe -v error -show_entries format=duration -of default=nw=1:nk=1 "$out")" "$one_frame"
flags=0
[ "$audio" = none ] || flags=$((flags + 4))
[ "$video" = none ] || flags=$((flags + 1))
expect_eq "FLV header flags" "$flags" "$(od -An -tu1 -j4 -N1 "$out" | tr -d ' ')"
if [ "$video" = none ]; then
  expect_eq "video stream" "" "$(probe "$out" v stream=codec_name)"
else
  expect_eq "video codec" "$(ffmpeg_codec "$video")" "$(probe "$out" v:0 stream=codec_name)"
  expect_eq "width" "$width" "$(probe "$out" v:0 stream=width)"
  expect_eq "height" "$height" "$(probe "$out" v:0 stream=height)"
  expect_eq "frame rate" "$fps/1" "$(probe "$out" v:0 stream=r_frame_rate)"
  # H.264's players follow the stream's word on colour: it says what the library makes.
  if [ "$video" = h264 ]; then
    expect_eq "colour range, matrix, transfer and primaries" "tv,smpte170m,smpte170m,smpte170m" \
      "$(ffprobe -v error -select_streams v:0 -show_entries stream=color_range,color_space,color_transfer,color_primaries \
        -of csv=p=0 "$out")"
  fi
  expect_eq "video frames" "$((seconds * fps))" \
    "$(ffprobe -v error -count_frames -select_streams v:0 -show_entries stream=nb_read_frames -of default=nw=1:nk=1 "$out")"
  # A key frame every second: the tags' frame types say so, and the frames are key frames.
  keys() { ffprobe -v error -select_streams v:0 -show_entries "$1" -of compact=p=0 "$out" | grep -E "$2" |
    sed 's/.*pts=\([0-9]*\).*/\1/' | tr '\n' ' '; }
  expect_eq "key-frame tags (ms)" "0 1000 " "$(keys packet=pts,flags 'flags=K')"
  expect_eq "decoded key frames (ms)" "0 1000 " "$(keys frame=pts,key_frame 'key_frame=1')"
fi
if [ "$audio" = none ]; then
  expect_eq "audio stream" "" "$(probe "$out" a stream=codec_name)"
else
  expect_eq "audio codec" "$(ffmpeg_codec "$audio")" "$(probe "$out" a:0 stream=codec_name)"
  # The highest rate each codec offers, and the source's channels.
  expect_eq "sample rate" "$([ "$audio" = mp3 ] && echo 44100 || echo 32000)" "$(probe "$out" a:0 stream=sample_rate)"
  expect_eq "channels" "$channels" "$(probe "$out" a:0 stream=channels)"
  last_audio=$(ffprobe -v error -select_streams a:0 -show_entries packet=pts_time,duration_time -of csv=p=0 "$out" |
    awk -F, 'END { print $1 + $2 }')
  expect_near "end of the audio" "$seconds" "$last_audio" "$one_frame"
fi

decoded=$(ffmpeg -nostdin -v error -i "$out" -f null - 2>&1)
expect_eq "ffmpeg -v error -i FILE -f null -" "" "$decoded"
# With a key frame every second the index has two entries, which FFmpeg takes
# for seeking (it warns about an index it refuses).
expect_eq "ffprobe's warnings" "" "$(ffprobe -v warning "$out" 2>&1)"
expect_eq "ffmpeg -ss 1.5 (a seek)" "" "$(ffmpeg -nostdin -v error -ss 1.5 -i "$out" -f null - 2>&1)"

# yamdi parses every tag and reads the picture size from the video frames themselves.
if yamdi_says=$(yamdi -i "$out" -o "$work/yamdi.flv" -x "$work/yamdi.xml" 2>&1); then
  expect_eq "yamdi's output" "" "$yamdi_says"
  xml() { sed -n "s:.*<$1>\(.*\)</$1>.*:\1:p" "$work/yamdi.xml" | head -n 1; }
  expect_eq "yamdi: hasVideo" "$([ "$video" = none ] && echo false || echo true)" "$(xml hasVideo)"
  expect_eq "yamdi: hasAudio" "$([ "$audio" = none ] && echo false || echo true)" "$(xml hasAudio)"
  [ "$video" = none ] || expect_eq "yamdi: videocodecid" "$(flv_codec_id "$video")" "$(xml videocodecid)"
  [ "$audio" = none ] || expect_eq "yamdi: audiocodecid" "$(flv_codec_id "$audio")" "$(xml audiocodecid)"
  if [ "$audio" != none ]; then
    # yamdi takes these from the audio tags' first byte; AAC tags always claim 44 kHz stereo.
    stereo=true
    [ "$audio" = mp3 ] && [ "$channels" = 1 ] && stereo=false
    expect_eq "yamdi: audiosamplerate (tag byte)" 44100 "$(xml audiosamplerate)"
    expect_eq "yamdi: audiosamplesize (tag byte)" 16 "$(xml audiosamplesize)"
    expect_eq "yamdi: stereo (tag byte)" "$stereo" "$(xml stereo)"
  fi
  # yamdi reads no H.264 parameter sets and gives 0 there.
  if [ "$video" != h264 ] && [ "$video" != none ]; then
    expect_eq "yamdi: width" "$width" "$(xml width)"
    expect_eq "yamdi: height" "$height" "$(xml height)"
  fi
else
  fail "yamdi refused the file: $yamdi_says"
fi
finish
