// SPDX-License-Identifier: LGPL-2.1-or-later
// The video encoders: FFmpeg's FLV flavour of H.263 and libx264, fed with
// BGRA pictures through libswscale.
#ifndef VANTOR_VIDEO_H
#define VANTOR_VIDEO_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "encoder.h"

struct AVBufferPool;
struct AVCodecContext;
struct AVFrame;
struct AVPacket;
struct SwsContext;

namespace vantor {

// What VideoEncoder_Open's arguments mean, once checked.
struct VideoConfig {
    int codecId = 0;
    int width = 0;
    int height = 0;         // rows, always positive
    bool bottomUp = false;  // a positive height: rows are stored bottom row first
    int fpsNum = 0, fpsDen = 1;
    int64_t bitRate = 0;
    int preset = 0;            // 1 fastest .. 9 slowest
    int keyFrameInterval = 0;  // -1: the encoder's own
    int threads = 0;           // 0: the encoder chooses
    int bufferMs = 0;          // 0: no rate-control buffer
};

// Checks the arguments of VideoEncoder_Open; false for values no encoder
// can use.
bool MakeVideoConfig(int codecId, int width, int height, double frameRate, uint32_t bitRate, int32_t preset,
                     int keyFrameInterval, int32_t threads, int32_t bufferMs, VideoConfig *config);

// The opened libavcodec encoder for `config`, or null. Shared with the
// benchmark so that its baseline runs with the bridge's settings.
AVCodecContext *OpenVideoCodec(const VideoConfig &config);

// The BGRA to YUV 4:2:0 conversion for `config`, or null.
SwsContext *OpenVideoConverter(const VideoConfig &config);

// Points `data` and `stride` at the rows of a BGRA picture from the top row
// down, whatever order they are stored in.
void BgraRowsTopDown(const VideoConfig &config, const void *picture, const uint8_t *data[1], int stride[1]);

class VideoEncoder final : public VantorEncoder {
public:
    // Null when the encoder cannot be opened.
    static VideoEncoder *Open(const VideoConfig &config);
    ~VideoEncoder() override;

    // Encodes `picture` (null: nothing to encode) into `out`, which has
    // `room` bytes. False, with nothing written anywhere, on failure.
    bool Encode(const void *picture, uint8_t *out, int room, int *written, int *isKey);

    // SPS and PPS for H.264; empty for H.263.
    const std::vector<uint8_t> &extraData() const { return extraData_; }

private:
    explicit VideoEncoder(const VideoConfig &config);
    bool Init();
    bool Convert(const void *picture);

    VideoConfig config_;
    AVCodecContext *codec_ = nullptr;
    SwsContext *converter_ = nullptr;
    AVBufferPool *pool_ = nullptr;
    AVFrame *frame_ = nullptr;
    AVFrame *source_ = nullptr;  // the caller's picture, lent to the converter
    AVPacket *packet_ = nullptr;
    int poolBufferSize_ = 0;
    int64_t nextPts_ = 0;
    bool forceKey_ = false;
    std::vector<uint8_t> extraData_;
};

}  // namespace vantor

#endif
