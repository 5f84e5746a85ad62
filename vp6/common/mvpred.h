// SPDX-License-Identifier: LGPL-2.1-or-later
// Motion-vector candidates of a macroblock: the neighbours a decoder looks at
// for the "nearest" and "near" vectors, and what a coded delta is added to.
#ifndef NORVANE_VP6_COMMON_MVPRED_H
#define NORVANE_VP6_COMMON_MVPRED_H

#include <cstdint>

#include "tables.h"

namespace vp6 {

// What the candidate rule needs of a decoded macroblock.
struct MbVector {
    uint8_t type;    // MbType
    int16_t mvx, mvy;  // quarter pels
};

struct VectorCandidates {
    int ctx = 1;                     // type context: 0 two candidates, 1 none, 2 one
    int mv[2][2] = {{0, 0}, {0, 0}}; // nearest, near; zero where absent
    int first_pos = 12;              // neighbour index of the nearest; 12 when there is none

    bool has_nearest() const { return ctx != 1; }
    bool has_near() const { return ctx == 0; }
    // A delta vector is coded relative to the nearest candidate only when that
    // comes from one of the two closest neighbours.
    int delta_base_x() const { return has_nearest() && first_pos < 2 ? mv[0][0] : 0; }
    int delta_base_y() const { return has_nearest() && first_pos < 2 ? mv[0][1] : 0; }
};

// mbs holds mb_w x mb_h macroblocks row by row; those at and after (col, row)
// in coding order are not read.
VectorCandidates find_vector_candidates(const MbVector *mbs, int mb_w, int mb_h, int col, int row);

}  // namespace vp6

#endif
