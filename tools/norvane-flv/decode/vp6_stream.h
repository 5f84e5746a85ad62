// SPDX-License-Identifier: LGPL-2.1-or-later
// The library's VP6 decoders for one stream: one for the colour frames and, with
// alpha, one for the alpha frames, opened at the stream's first key frame.
#ifndef NORVANE_FLV_DECODE_VP6_STREAM_H
#define NORVANE_FLV_DECODE_VP6_STREAM_H

#include <cstdint>
#include <string>

#include "decode/vp6_tag.h"
#include "library/vp6_decoder.h"

namespace nflv {

class Vp6Stream {
public:
    struct Picture {
        const uint8_t *pixels = nullptr;  // RGB32 bottom row first, or YUY2 top row first
        int width = 0, height = 0;        // as decoded: the coded size
        const uint8_t *mask = nullptr;    // the alpha frame's YUY2 picture, whose luma is the alpha; or null
        int maskWidth = 0;
    };

    // At the coded size `key` gives, the picture cropped by `adjust`; YUY2 or RGB32
    // out. The alpha frames are decoded only with `alpha` (RGB32). `input` names
    // the file in messages.
    bool Open(const Vp6KeyFrame &key, uint8_t adjust, bool yuy2, bool alpha, const std::string &input,
              std::string &error);
    bool IsOpen() const { return open_; }
    int Width() const { return width_; }
    int Height() const { return height_; }
    bool Alpha() const { return alpha_.Available(); }
    // False when the frame does not decode whole; errno then tells memory that ran out.
    bool Decode(const Vp6Tag &tag, Picture &picture);

private:
    Vp6Decoder colour_, alpha_;
    int width_ = 0, height_ = 0;
    bool open_ = false;
};

}  // namespace nflv

#endif
