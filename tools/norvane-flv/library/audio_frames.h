// SPDX-License-Identifier: LGPL-2.1-or-later
// What the audio encoders hand back, read far enough to time it: MPEG audio
// Layer III frame headers (ISO/IEC 11172-3, ISO/IEC 13818-3) and the AAC
// AudioSpecificConfig (ISO/IEC 14496-3).
#ifndef NORVANE_FLV_LIBRARY_AUDIO_FRAMES_H
#define NORVANE_FLV_LIBRARY_AUDIO_FRAMES_H

#include <cstddef>
#include <cstdint>
#include <vector>

namespace nflv {

struct Mp3Frame {
    size_t offset = 0;
    size_t size = 0;     // bytes, header included
    int samples = 0;     // per channel: 1152 (MPEG-1) or 576 (MPEG-2, 2.5)
    int sampleRate = 0;  // Hz
    int channels = 0;
};

// Reads the Layer III header at `data`; false when there is none or the frame is cut short.
bool ParseMp3Frame(const uint8_t *data, size_t size, Mp3Frame &frame);
// Splits a run of whole frames; false when anything but whole Layer III frames is in it.
bool SplitMp3Frames(const uint8_t *data, size_t size, std::vector<Mp3Frame> &frames);

struct AacConfig {
    int objectType = 0;
    int sampleRate = 0;
    int channels = 0;        // from the channel configuration; 0 when the config says "in the stream"
    int frameLength = 1024;  // 960 when the frame-length flag is set
};

bool ParseAudioSpecificConfig(const uint8_t *data, size_t size, AacConfig &config);

}  // namespace nflv

#endif
