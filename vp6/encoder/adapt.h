// SPDX-License-Identifier: LGPL-2.1-or-later
// Probability adaptation: after a frame's decisions, the models that code its
// tokens and macroblock types more cheaply, where the saving pays for sending
// them. The result is the frame's ModelUpdates, which the bitstream writer
// sends; the models are left as the decoder will have them.
#ifndef NORVANE_VP6_ENCODER_ADAPT_H
#define NORVANE_VP6_ENCODER_ADAPT_H

#include <cstdint>
#include <vector>

#include "../common/models.h"
#include "syntax.h"

namespace vp6 {

struct ModelUpdates {
    uint8_t dc[2][11] = {};            // new value per node; 0: not sent
    bool mb_any[3] = {};               // macroblock-type statistics changed, per context
    int16_t mb_delta[3][10][2] = {};
    uint8_t run[2][14] = {};
    uint8_t ac[3][2][6][11] = {};      // [previous token type][plane type][group][node]
    uint8_t vector_dct[2] = {}, vector_sig[2] = {};  // per component; 0: not sent
    uint8_t vector_pdv[2][7] = {}, vector_fdv[2][8] = {};
};

// Coefficient models fitted to the frame's blocks. scratch holds the counts
// (kept by the caller so that frames allocate nothing).
void adapt_coefficient_models(Models &models, const std::vector<BlockCode> &blocks, bool key,
                              std::vector<uint32_t> &scratch, ModelUpdates &u);
// Macroblock-type statistics of an inter frame fitted to its types. The
// decoder reads them before the first macroblock, so they follow the modes.
void adapt_mb_type_models(Models &models, const std::vector<MbCode> &mbs, ModelUpdates &u);
// Vector models of an inter frame fitted to its coded deltas.
void adapt_vector_models(Models &models, const std::vector<MbCode> &mbs, std::vector<uint32_t> &scratch,
                         ModelUpdates &u);

}  // namespace vp6

#endif
