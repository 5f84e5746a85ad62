// SPDX-License-Identifier: LGPL-2.1-or-later
// FLV sound format 10: PCM blocks through the bridge's AAC encoder, each
// packet behind FLV's AAC packet type, and the AAC sequence header built
// from the bridge's AudioSpecificConfig.
#ifndef NORVANE_SRC_CODECS_FLVAACENCODER_H
#define NORVANE_SRC_CODECS_FLVAACENCODER_H

#include "common/bridgeaudio.h"
#include "common/bytestring.h"
#include "flvencoder.h"

class CFLVAACEncoder final : public CFLVAudioEncoder {
public:
    CFLVAACEncoder() = default;
    ~CFLVAACEncoder() override { Cleanup(); }

    int Open(const FlvEncoderSettings *settings) override;
    int EncodeAudio(const void *samples, int sampleBytes, const unsigned char **outData, int *outSize, int32_t passA,
                    int32_t passB) override;
    void Close() override;
    const unsigned char *GetCodecExtraData(int *outSize) override;

private:
    void Cleanup();

    // Bridge handle, output buffer, capacity, sample rate, channel count.
    norvane::BridgeAudioStream audio_;
    norvane::ByteString sequenceHeader_;
};

#endif
