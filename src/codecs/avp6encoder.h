// SPDX-License-Identifier: LGPL-2.1-or-later
// FLV video codec 5, VP6 with alpha: the colour picture and a picture of
// its alpha bytes through two VP6 compressors, both frames in one payload.
#ifndef NORVANE_SRC_CODECS_AVP6ENCODER_H
#define NORVANE_SRC_CODECS_AVP6ENCODER_H

#include <cstdint>

#include "common/bytes.h"
#include "common/vp6session.h"
#include "flvencoder.h"

class CAVP6Encoder final : public CFLVVideoEncoder {
public:
    CAVP6Encoder() = default;
    int Open(const FlvEncoderSettings *settings) override;
    int EncodeVideo(const void *image, int imageSize, int forceKeyFrame, const unsigned char **outData, int *outSize,
                    int *outFrameType) override;
    void Close() override;
    ~CAVP6Encoder() override;

    // Writes the alpha picture: the picture's rows top row first, each
    // pixel's fourth byte and a zero byte, each row padded with zero pixels to
    // alphaWidth, then (alphaHeight - height) zero rows. reverseRows takes the
    // stored rows from the last to the first.
    static void ExtractAlphaPlane(const void *image, int32_t width, int32_t height, int32_t alphaWidth,
                                  int32_t alphaHeight, unsigned char *alphaPicture, BOOL reverseRows);

private:
    // Both compressors and the buffers, in the order the compressors expect.
    bool OpenCompressors(const BITMAPINFOHEADER &biIn, const BITMAPINFOHEADER &biAlphaIn,
                         const FlvEncoderSettings *settings, uint32_t nAlphaBytes, uint32_t nFlipBytes);

    norvane::VP6Session colour_;  // holds the payload, both frames behind the header
    norvane::VP6Session alpha_;   // writes behind the colour frame
    norvane::Bytes alphaPicture_;
    int32_t frameNumber_ = 0;  // frames encoded since Open, handed to both compressors
    bool topDown_ = false;
};

#endif
