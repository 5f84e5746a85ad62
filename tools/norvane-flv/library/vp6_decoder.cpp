// SPDX-License-Identifier: LGPL-2.1-or-later
#include "library/vp6_decoder.h"

namespace nflv {

// Wraps the library's VP6 decoder handle: Open replaces it and fixes the pixel format, which
// Decode, called only after a successful Open, uses to check the output size.
bool HasVp6Decoder() {
    FlvDecoderHandle h = FlvDecoder_Create(1, NORVANE_VIDEO_VP6);
    FlvDecoder_Free(h);
    return h != nullptr;
}

Vp6Decoder::~Vp6Decoder() { FlvDecoder_Free(handle_); }

bool Vp6Decoder::Open(Pixels pixels, int width, int height) {
    FlvDecoder_Free(handle_);
    pixels_ = pixels;
    handle_ = FlvDecoder_Create(1, NORVANE_VIDEO_VP6);
    const int format = pixels == Pixels::kYuy2 ? NORVANE_PIXEL_YUY2 : NORVANE_PIXEL_RGB32;
    return handle_ && FlvDecoder_Open(handle_, format, width, height);
}

bool Vp6Decoder::Decode(const uint8_t *data, size_t size, const unsigned char *&picture, int &width, int &height) {
    int bytes = 0;
    // A picture shorter than its reported dimensions need counts as a failure: 64x48 takes 6144
    // bytes in YUY2, 12288 in RGB32.
    return FlvDecoder_DecodeVideo(handle_, data, static_cast<int>(size), &picture, &bytes, &width, &height) &&
           picture && bytes >= width * height * (pixels_ == Pixels::kYuy2 ? 2 : 4);
}

}  // namespace nflv
