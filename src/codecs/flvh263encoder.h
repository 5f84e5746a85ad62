// FLV video codec 2: pictures through the bridge's H.263 encoder, whose
// output is the payload unchanged.
#ifndef NORVANE_SRC_CODECS_FLVH263ENCODER_H
#define NORVANE_SRC_CODECS_FLVH263ENCODER_H

#include "common/bridgevideo.h"
#include "flvencoder.h"

class CFLVH263Encoder final : public CFLVEncoder {
public:
    int Open(const FlvEncoderSettings *settings) override;
    int EncodeVideo(const void *image, int imageSize, int forceKeyFrame, const unsigned char **outData, int *outSize,
                    int *outFrameType) override;
    int EncodeAudio(const void *samples, int sampleBytes, const unsigned char **outData, int *outSize, int32_t passA,
                    int32_t passB) override;
    void Close() override;
    const unsigned char *GetCodecExtraData(int *outSize) override;

private:
    norvane::BridgeVideoStream video_;
};

#endif
