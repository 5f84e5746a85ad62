// SPDX-License-Identifier: LGPL-2.1-or-later
#include "models.h"

#include <algorithm>
#include <cstring>

namespace vp6 {

// Resets the probability models and derives working tables from them: the coefficient scan from
// the band table, the DC node probabilities from the per-plane values, and the macroblock type
// tree from the type statistics. A derived table does not follow its source by itself, so the
// matching derive method has to run after the source changes. The reset does this for the scan
// only.
void Models::reset_for_key_frame() {
    std::memcpy(vector_dct, kDefaultVectorDct, sizeof vector_dct);
    std::memcpy(vector_sig, kDefaultVectorSig, sizeof vector_sig);
    std::memcpy(vector_fdv, kDefaultVectorFdv, sizeof vector_fdv);
    std::memcpy(vector_pdv, kDefaultVectorPdv, sizeof vector_pdv);
    std::memcpy(run, kDefaultRunModel, sizeof run);
    std::memcpy(reorder, kDefaultReorder, sizeof reorder);
    std::memcpy(mb_stats, kDefaultMbTypeStats, sizeof mb_stats);
    derive_scan();
}

// Each position matches at most one band, so idx ends at 64 or below and the writes stay inside
// scan.
void Models::derive_scan() {
    // Index 0 is the DC; the rest are taken band by band, zig-zag order within a band.
    int idx = 1;
    scan[0] = 0;
    for (int band = 0; band < 16; ++band)
        for (int pos = 1; pos < 64; ++pos)
            if (reorder[pos] == band) scan[idx++] = static_cast<uint8_t>(pos);
    // A reorder table whose bands miss positions leaves the tail as the decoder does: unchanged.
}

void Models::derive_dc_type() {
    for (int pt = 0; pt < 2; ++pt)
        for (int ctx = 0; ctx < 3; ++ctx)
            for (int node = 0; node < 5; ++node) {
                // A value of 128 with weight 200 and offset 10 gives (25600 + 128) >> 8 = 100,
                // then 110. The clamp below keeps a probability of 0 out.
                const int v = ((dc_value[pt][node] * kDcContextLinear[ctx][node][0] + 128) >> 8) +
                              kDcContextLinear[ctx][node][1];
                dc_type[pt][ctx][node] = static_cast<uint8_t>(std::clamp(v, 1, 255));
            }
}

void Models::derive_mb_type() {
    for (int ctx = 0; ctx < 3; ++ctx) {
        int w[10];
        for (int t = 0; t < 10; ++t) w[t] = 100 * mb_stats[ctx][t][1];
        for (int prev = 0; prev < 10; ++prev) {
            const int stay = mb_stats[ctx][prev][0], go = mb_stats[ctx][prev][1];
            uint8_t *p = mb_type[ctx][prev];
            // With stay 30 and go 10 this is 255 - 7650 / 41 = 69. The added 1 prevents a division
            // by zero when both counts are 0.
            p[0] = static_cast<uint8_t>(255 - (255 * stay) / (1 + stay + go));
            int q[10];
            std::copy(w, w + 10, q);
            q[prev] = 0;  // the previous type has its own flag
            const int q02 = q[0] + q[2], q34 = q[3] + q[4], q0234 = q02 + q34;
            const int q17 = q[1] + q[7], q56 = q[5] + q[6], q89 = q[8] + q[9];
            const int q5689 = q56 + q89, q156789 = q17 + q5689;
            // Each split is 1 + 255 * part / (1 + total); the part never exceeds the total, so the
            // result stays within 1..255, and an empty subtree gives 1.
            p[1] = static_cast<uint8_t>(1 + 255 * q0234 / (1 + q0234 + q156789));
            p[2] = static_cast<uint8_t>(1 + 255 * q02 / (1 + q0234));
            p[3] = static_cast<uint8_t>(1 + 255 * q17 / (1 + q156789));
            p[4] = static_cast<uint8_t>(1 + 255 * q[0] / (1 + q02));
            p[5] = static_cast<uint8_t>(1 + 255 * q[3] / (1 + q34));
            p[6] = static_cast<uint8_t>(1 + 255 * q[1] / (1 + q17));
            p[7] = static_cast<uint8_t>(1 + 255 * q56 / (1 + q5689));
            p[8] = static_cast<uint8_t>(1 + 255 * q[5] / (1 + q56));
            p[9] = static_cast<uint8_t>(1 + 255 * q[8] / (1 + q89));
        }
    }
}

}  // namespace vp6
