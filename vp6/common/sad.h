// SPDX-License-Identifier: LGPL-2.1-or-later
// Sums of absolute differences for motion search (C versions; the encoder
// reaches the fastest ones through its Dsp table).
#ifndef NORVANE_VP6_COMMON_SAD_H
#define NORVANE_VP6_COMMON_SAD_H

#include <cstddef>
#include <cstdint>

#include "dsp.h"

namespace vp6 {

int sad16x16_c(const uint8_t *a, ptrdiff_t as, const uint8_t *b, ptrdiff_t bs);
int sad8x8_c(const uint8_t *a, ptrdiff_t as, const uint8_t *b, ptrdiff_t bs);
int sad_mean16x16_c(const uint8_t *a, ptrdiff_t as);
void sad_init_c(Dsp &dsp);

}  // namespace vp6

#endif
