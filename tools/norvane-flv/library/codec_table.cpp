// SPDX-License-Identifier: LGPL-2.1-or-later
#include "library/codec_table.h"

#include "norvane.h"

namespace nflv {

// The FLV numbers of the rows are the library's codec numbers.
static_assert(Row(VideoCodec::kH263).flvId == NORVANE_VIDEO_H263 && Row(VideoCodec::kVp6).flvId == NORVANE_VIDEO_VP6 &&
                  Row(VideoCodec::kVp6Alpha).flvId == NORVANE_VIDEO_VP6_ALPHA &&
                  Row(VideoCodec::kH264).flvId == NORVANE_VIDEO_H264,
              "the video rows' FLV CodecIDs are norvane.h's");
// Row is constexpr, so a mismatch stops the build. The encoder code passes flvId straight to the
// library as its codec number.
static_assert(Row(AudioCodec::kMp3).flvId == NORVANE_AUDIO_MP3 && Row(AudioCodec::kAac).flvId == NORVANE_AUDIO_AAC,
              "the audio rows' FLV SoundFormats are norvane.h's");

// kNone is tested first because Row throws for it.
const char *VideoCodecName(VideoCodec c) { return c == VideoCodec::kNone ? "none" : Row(c).display; }

// Gives "none" for kNone, so messages can name a missing audio stream without an exception.
const char *AudioCodecName(AudioCodec c) { return c == AudioCodec::kNone ? "none" : Row(c).display; }

}  // namespace nflv
