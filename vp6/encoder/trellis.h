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

// The frame's token prices in 1/256 bits, from its models, and the same
// times lambda (the search's currency, made once a frame).
struct TokenCosts {
    static constexpr int kTable = 64;  // levels priced from the table; larger ones as coded
    // A non-zero token's tree below the "not zero" node, with its sign: [plane type][previous][group][level].
    uint16_t value[2][3][6][kTable + 1];
    uint16_t nonzero[2][3][6];  // the "not zero" node, where it is coded
    uint16_t eob[2][3][6];      // a zero token that ends the block
    uint16_t run_start[2][3][6];  // a zero token that starts a run
    uint16_t run[2][64];        // [first index >= 6][run length]
    const Models *models = nullptr;
    double lambda = 0;
    double level_l[2][6][kTable + 1];          // lambda x value[pt][0]: a level after a run
    double after_l[2][3][6][kTable + 1];       // lambda x (nonzero + value): a level after a level or the DC
    double eob_l[2][3][65];                    // lambda x eob, by the index of the token; none at 64
    double run_start_l[2][3][65];              // lambda x run_start, likewise
    double run_l[2][64];                       // lambda x run

    void build(const Models &m, double lambda);
    // A level a >= 1 in a context, the "not zero" node excluded.
    int level(int pt, int prev, int group, int a) const;
};

// Takes level[1..63] (scan order) and coeffs (raster order, level x step)
// as quantised with a rounding offset no larger than round (1/256 of a
// step, levels capped at max_level), rounds them again with round, and
// rewrites them to lower SSE (in the transform's domain) + tc.lambda x cost;
// returns the new count (1 + last non-zero index, at least 1). f holds the
// block's transform by raster index; dc_prev is the DC token's type (0
// zero, 1 one, 2 larger).
int rd_quantise(const TokenCosts &tc, int pt, int dc_prev, const int16_t f[64], const uint8_t raster_of[64],
                int step, int round, int max_level, int16_t level[64], int16_t coeffs[64]);

}  // namespace vp6

#endif
