// SPDX-License-Identifier: LGPL-2.1-or-later
// The frame as the decoder reads it: header, model updates, then every
// macroblock's type, vectors and tokens in one bool-coded partition.
#ifndef NORVANE_VP6_ENCODER_BITSTREAM_H
#define NORVANE_VP6_ENCODER_BITSTREAM_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "../common/models.h"
#include "adapt.h"
#include "syntax.h"

namespace vp6 {

struct FrameHeader {
    bool key = true;
    int q = 0;
    int mb_w = 0, mb_h = 0;
    int filter = 8;              // four-tap selection 0..15
    bool loop_filter = true;     // an inter frame's motion compensation filters 8-pixel edges
};

// Writes the frame coded with `models` (already updated by `u`); returns its
// size, or 0 when it does not fit in capacity.
size_t write_frame(const FrameHeader &h, const Models &models, const ModelUpdates &u, const std::vector<MbCode> &mbs,
                   const std::vector<BlockCode> &blocks, uint8_t *out, size_t capacity);

}  // namespace vp6

#endif
