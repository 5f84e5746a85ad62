// SPDX-License-Identifier: LGPL-2.1-or-later
// Motion-compensated prediction of one block, as the decoder forms it.
#ifndef NORVANE_VP6_COMMON_PREDICT_H
#define NORVANE_VP6_COMMON_PREDICT_H

#include <cstddef>
#include <cstdint>

#include "dsp.h"

namespace vp6 {

// Luma: vector in quarter pels, four-tap filter of the given selection; a
// size x size block (8 or 16), which equals the 8x8 blocks it covers
// predicted one by one. src points
// to the block's own position in the reference plane; reads reach 3 pixels
// beyond the block on every side, plus the vector's whole-pel part.
void predict_luma(const Dsp &dsp, const uint8_t *src, ptrdiff_t stride, int mvx, int mvy, int selection, int size,
                  uint8_t *dst, ptrdiff_t dst_stride);
// Chroma: vector in eighth pels, always bilinear; an 8x8 block.
void predict_chroma8(const Dsp &dsp, const uint8_t *src, ptrdiff_t stride, int mvx, int mvy, uint8_t *dst,
                     ptrdiff_t dst_stride);

inline void predict_luma8(const Dsp &dsp, const uint8_t *src, ptrdiff_t stride, int mvx, int mvy, int selection,
                          uint8_t *dst, ptrdiff_t dst_stride) {
    predict_luma(dsp, src, stride, mvx, mvy, selection, 8, dst, dst_stride);
}

void predict_init_c(Dsp &dsp);
void edge_filter12_c(uint8_t *p, ptrdiff_t pix, ptrdiff_t line, int limit);

// The same through the edge (loop) filter of an inter frame that enables
// it: a reference block straddling an 8-pixel boundary is smoothed across
// it first, with the frame's limit (kEdgeFilterLimit). Reads reach 2 pixels
// beyond the whole-pel block on every side (6 on the right), plus the vector.
void predict_luma8_filtered(const Dsp &dsp, const uint8_t *src, ptrdiff_t stride, int mvx, int mvy, int selection,
                            int limit, uint8_t *dst, ptrdiff_t dst_stride);
void predict_chroma8_filtered(const Dsp &dsp, const uint8_t *src, ptrdiff_t stride, int mvx, int mvy, int limit,
                              uint8_t *dst, ptrdiff_t dst_stride);

}  // namespace vp6

#endif
