// SPDX-License-Identifier: LGPL-2.1-or-later
// FLV video codec 2: pictures through the bridge's H.263 encoder, whose
// output is the payload unchanged.
#ifndef NORVANE_SRC_CODECS_FLVH263ENCODER_H
#define NORVANE_SRC_CODECS_FLVH263ENCODER_H

#include "common/bridgevideo.h"
#include "flvencoder.h"

class CFLVH263Encoder final : public CFLVVideoEncoder {
public:
    int Open(const FlvEncoderSettings *settings) override;
    int EncodeVideo(const void *image, int imageSize, int forceKeyFrame, const unsigned char **outData, int *outSize,
                    int *outFrameType) override;
    void Close() override;

private:
    norvane::BridgeVideoStream video_;
};

#endif
