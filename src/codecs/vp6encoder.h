// FLV video codec 4: pictures through one Video for Windows VP6 compressor,
// each frame behind the size-adjustment byte.
#ifndef NORVANE_SRC_CODECS_VP6ENCODER_H
#define NORVANE_SRC_CODECS_VP6ENCODER_H

#include <cstdint>

#include "flvencoder.h"
#include "vfw_calls.h"
#include "common/vp6compressor.h"

class CVP6Encoder final : public CFLVEncoder {
public:
    CVP6Encoder() = default;
    int Open(const FlvEncoderSettings *settings) override;
    int EncodeVideo(const void *image, int imageSize, int forceKeyFrame, const unsigned char **outData, int *outSize,
                    int *outFrameType) override;
    int EncodeAudio(const void *samples, int sampleBytes, const unsigned char **outData, int *outSize, int32_t passA,
                    int32_t passB) override;
    void Close() override;
    const unsigned char *GetCodecExtraData(int *outSize) override;
    ~CVP6Encoder() override;

private:
    norvane::Bytes savedState_;  // the record the compressor had before Open tuned it
    norvane::Bytes payload_;
    uint32_t savedStateSize_ = 0;
    uint32_t payloadSize_ = 0;
    int32_t frameNumber_ = 0;
    HIC hic_ = nullptr;
    BITMAPINFOHEADER biIn_{};
    BITMAPINFOHEADER biOut_{};  // the compressor writes each frame's size into biSizeImage
    int32_t width_ = 0;
    int32_t height_ = 0;  // rows, whatever their order
    uint8_t sizeAdjustment_ = 0;
    BOOL topDown_ = 0;
    norvane::Bytes flip_;  // bottom-up copy of a top-down picture
};

#endif
