// SPDX-License-Identifier: LGPL-2.1-or-later
#include "dcpred.h"

#include <algorithm>
#include <cstring>

namespace vp6 {

// Predicts each block's DC from its left and above neighbours, with a table of last DCs per plane
// and reference to fall back on. Storage has to be sized before a frame starts, and the frame and
// row resets clear the state that would otherwise leak in from earlier blocks. A block must be
// predicted before it is updated, because the update overwrites the very neighbour entries that
// the prediction reads.
void DcPredictor::allocate(int mb_w) {
    above_[0].assign(static_cast<size_t>(mb_w) * 2, Neighbour{});
    above_[1].assign(static_cast<size_t>(mb_w), Neighbour{});
    above_[2].assign(static_cast<size_t>(mb_w), Neighbour{});
}

void DcPredictor::start_frame() {
    std::memset(last_, 0, sizeof last_);
    last_[1][kRefCurrent] = last_[2][kRefCurrent] = 128;
    for (auto &a : above_) std::fill(a.begin(), a.end(), Neighbour{0, kRefNone, 0});
}

void DcPredictor::start_row() {
    for (auto &l : left_) l = Neighbour{0, kRefNone, 0};
}

void DcPredictor::save(int col, Saved &s) const {
    std::memcpy(s.left, left_, sizeof left_);
    // Blocks 0, 1, 4 and 5 reach each above entry of the column once; blocks 2 and 3 share the
    // entries of 0 and 1.
    for (int b = 0; b < 4; ++b) s.above[b] = above_of(col, b < 2 ? b : b + 2);
    std::memcpy(s.last, last_, sizeof last_);
}

void DcPredictor::restore(int col, const Saved &s) {
    std::memcpy(left_, s.left, sizeof left_);
    for (int b = 0; b < 4; ++b) above_of(col, b < 2 ? b : b + 2) = s.above[b];
    std::memcpy(last_, s.last, sizeof last_);
}

int DcPredictor::predict(int col, int b, RefFrame ref) const {
    const Neighbour &left = left_[left_index(b)];
    const Neighbour &above = above_of(col, b);
    int dc = 0, n = 0;
    if (left.ref == ref) dc += left.dc, ++n;
    if (above.ref == ref) dc += above.dc, ++n;
    if (n == 0) return last_[plane_of(b)][ref];
    // Division truncates toward zero: -3 and -4 sum to -7 and predict -3, where a shift would give
    // -4.
    return n == 2 ? dc / 2 : dc;
}

void DcPredictor::update(int col, int b, RefFrame ref, int dc, bool residual_nonzero) {
    last_[plane_of(b)][ref] = static_cast<int16_t>(dc);
    const Neighbour n{static_cast<int16_t>(dc), ref, static_cast<uint8_t>(residual_nonzero)};
    left_[left_index(b)] = n;
    above_of(col, b) = n;
}

}  // namespace vp6
