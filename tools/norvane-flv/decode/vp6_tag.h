// SPDX-License-Identifier: LGPL-2.1-or-later
// A VP6 video tag as decode reads it: which codec row, the size adjustment, the
// colour frame and, with alpha, the alpha frame; and a key frame's coded size.
#ifndef NORVANE_FLV_DECODE_VP6_TAG_H
#define NORVANE_FLV_DECODE_VP6_TAG_H

#include <cstddef>
#include <cstdint>
#include <string>

#include "library/codec_table.h"

namespace nflv {

// From a VP6 key frame's header: the coded size in macroblocks.
struct Vp6KeyFrame {
    int mbRows = 0;
    int mbCols = 0;
};
// False for an inter frame or a header too short to hold the size.
bool ParseVp6KeyFrame(const uint8_t *frame, size_t size, Vp6KeyFrame &key);

struct Vp6Tag {
    enum Kind {
        kFrame,    // a frame (none, for a dropped one: colourSize 0)
        kInfo,     // video info or a command: nothing to show
        kOther,    // a codec decode does not read
        kDamaged,  // too short for what its codec puts in front
    } kind = kFrame;
    int codec = 0;                   // the tag's CodecID
    const VideoRow *row = nullptr;   // with kFrame
    uint8_t adjust = 0;              // columns (high nibble) and rows cropped from the coded size
    const uint8_t *colour = nullptr;
    size_t colourSize = 0;
    const uint8_t *alpha = nullptr;  // VP6 alpha's second stream
    size_t alphaSize = 0;
};
// `body`: the tag's body, its first byte included; at least that byte.
Vp6Tag ReadVp6Tag(const uint8_t *body, size_t size);

// The FLV numbers decode reads, as messages list them: "4 or 5".
std::string DecodedCodecIds();

}  // namespace nflv

#endif
