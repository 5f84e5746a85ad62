// SPDX-License-Identifier: LGPL-2.1-or-later
// The adaptive probability models of a VP6 stream, kept exactly as a decoder
// keeps them, so that the encoder codes with the decoder's probabilities.
#ifndef NORVANE_VP6_COMMON_MODELS_H
#define NORVANE_VP6_COMMON_MODELS_H

#include <cstdint>

#include "tables.h"

namespace vp6 {

struct Models {
    uint8_t vector_dct[2];    // chance of the short vector form, per component
    uint8_t vector_sig[2];    // chance of a positive delta
    uint8_t vector_pdv[2][7]; // short form tree
    uint8_t vector_fdv[2][8]; // long form bits
    uint8_t dc_value[2][11];  // [plane type][node]
    uint8_t dc_type[2][3][5]; // derived from dc_value: [plane type][context][node]
    uint8_t ac[2][3][6][11];  // [plane type][previous token type][group][node]
    uint8_t run[2][14];       // [index >= 6][node]
    uint8_t reorder[64];
    uint8_t scan[64];         // coefficient index -> zig-zag position
    uint8_t mb_stats[3][10][2];
    uint8_t mb_type[3][10][10]; // derived from mb_stats: [context][previous type][node]

    // What a key frame resets (everything but the coefficient value models,
    // which a key frame's header sets explicitly).
    void reset_for_key_frame();
    void derive_scan();
    void derive_dc_type();
    void derive_mb_type();
};

}  // namespace vp6

#endif
