// SPDX-License-Identifier: LGPL-2.1-or-later
// Residuals and quantisation of 8x8 blocks (C versions; see Dsp).
#ifndef NORVANE_VP6_COMMON_QUANT_H
#define NORVANE_VP6_COMMON_QUANT_H

#include <cstddef>
#include <cstdint>

#include "dsp.h"

namespace vp6 {

void sub8x8_c(const uint8_t *src, ptrdiff_t src_stride, const uint8_t *pred, ptrdiff_t pred_stride,
              int16_t residual[64]);
int quantise_ac_c(const int16_t f[64], const uint8_t raster_of[64], const uint8_t scan_of[64], int step, int round,
                  int max_level, int16_t level[64], int16_t coeffs[64]);
void quant_init_c(Dsp &dsp);

// The two maps quantise_ac takes, from a coefficient order (scan index ->
// zig-zag position) and the zig-zag itself (zig-zag position -> raster).
void scan_maps(const uint8_t scan[64], const uint8_t zigzag[64], uint8_t raster_of[64], uint8_t scan_of[64]);

}  // namespace vp6

#endif
