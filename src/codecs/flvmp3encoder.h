// SPDX-License-Identifier: LGPL-2.1-or-later
// FLV sound format 2: PCM blocks through the bridge's MP3 encoder, whose
// output is the payload unchanged.
#ifndef NORVANE_SRC_CODECS_FLVMP3ENCODER_H
#define NORVANE_SRC_CODECS_FLVMP3ENCODER_H

#include "common/bridgeaudio.h"
#include "flvencoder.h"

class CFLVMP3Encoder final : public CFLVAudioEncoder {
public:
    int Open(const FlvEncoderSettings *settings) override;
    int EncodeAudio(const void *samples, int sampleBytes, const unsigned char **outData, int *outSize, int32_t passA,
                    int32_t passB) override;
    void Close() override;

private:
    // Bridge handle, output buffer, capacity, sample rate, channel count.
    norvane::BridgeAudioStream audio_;
};

#endif
