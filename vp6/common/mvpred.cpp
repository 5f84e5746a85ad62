// SPDX-License-Identifier: LGPL-2.1-or-later
#include "mvpred.h"

namespace vp6 {

// Walks the neighbour positions in table order and gathers the first two distinct non-zero vectors
// of macroblocks predicted from the previous frame, stopping at the second.
VectorCandidates find_vector_candidates(const MbVector *mbs, int mb_w, int mb_h, int col, int row) {
    VectorCandidates v;
    int n = 0;
    for (int pos = 0; pos < 12; ++pos) {
        const int c = col + kCandidatePos[pos][0], r = row + kCandidatePos[pos][1];
        if (c < 0 || c >= mb_w || r < 0 || r >= mb_h) continue;
        const MbVector &m = mbs[static_cast<long>(r) * mb_w + c];
        if (kMbRef[m.type] != kRefPrevious) continue;
        // Before the first find mv[0] is still zero, so the comparison with it rejects nothing but
        // zero vectors.
        if ((m.mvx == v.mv[0][0] && m.mvy == v.mv[0][1]) || (m.mvx == 0 && m.mvy == 0)) continue;
        v.mv[n][0] = m.mvx;
        v.mv[n][1] = m.mvy;
        if (++n > 1) {
            v.ctx = 0;
            return v;
        }
        // Reached only by the first find, since the second returns above.
        v.first_pos = pos;
    }
    v.ctx = n == 0 ? 1 : 2;
    return v;
}

}  // namespace vp6
