// SPDX-License-Identifier: LGPL-2.1-or-later
#include "quant.h"

#include <algorithm>
#include <cstdlib>

namespace vp6 {

void sub8x8_c(const uint8_t *src, ptrdiff_t src_stride, const uint8_t *pred, ptrdiff_t pred_stride,
              int16_t residual[64]) {
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x)
            residual[y * 8 + x] = static_cast<int16_t>(src[y * src_stride + x] - pred[y * pred_stride + x]);
}

// Works on AC only: index 0 is never touched, and skipped positions in level and coeffs are not
// written, so both arrays must arrive zeroed if they are read whole.
int quantise_ac_c(const int16_t f[64], const uint8_t raster_of[64], const uint8_t *, int step, int round,
                  int max_level, int16_t level[64], int16_t coeffs[64]) {
    // Most levels are zero: those below the dead zone skip the division.
    const int zero_below = (256 - round) * step;
    int count = 1;
    for (int i = 1; i < 64; ++i) {
        const int c = f[raster_of[i]];
        if (std::abs(c) * 256 < zero_below) continue;
        // With step 10 and round 128, |c| = 4 gives 1024, below the 1280 threshold, and is
        // skipped; |c| = 5 gives (1280 + 1280) / 2560 = 1.
        const int l = std::min((std::abs(c) * 256 + round * step) / (256 * step), max_level);
        level[i] = static_cast<int16_t>(c < 0 ? -l : l);
        coeffs[raster_of[i]] = static_cast<int16_t>(level[i] * step);
        // One past the last coded scan index; it stays 1 when no AC level survives.
        count = i + 1;
    }
    return count;
}

void quant_init_c(Dsp &dsp) {
    dsp.sub8x8 = sub8x8_c;
    dsp.quantise_ac = quantise_ac_c;
}

void scan_maps(const uint8_t scan[64], const uint8_t zigzag[64], uint8_t raster_of[64], uint8_t scan_of[64]) {
    for (int i = 0; i < 64; ++i) {
        raster_of[i] = zigzag[scan[i]];
        // Inverts raster_of, which needs scan and zigzag to be permutations of 0..63; a duplicate
        // would leave entries unset.
        scan_of[raster_of[i]] = static_cast<uint8_t>(i);
    }
}

}  // namespace vp6
