// SPDX-License-Identifier: LGPL-2.1-or-later
// The video encoders, reached only through the library's public C interface.
#ifndef NORVANE_FLV_LIBRARY_VIDEO_ENCODER_H
#define NORVANE_FLV_LIBRARY_VIDEO_ENCODER_H

#include <cstdint>
#include <string>
#include <vector>

#include "common/media.h"
#include "norvane.h"

namespace nflv {

struct VideoSetup {
    VideoCodec codec = VideoCodec::kH264;
    int width = 0;
    int height = 0;
    uint32_t bitRate = 0;  // at the stream's frame rate
    Rational frameRate = {25, 1};
    int keyFrameInterval = -1;
    // The encoder bridge's parameters (H.263, H.264); 0 leaves each to the bridge.
    int preset = 0;
    int threads = 0;
    uint32_t bufferBits = 0;
};

// As messages name each codec.
const char *VideoCodecName(VideoCodec c);
const char *AudioCodecName(AudioCodec c);

// Whether this library has a class for the codec (its factory gives an object).
bool HasEncoder(VideoCodec codec);

class VideoEncoder {
public:
    VideoEncoder() = default;
    VideoEncoder(const VideoEncoder &) = delete;
    VideoEncoder &operator=(const VideoEncoder &) = delete;
    ~VideoEncoder();

    // On a refusal the message names the codec and, where it can be told, the setting.
    bool Open(const VideoSetup &setup, std::string &error);
    // Encodes one top-row-first BGRA picture. `payload` stays valid until the next call;
    // `size` 0 means the codec had nothing to hand out for this picture.
    bool Encode(const uint8_t *bgra, const unsigned char *&payload, int &size, bool &key, std::string &error);
    std::vector<uint8_t> SequenceHeader() const;

private:
    bool TryOpen(const VideoSetup &setup);
    std::string Describe() const;

    FlvEncoderHandle handle_ = nullptr;
    VideoSetup setup_;
    int imageSize_ = 0;
    long long frames_ = 0;
};

}  // namespace nflv

#endif
