// SPDX-License-Identifier: LGPL-2.1-or-later
#include "sad.h"

#include <cstdlib>

namespace vp6 {

namespace {

template <int W, int H>
int sad(const uint8_t *a, ptrdiff_t as, const uint8_t *b, ptrdiff_t bs) {
    int s = 0;
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) s += std::abs(a[y * as + x] - b[y * bs + x]);
    return s;
}

}  // namespace

int sad16x16_c(const uint8_t *a, ptrdiff_t as, const uint8_t *b, ptrdiff_t bs) { return sad<16, 16>(a, as, b, bs); }
int sad8x8_c(const uint8_t *a, ptrdiff_t as, const uint8_t *b, ptrdiff_t bs) { return sad<8, 8>(a, as, b, bs); }

// Measures how far each 8x8 quadrant strays from its own mean, with no reference block. A flat
// quadrant adds 0, even if its neighbours differ in brightness.
int sad_mean16x16_c(const uint8_t *a, ptrdiff_t as) {
    int s = 0;
    for (int b = 0; b < 4; ++b) {
        // Bit 1 of b picks the lower half and bit 0 the right half, so b = 2 starts at row 8,
        // column 0.
        const uint8_t *p = a + (b >> 1) * 8 * as + (b & 1) * 8;
        int sum = 0;
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x) sum += p[y * as + x];
        // Rounds to nearest over 64 pixels: a sum of 100 gives 132 >> 6 = 2.
        const int mean = (sum + 32) >> 6;
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x) s += std::abs(p[y * as + x] - mean);
    }
    return s;
}

void sad_init_c(Dsp &dsp) {
    dsp.sad16x16 = sad16x16_c;
    dsp.sad8x8 = sad8x8_c;
    dsp.sad_mean16x16 = sad_mean16x16_c;
}

}  // namespace vp6
