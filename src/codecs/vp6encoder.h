// SPDX-License-Identifier: LGPL-2.1-or-later
// FLV video codec 4: pictures through one Video for Windows VP6 compressor,
// each frame behind the size-adjustment byte.
#ifndef NORVANE_SRC_CODECS_VP6ENCODER_H
#define NORVANE_SRC_CODECS_VP6ENCODER_H

#include <cstdint>

#include "common/vp6session.h"
#include "flvencoder.h"

class CVP6Encoder final : public CFLVVideoEncoder {
public:
    CVP6Encoder() = default;
    int Open(const FlvEncoderSettings *settings) override;
    int EncodeVideo(const void *image, int imageSize, int forceKeyFrame, const unsigned char **outData, int *outSize,
                    int *outFrameType) override;
    void Close() override;
    ~CVP6Encoder() override;

private:
    norvane::VP6Session session_;
    int32_t frameNumber_ = 0;  // frames encoded since Open
};

#endif
