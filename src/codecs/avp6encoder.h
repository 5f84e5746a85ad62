// FLV video codec 5, VP6 with alpha: the colour picture and a picture of
// its alpha bytes through two VP6 compressors, both frames in one payload.
#ifndef NORVANE_SRC_CODECS_AVP6ENCODER_H
#define NORVANE_SRC_CODECS_AVP6ENCODER_H

#include <cstdint>

#include "flvencoder.h"
#include "vfw_calls.h"
#include "common/vp6compressor.h"

class CAVP6Encoder final : public CFLVEncoder {
public:
    CAVP6Encoder() = default;
    int Open(const FlvEncoderSettings *settings) override;
    int EncodeVideo(const void *image, int imageSize, int forceKeyFrame, const unsigned char **outData, int *outSize,
                    int *outFrameType) override;
    int EncodeAudio(const void *samples, int sampleBytes, const unsigned char **outData, int *outSize, int32_t passA,
                    int32_t passB) override;
    void Close() override;
    const unsigned char *GetCodecExtraData(int *outSize) override;
    ~CAVP6Encoder() override;

    // Writes the alpha picture: the picture's rows top row first, each
    // pixel's fourth byte and a zero byte, each row padded with zero pixels to
    // alphaWidth, then (alphaHeight - height) zero rows. reverseRows takes the
    // stored rows from the last to the first.
    static void ExtractAlphaPlane(const void *image, int32_t width, int32_t height, int32_t alphaWidth,
                                  int32_t alphaHeight, unsigned char *alphaPicture, BOOL reverseRows);

private:
    norvane::Bytes savedState_;  // the colour compressor's record before Open tuned it
    norvane::Bytes payload_;
    uint32_t savedStateSize_ = 0;
    uint32_t payloadSize_ = 0;
    int32_t frameNumber_ = 0;
    HIC colourHic_ = nullptr;
    HIC alphaHic_ = nullptr;
    norvane::Bytes alphaPicture_;
    BITMAPINFOHEADER biIn_{};
    BITMAPINFOHEADER biOut_{};
    BITMAPINFOHEADER biAlphaIn_{};
    BITMAPINFOHEADER biAlphaOut_{};
    int32_t width_ = 0;
    int32_t height_ = 0;
    uint8_t sizeAdjustment_ = 0;
    BOOL topDown_ = 0;
    norvane::Bytes flip_;
};

#endif
