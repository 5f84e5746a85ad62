// SPDX-License-Identifier: LGPL-2.1-or-later
// FLV video codec 7: pictures through the bridge's H.264 encoder, its
// byte stream repackaged as AVC packets of length-prefixed NAL units, and
// the AVC sequence header built from the bridge's SPS and PPS.
#ifndef NORVANE_SRC_CODECS_FLVH264ENCODER_H
#define NORVANE_SRC_CODECS_FLVH264ENCODER_H

#include <cstdint>

#include "common/bridgevideo.h"
#include "common/bytes.h"
#include "flvencoder.h"

class CFLVH264Encoder final : public CFLVVideoEncoder {
public:
    CFLVH264Encoder() = default;
    ~CFLVH264Encoder() override { Cleanup(); }

    int Open(const FlvEncoderSettings *settings) override;
    int EncodeVideo(const void *image, int imageSize, int forceKeyFrame, const unsigned char **outData, int *outSize,
                    int *outFrameType) override;
    void Close() override;
    const unsigned char *GetCodecExtraData(int *outSize) override;

private:
    void Cleanup();

    // Bridge handle, output buffer, settings copy and output capacity.
    norvane::BridgeVideoStream video_;
    uint32_t headerCapacity_ = 0;
    norvane::Bytes header_;
};

#endif
