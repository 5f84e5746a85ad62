// SPDX-License-Identifier: LGPL-2.1-or-later
// libavcodec's FLV flavours of VP6 (vp6f, vp6a), in-process, for checking
// what the encoder writes.
#ifndef NORVANE_VP6_TESTS_FFDECODE_H
#define NORVANE_VP6_TESTS_FFDECODE_H

#include <cstddef>
#include <cstdint>

struct AVCodecContext;
struct AVFrame;
struct AVPacket;

class FfVp6Decoder {
public:
    // adjust: the FLV size-adjustment byte, as the FLV demuxer hands it over.
    FfVp6Decoder(bool with_alpha, uint8_t adjust);
    ~FfVp6Decoder();
    FfVp6Decoder(const FfVp6Decoder &) = delete;
    FfVp6Decoder &operator=(const FfVp6Decoder &) = delete;

    // One packet without the adjustment byte; true when a picture came out.
    bool decode(const uint8_t *data, size_t size);
    int width() const;
    int height() const;
    bool key_frame() const;
    // 0..2: Y, U, V; 3: alpha (vp6a).
    const uint8_t *plane(int i) const;
    int stride(int i) const;

private:
    AVCodecContext *ctx_ = nullptr;
    AVFrame *frame_ = nullptr;
    AVPacket *pkt_ = nullptr;
};

#endif
