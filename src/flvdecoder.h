// SPDX-License-Identifier: LGPL-2.1-or-later
// The interface every decoder implements.
#ifndef NORVANE_SRC_FLVDECODER_H
#define NORVANE_SRC_FLVDECODER_H

#include <cstdint>

// Open and the decode methods return non-zero for success and 0 for failure.
class CFLVDecoder {
public:
    virtual int Open(int outputFormat, int width, int height) = 0;
    virtual int DecodeVideo(const void *data, int size, const unsigned char **outData, int *outSize, int *outWidth,
                            int *outHeight) = 0;
    virtual int DecodeAudio(int32_t a, int32_t b, int32_t c, int32_t d) = 0;
    virtual void Close() = 0;
    // FlvDecoder_Free deletes through this base, so without a virtual destructor the codec's own
    // cleanup would not run.
    virtual ~CFLVDecoder() = default;

    CFLVDecoder() = default;
    // Copying is off: a decoder may own a codec handle that must be closed once.
    CFLVDecoder(const CFLVDecoder &) = delete;
    CFLVDecoder &operator=(const CFLVDecoder &) = delete;
};

#endif
