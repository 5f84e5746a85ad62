// SPDX-License-Identifier: LGPL-2.1-or-later
// The library's VP6 decoder, reached only through its public C interface.
#ifndef NORVANE_FLV_LIBRARY_VP6_DECODER_H
#define NORVANE_FLV_LIBRARY_VP6_DECODER_H

#include <cstddef>
#include <cstdint>

#include "norvane.h"

namespace nflv {

// Whether this library has a VP6 decoder (its factory gives an object).
bool HasVp6Decoder();

class Vp6Decoder {
public:
    // RGB32: 4 bytes a pixel, blue first, bottom row first; YUY2: bytes Y0 U Y1 V, top row first.
    enum class Pixels { kRgb32, kYuy2 };

    Vp6Decoder() = default;
    Vp6Decoder(const Vp6Decoder &) = delete;
    Vp6Decoder &operator=(const Vp6Decoder &) = delete;
    ~Vp6Decoder();

    // For pictures of the coded size, in whole macroblocks.
    bool Open(Pixels pixels, int width, int height);
    // `picture` stays valid until the next call; false when the frame does not decode.
    bool Decode(const uint8_t *data, size_t size, const unsigned char *&picture, int &width, int &height);
    bool Available() const { return handle_ != nullptr; }

private:
    FlvDecoderHandle handle_ = nullptr;
    Pixels pixels_ = Pixels::kRgb32;
};

}  // namespace nflv

#endif
