// SPDX-License-Identifier: LGPL-2.1-or-later
// DC prediction: each block's DC is coded as the difference from its left and
// above neighbours of the same reference frame, or from the last DC coded for
// that plane and reference when neither neighbour shares it.
#ifndef NORVANE_VP6_COMMON_DCPRED_H
#define NORVANE_VP6_COMMON_DCPRED_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "tables.h"

namespace vp6 {

class DcPredictor {
public:
    void allocate(int mb_w);
    void start_frame();
    void start_row();

    // Block b of a macroblock: 0..3 luma in raster order, 4 U, 5 V.
    // The token context: how many of the two neighbours had a non-zero DC residual.
    int context(int col, int b) const {
        return left_[left_index(b)].nonzero + above_of(col, b).nonzero;
    }
    int predict(int col, int b, RefFrame ref) const;
    // Records the block's reconstructed DC (in quantiser steps).
    void update(int col, int b, RefFrame ref, int dc, bool residual_nonzero);

private:
    struct Neighbour {
        int16_t dc;
        int8_t ref;
        uint8_t nonzero;
    };

public:
    // What coding the macroblock in column col may change, to try a coding and take it back.
    struct Saved {
        Neighbour left[4], above[4];
        int16_t last[3][3];
    };
    void save(int col, Saved &s) const;
    void restore(int col, const Saved &s);

private:
    static int plane_of(int b) { return b < 4 ? 0 : b - 3; }
    static int left_index(int b) { return b < 4 ? b >> 1 : b - 2; }
    static size_t above_index(int col, int b) { return static_cast<size_t>(b < 4 ? 2 * col + (b & 1) : col); }
    const Neighbour &above_of(int col, int b) const { return above_[plane_of(b)][above_index(col, b)]; }
    Neighbour &above_of(int col, int b) { return above_[plane_of(b)][above_index(col, b)]; }

    std::vector<Neighbour> above_[3];
    Neighbour left_[4] = {};
    int16_t last_[3][3] = {};  // [plane][reference]
};

}  // namespace vp6

#endif
