// SPDX-License-Identifier: LGPL-2.1-or-later
// Each codec's facts, one row a codec: what the command line and messages call
// it, its FLV number, and what the library takes and gives for it. The parser,
// the usage, --encoders, the encoders, decode and the acceptance tests' lists all
// read these rows (tests/acceptance/codec_rows.cpp prints them for CMake).
#ifndef NORVANE_FLV_LIBRARY_CODEC_TABLE_H
#define NORVANE_FLV_LIBRARY_CODEC_TABLE_H

#include <cstddef>
#include <iterator>
#include <stdexcept>

#include "common/media.h"

namespace nflv {

// The width and height a codec takes, each from `least` to `most` pixels.
struct SizeRule {
    int least, most;
    bool even;  // only even sizes
};

// How the library counts a video bit rate, at its 25 frames a second.
enum class RateUnit {
    kBits,        // bit/s, as given
    kKbps,        // whole kbit/s, 1 to mostKbps
    kKbpsShares,  // VP6 alpha: the colour and the alpha stream each a share in whole kbit/s, 1 to mostKbps
};
struct RateRule {
    RateUnit unit;
    double mostKbps;  // with kKbps and kKbpsShares: the most the engine takes
};

struct VideoRow {
    VideoCodec codec;
    const char *name;          // as --video and --encoders spell it
    const char *spellings[2];  // as -c:v takes it, ffmpeg's own name first; the second may be null
    const char *display;       // as messages name it
    const char *about;         // said beside the name in the usage; null: nothing
    int flvId;                 // FLV's CodecID, which is the library's codec number
    SizeRule sizes;
    int payloadOverhead;       // payload bytes in front of the compressed frame
    bool bridge;               // through the encoder bridge, which alone reads -preset, -threads, -bufsize
    RateRule rate;
    bool decodes;              // the decode subcommand reads it
};

struct AudioRow {
    AudioCodec codec;
    const char *name;
    const char *spellings[2];
    const char *display;
    int flvId;           // FLV's SoundFormat, which is the library's codec number
    int sampleRates[3];  // the stream's rate for each FLV SoundRate code 1, 2, 3: the highest last
    int inputRate;       // the PCM rate the engine takes; 0: the stream's own
    int delaySamples;    // the start-up delay in front of the first sample, as decoders see it, at the stream's rate
};

// VP6 codes up to 255 macroblocks a side; the bridge's codecs take up to 16384
// pixels, past the program's own most.
constexpr int kVp6MostSize = 255 * 16;

// In the order of the enums. H.263 takes bit/s; the VP6 driver whole kbit/s up to
// 10^6 of them (VP6 alpha's two streams each a share), x264 up to 2 * 10^6.
inline constexpr VideoRow kVideoRows[] = {
    {VideoCodec::kH263, "h263", {"flv", "h263"}, "H.263", nullptr, 2, {2, kMaxDimension, true}, 0, true,
     {RateUnit::kBits, 0}, false},
    // The size adjustment in front.
    {VideoCodec::kVp6, "vp6", {"vp6", nullptr}, "VP6", nullptr, 4, {16, kVp6MostSize, true}, 1, false,
     {RateUnit::kKbps, 1e6}, true},
    // The size adjustment and the colour frame's size in front.
    {VideoCodec::kVp6Alpha, "vp6a", {"vp6a", nullptr}, "VP6 alpha", "VP6 with alpha", 5, {16, kVp6MostSize, false},
     4, false, {RateUnit::kKbpsShares, 1e6}, true},
    // The packet type and the composition time in front.
    {VideoCodec::kH264, "h264", {"h264", "libx264"}, "H.264", nullptr, 7, {2, kMaxDimension, true}, 4, true,
     {RateUnit::kKbps, 2e6}, false},
};

inline constexpr AudioRow kAudioRows[] = {
    // LAME's 576 samples and the decoder's 529.
    {AudioCodec::kMp3, "mp3", {"mp3", "libmp3lame"}, "MP3", 2, {11025, 22050, 44100}, 0, 576 + 529},
    // FFmpeg's encoder: one frame; it takes every block at 44.1 kHz and converts it to the stream's rate.
    {AudioCodec::kAac, "aac", {"aac", nullptr}, "AAC", 10, {11025, 22050, 32000}, 44100, 1024},
};

constexpr bool RowsInEnumOrder() {
    for (size_t i = 0; i < std::size(kVideoRows); ++i)
        if (kVideoRows[i].codec != static_cast<VideoCodec>(i)) return false;
    for (size_t i = 0; i < std::size(kAudioRows); ++i)
        if (kAudioRows[i].codec != static_cast<AudioCodec>(i)) return false;
    return std::size(kVideoRows) == static_cast<size_t>(VideoCodec::kNone) &&
           std::size(kAudioRows) == static_cast<size_t>(AudioCodec::kNone);
}
static_assert(RowsInEnumOrder(), "a codec row for every codec, in the order of its enum");

// The row of a codec; kNone has none.
constexpr const VideoRow &Row(VideoCodec codec) {
    return codec == VideoCodec::kNone ? throw std::logic_error("no codec row for no video")
                                      : kVideoRows[static_cast<size_t>(codec)];
}
constexpr const AudioRow &Row(AudioCodec codec) {
    return codec == AudioCodec::kNone ? throw std::logic_error("no codec row for no audio")
                                      : kAudioRows[static_cast<size_t>(codec)];
}

// The FLV SoundRate code of a stream rate, 1 to 3; 0 where the codec offers no such rate.
constexpr int SoundRateCode(AudioCodec codec, int sampleRate) {
    const auto &rates = Row(codec).sampleRates;
    for (size_t i = 0; i < std::size(rates); ++i)
        if (rates[i] == sampleRate) return static_cast<int>(i) + 1;
    return 0;
}
constexpr int HighestSampleRate(AudioCodec codec) {
    return Row(codec).sampleRates[std::size(Row(codec).sampleRates) - 1];
}
// The rate of the PCM the engine takes for a stream at `sampleRate`.
constexpr int PcmRate(AudioCodec codec, int sampleRate) {
    return Row(codec).inputRate ? Row(codec).inputRate : sampleRate;
}

// As messages name each codec; "none" for kNone.
const char *VideoCodecName(VideoCodec c);
const char *AudioCodecName(AudioCodec c);

}  // namespace nflv

#endif
