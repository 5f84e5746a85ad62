// Motion-compensated prediction of one 8x8 block, as the decoder forms it.
#ifndef NORVANE_VP6_COMMON_PREDICT_H
#define NORVANE_VP6_COMMON_PREDICT_H

#include <cstddef>
#include <cstdint>

namespace vp6 {

// Luma: vector in quarter pels, four-tap filter of the given selection
// (bicubic) or bilinear when `bicubic` is false. src points to the block's
// own position in the reference plane; reads reach 3 pixels beyond the
// block on every side, plus the vector's whole-pel part.
void predict_luma8(const uint8_t *src, ptrdiff_t stride, int mvx, int mvy, bool bicubic, int selection,
                   uint8_t *dst, ptrdiff_t dst_stride);
// Chroma: vector in eighth pels, always bilinear.
void predict_chroma8(const uint8_t *src, ptrdiff_t stride, int mvx, int mvy, uint8_t *dst, ptrdiff_t dst_stride);

// The same through the edge (loop) filter of an inter frame that enables
// it: a reference block straddling an 8-pixel boundary is smoothed across
// it first, with the frame's limit (kEdgeFilterLimit). Reads reach 2 pixels
// beyond the whole-pel block on every side, plus the vector.
void predict_luma8_filtered(const uint8_t *src, ptrdiff_t stride, int mvx, int mvy, int selection, int limit,
                            uint8_t *dst, ptrdiff_t dst_stride);
void predict_chroma8_filtered(const uint8_t *src, ptrdiff_t stride, int mvx, int mvy, int limit, uint8_t *dst,
                              ptrdiff_t dst_stride);

}  // namespace vp6

#endif
