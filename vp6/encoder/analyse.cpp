// SPDX-License-Identifier: LGPL-2.1-or-later
// Analysis: each inter macroblock's mode and vector, and the frame's luma
// interpolation filter.
#include <cstdlib>
#include <cstring>

#include "../common/mvpred.h"
#include "../common/predict.h"
#include "encoder.h"
#include "syntax.h"

namespace vp6 {

namespace {
// An intra macroblock's coefficients, guessed before coding: bits per block.
// An intra block codes its DC and texture from nothing, where an inter block
// of the same SAD mostly refines; coded for real, flat areas cost about this.
// The real cost ranges widely with the footage (from about 8 on camera
// footage with real change to about 100): where a guess in that range would
// put intra on the other side of the best inter option, both are coded for
// real (see encode_mb).
constexpr int kIntraBitsPerBlock = 50;
constexpr int kIntraBitsLow = 0, kIntraBitsHigh = 150;
// Filter choice: every this many macroblocks sampled, at least this many
// with a fractional vector, and a switch only below this share of the
// current filter's SAD (each change costs header bits, and the previous
// vectors were found with the current filter).
constexpr size_t kFilterSampleStep = 3;
constexpr int kFilterMinSamples = 8;
constexpr int kFilterSwitchPercent = 98;
// A golden-frame macroblock breaks its neighbours' DC prediction and
// vector candidates: bits it is charged beyond its type's.
constexpr int kGoldenExtraBits = 24;
}  // namespace

int Encoder::choose_inter_mode(int col, int row, int q, MbOption *options, int &ctx) {
    vc_ = find_vector_candidates(mbs_.data(), mb_w_, mb_h_, col, row);
    const VectorCandidates &vc = vc_;
    const int(&cand)[2][2] = vc.mv;
    ctx = vc.ctx;
    const bool have_first = vc.has_nearest();
    const int basex = vc.delta_base_x(), basey = vc.delta_base_y();
    const uint8_t *tp = models_.mb_type[ctx][prev_type_];
    const double lambda = lambda_sad_[q] / 65536.0;  // SAD per 1/256 bit
    auto type_cost = [&](int t) {
        Coster c;
        code_mb_type(c, tp, prev_type_, t);
        return c.cost;
    };

    // Every option, in order of its estimated cost (first considered first
    // among equals). Only vectors that every decoder predicts alike: the
    // zero vector always is.
    int count = 0;
    auto add = [&](int t, int vx, int vy, double c) {
        int i = count++;
        for (; i > 0 && options[i - 1].cost > c; --i) options[i] = options[i - 1];
        options[i] = MbOption{t, vx, vy, t == kInterDelta ? vx - basex : 0, t == kInterDelta ? vy - basey : 0, c};
    };
    add(kInterNoMv, 0, 0, sad_whole(col, row, 0, 0) + lambda * type_cost(kInterNoMv));
    {
        // The last key frame where this one shows it again (background that
        // a moving object uncovers, at the key frame's quality).
        const Plane &src = input_.plane[0], &g = golden_.plane[0];
        const int sad = dsp_.sad16x16(src.row(row * 16) + col * 16, src.stride, g.row(row * 16) + col * 16, g.stride);
        add(kGoldenNoMv, 0, 0, sad + lambda * (type_cost(kGoldenNoMv) + kGoldenExtraBits * 256));
    }
    // The best option's prediction is kept for coding the macroblock.
    uint8_t trial[256];
    chosen_kept_ = false;
    auto consider = [&](int t, int vx, int vy, double extra_bits) {
        if (!mv_allowed(col, row, vx, vy) || !mc_safe(col, row, vx, vy)) return;
        const double c = sad_coded(col, row, vx, vy, trial) + lambda * (type_cost(t) + extra_bits);
        if (c < options[0].cost) {
            std::memcpy(chosen_pred_, trial, sizeof trial);
            chosen_vx_ = vx;
            chosen_vy_ = vy;
            chosen_kept_ = true;
        }
        add(t, vx, vy, c);
    };
    if (have_first) consider(kInterNear, cand[0][0], cand[0][1], 0);
    if (ctx == 0) consider(kInterNearer, cand[1][0], cand[1][1], 0);

    // Motion search around the best of a few predictors.
    const MbVector &colocated = mbs_[static_cast<size_t>(row) * mb_w_ + col];
    const int starts[4][2] = {{0, 0}, {cand[0][0], cand[0][1]}, {cand[1][0], cand[1][1]},
                              {colocated.mvx, colocated.mvy}};
    int vx, vy;
    if (search_motion(col, row, lambda, basex, basey, starts, 4, vx, vy)) {
        // The searched vector may equal a candidate, which is then cheaper to
        // code and was priced above already.
        if ((vx == 0 && vy == 0) || (have_first && vx == cand[0][0] && vy == cand[0][1]) ||
            (ctx == 0 && vx == cand[1][0] && vy == cand[1][1])) {
        } else {
            consider(kInterDelta, vx, vy, mv_cost(vx - basex, vy - basey));
        }
    }

    // Intra: the source against each 8x8 block's mean, plus its coefficients' likely cost.
    const Plane &src = input_.plane[0];
    const int intra_sad = dsp_.sad_mean16x16(src.row(row * 16) + col * 16, src.stride);
    const double intra_cost = intra_sad + lambda * (type_cost(kIntra) + 6 * 256 * kIntraBitsPerBlock);
    add(kIntra, 0, 0, intra_cost);
    intra_doubt_[0] = lambda * 6 * 256 * (kIntraBitsPerBlock - kIntraBitsLow);
    intra_doubt_[1] = lambda * 6 * 256 * (kIntraBitsHigh - kIntraBitsPerBlock);
    return count;
}

bool Encoder::intra_close(const MbOption &intra, const MbOption &inter) const {
    return intra.cost - intra_doubt_[0] <= inter.cost && intra.cost + intra_doubt_[1] >= inter.cost;
}

namespace {
// Libavcodec rounds a four-vector macroblock's chroma vector (the luma
// vectors' mean), NihAV truncates it: they agree when the sum's magnitude
// is 0 or 1 modulo 4.
bool chroma_sum_agrees(int sum) { return (std::abs(sum) & 3) <= 1; }
}  // namespace

bool Encoder::choose_four_mv(int col, int row, int q, int ctx, const MbOption &best, FourMv &f) {
    const double lambda = lambda_sad_[q] / 65536.0;
    const VectorCandidates &vc = vc_;
    const int basex = vc.delta_base_x(), basey = vc.delta_base_y();
    const Plane &src = input_.plane[0], &ref = ref_->plane[0];
    Coster type_bits;
    code_mb_type(type_bits, models_.mb_type[ctx][prev_type_], prev_type_, kInterFourMv);
    // The block's vector cost: its type (two bits) and its delta, if any.
    auto price = [&](int vx, int vy, uint8_t &sub) -> int {
        if (!vx && !vy) return sub = kSubNoMv, 512;
        if (vc.has_nearest() && vx == vc.mv[0][0] && vy == vc.mv[0][1]) return sub = kSubNearest, 512;
        if (vc.has_near() && vx == vc.mv[1][0] && vy == vc.mv[1][1]) return sub = kSubNear, 512;
        sub = kSubDelta;
        return 512 + mv_cost(vx - basex, vy - basey);
    };
    uint8_t pred[64];
    auto block_cost = [&](int b, int vx, int vy) {
        const int x0 = col * 16 + (b & 1) * 8, y0 = row * 16 + (b >> 1) * 8;
        if (!mv_allowed(col, row, vx, vy) || !luma_block_safe(x0, y0, vx, vy)) return 1e300;
        uint8_t sub;
        const int bits = price(vx, vy, sub);
        if (bits >= (1 << 24)) return 1e300;
        predict_luma8_filtered(dsp_, ref.row(y0) + x0, ref.stride, vx, vy, filter_, edge_limit_, pred, 8);
        return dsp_.sad8x8(src.row(y0) + x0, src.stride, pred, 8) + lambda * bits;
    };
    double total = lambda * type_bits.cost;
    double costs[4];
    for (int b = 0; b < 4; ++b) {
        int bx = best.vx, by = best.vy;
        double bc = block_cost(b, bx, by);
        auto try_at = [&](int vx, int vy) {
            const double c = block_cost(b, vx, vy);
            if (c < bc) bc = c, bx = vx, by = vy;
        };
        try_at(0, 0);
        if (vc.has_nearest()) try_at(vc.mv[0][0], vc.mv[0][1]);
        if (vc.has_near()) try_at(vc.mv[1][0], vc.mv[1][1]);
        for (int step = 4; step >= 1; step /= 2) {
            const int cx = bx, cy = by;
            for (int dy = -step; dy <= step; dy += step)
                for (int dx = -step; dx <= step; dx += step)
                    if (dx || dy) try_at(cx + dx, cy + dy);
        }
        f.vx[b] = bx, f.vy[b] = by, costs[b] = bc;
        if (bc >= 1e300) return false;
    }
    if (!settings_.luma_only) {
        // Nudge one block's vector where the mean would round and truncate apart.
        for (int comp = 0; comp < 2; ++comp) {
            int *v = comp ? f.vy : f.vx;
            if (chroma_sum_agrees(v[0] + v[1] + v[2] + v[3])) continue;
            double best_extra = 1e300;
            int best_b = -1, best_d = 0;
            for (int b = 0; b < 4; ++b)
                for (int d : {-1, 1, -2, 2}) {
                    const int sum = v[0] + v[1] + v[2] + v[3] + d;
                    if (!chroma_sum_agrees(sum)) continue;
                    const double c = comp ? block_cost(b, f.vx[b], f.vy[b] + d) : block_cost(b, f.vx[b] + d, f.vy[b]);
                    if (c < 1e300 && c - costs[b] < best_extra) best_extra = c - costs[b], best_b = b, best_d = d;
                }
            if (best_b < 0) return false;
            v[best_b] += best_d;
            costs[best_b] += best_extra;
        }
        const int cx = (f.vx[0] + f.vx[1] + f.vx[2] + f.vx[3]) / 4, cy = (f.vy[0] + f.vy[1] + f.vy[2] + f.vy[3]) / 4;
        if (!chroma_safe(col, row, cx, cy)) return false;
    }
    for (int b = 0; b < 4; ++b) {
        total += costs[b];
        price(f.vx[b], f.vy[b], f.sub[b]);
        f.dx[b] = f.sub[b] == kSubDelta ? f.vx[b] - basex : 0;
        f.dy[b] = f.sub[b] == kSubDelta ? f.vy[b] - basey : 0;
    }
    f.cost = total;
    return total < best.cost;
}

// The interpolation filter that best predicts this picture along the
// previous picture's fractional vectors, measured on a sample of macroblocks.
void Encoder::choose_filter() {
    if (!settings_.adaptive_filter) return;
    static constexpr int kSelections[] = {0, 4, 8, 12, 15};
    constexpr int kCount = sizeof kSelections / sizeof kSelections[0];
    long long sad[kCount] = {};
    int sampled = 0;
    uint8_t pred[256];
    const Plane &src = input_.plane[0];
    for (size_t i = 0; i < mbs_.size(); i += kFilterSampleStep) {
        const MbVector &m = mbs_[i];
        if (kMbRef[m.type] != kRefPrevious || !((m.mvx | m.mvy) & 3)) continue;
        const int col = static_cast<int>(i % static_cast<size_t>(mb_w_)), row = static_cast<int>(i / mb_w_);
        if (!mv_allowed(col, row, m.mvx, m.mvy)) continue;
        const uint8_t *sp = src.row(row * 16) + col * 16;
        for (int c = 0; c < kCount; ++c) {
            predict_mb_luma(col, row, m.mvx, m.mvy, kSelections[c], pred);
            sad[c] += dsp_.sad16x16(sp, src.stride, pred, 16);
        }
        ++sampled;
    }
    if (sampled < kFilterMinSamples) return;
    long long current = -1;
    int best = 0;
    for (int c = 0; c < kCount; ++c) {
        if (kSelections[c] == filter_) current = sad[c];
        if (sad[c] < sad[best]) best = c;
    }
    if (current >= 0 && sad[best] * 100 > current * kFilterSwitchPercent) return;
    filter_ = kSelections[best];
}

}  // namespace vp6
