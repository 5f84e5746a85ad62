// SPDX-License-Identifier: LGPL-2.1-or-later
// The interface every encoder implements; the exported functions call
// nothing else. Slot order matters to nobody outside, but it mirrors the
// exported functions one for one.
#ifndef NORVANE_SRC_FLVENCODER_H
#define NORVANE_SRC_FLVENCODER_H

#include <cstdint>

#include "norvane.h"

class CFLVEncoder {
public:
    virtual int Open(const FlvEncoderSettings *settings) = 0;
    virtual int EncodeVideo(const void *image, int imageSize, int forceKeyFrame, const unsigned char **outData,
                            int *outSize, int *outFrameType) = 0;
    virtual int EncodeAudio(const void *samples, int sampleBytes, const unsigned char **outData, int *outSize,
                            int32_t passA, int32_t passB) = 0;
    virtual void Close() = 0;
    // Always stores a count through outSize (0 when there is no header).
    virtual const unsigned char *GetCodecExtraData(int *outSize) = 0;
    virtual ~CFLVEncoder() = default;

    CFLVEncoder() = default;
    CFLVEncoder(const CFLVEncoder &) = delete;
    CFLVEncoder &operator=(const CFLVEncoder &) = delete;

protected:
    static const unsigned char *NoCodecExtraData(int *outSize) {
        *outSize = 0;
        return nullptr;
    }
};

// The answers that depend only on the kind of stream, given once: an encoder
// of the other kind refuses, writing nothing, and a codec without a sequence
// header has none to give.
class CFLVVideoEncoder : public CFLVEncoder {
public:
    int EncodeAudio(const void *, int, const unsigned char **, int *, int32_t, int32_t) final { return 0; }
    const unsigned char *GetCodecExtraData(int *outSize) override { return NoCodecExtraData(outSize); }
};

class CFLVAudioEncoder : public CFLVEncoder {
public:
    int EncodeVideo(const void *, int, int, const unsigned char **, int *, int *) final { return 0; }
    const unsigned char *GetCodecExtraData(int *outSize) override { return NoCodecExtraData(outSize); }
};

#endif
