// SPDX-License-Identifier: LGPL-2.1-or-later
// The 8x8 transforms. The inverse is the decoder's (the VP3-family integer
// IDCT), bit for bit; the forward one only has to be close to its inverse.
// Coefficients are in raster order (row = vertical frequency), scaled as the
// decoder expects: four times the orthonormal DCT.
#ifndef NORVANE_VP6_COMMON_TRANSFORM_H
#define NORVANE_VP6_COMMON_TRANSFORM_H

#include <cstddef>
#include <cstdint>

#include "dsp.h"

namespace vp6 {

// C versions (the Dsp table's entries of the same names).
void fdct8x8_c(const int16_t residual[64], int16_t coeffs[64]);
// dst = clip(128 + idct(coeffs)); coeffs are left unchanged.
void idct_put_c(const int16_t coeffs[64], uint8_t *dst, ptrdiff_t stride);
// dst = clip(dst + idct(coeffs)).
void idct_add_c(const int16_t coeffs[64], uint8_t *dst, ptrdiff_t stride);
// The same for a block whose only coefficient is a DC that is a multiple of
// 4 (as every dequantised DC is): then the full transform adds (dc + 15) >> 5
// everywhere, which is also what decoders do for such blocks.
void idct_dc_add_c(int dc, const uint8_t *pred, ptrdiff_t pred_stride, uint8_t *dst, ptrdiff_t stride);
void idct_dc_put(int dc, uint8_t *dst, ptrdiff_t stride);
void transform_init_c(Dsp &dsp);

// The forward transform's basis: 2 * c(k) * cos((2n + 1) k pi / 16) in 1/8192.
const int (&forward_basis())[8][8];

}  // namespace vp6

#endif
