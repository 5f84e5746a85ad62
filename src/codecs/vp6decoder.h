// SPDX-License-Identifier: LGPL-2.1-or-later
// FLV video codec 4 back into pictures, through an installed Video for
// Windows decompressor of VP6 frames.
#ifndef NORVANE_SRC_CODECS_VP6DECODER_H
#define NORVANE_SRC_CODECS_VP6DECODER_H

#include <cstdint>

#include "flvdecoder.h"
#include "vfw_calls.h"
#include "common/bytes.h"

class CVP6Decoder final : public CFLVDecoder {
public:
    CVP6Decoder() = default;
    int Open(int outputFormat, int width, int height) override;
    int DecodeVideo(const void *data, int size, const unsigned char **outData, int *outSize, int *outWidth,
                    int *outHeight) override;
    int DecodeAudio(int32_t a, int32_t b, int32_t c, int32_t d) override;
    void Close() override;
    ~CVP6Decoder() override;

private:
    norvane::Bytes picture_;
    HIC hic_ = nullptr;
    uint32_t pictureSize_ = 0;
    BITMAPINFOHEADER biIn_{};   // the compressed stream
    BITMAPINFOHEADER biOut_{};  // the decoded picture
};

#endif
