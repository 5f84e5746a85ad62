// SPDX-License-Identifier: LGPL-2.1-or-later
// Rate-distortion quantisation of a block's AC levels: each quantised level
// may become one smaller or zero, and the block may end earlier, where the
// squared error this adds is worth less than the bits it saves, priced by
// the frame's token models.
#ifndef NORVANE_VP6_ENCODER_TRELLIS_H
#define NORVANE_VP6_ENCODER_TRELLIS_H

#include <cstdint>

#include "../common/models.h"

namespace vp6 {

// The frame's token prices in 1/256 bits, from its models.
struct TokenCosts {
    static constexpr int kTable = 64;  // levels priced from the table; larger ones as coded
    // A non-zero token's tree below the "not zero" node, with its sign: [plane type][previous][group][level].
    uint16_t value[2][3][6][kTable + 1];
    uint16_t nonzero[2][3][6];  // the "not zero" node, where it is coded
    uint16_t eob[2][3][6];      // a zero token that ends the block
    uint16_t run_start[2][3][6];  // a zero token that starts a run
    uint16_t run[2][64];        // [first index >= 6][run length]
    const Models *models = nullptr;

    void build(const Models &m);
    // A level a >= 1 in a context, the "not zero" node excluded.
    int level(int pt, int prev, int group, int a) const;
};

// Rewrites level[1..count-1] (scan order) and coeffs (raster order, level x
// step) to lower SSE (in the transform's domain) + lambda x cost; returns
// the new count (1 + last non-zero index, at least 1). f holds the block's
// transform by raster index; dc_prev is the DC token's type (0 zero, 1 one,
// 2 larger).
int rd_quantise(const TokenCosts &tc, int pt, int dc_prev, const int16_t f[64], const uint8_t raster_of[64],
                int step, double lambda, int count, int16_t level[64], int16_t coeffs[64]);

}  // namespace vp6

#endif
