// SPDX-License-Identifier: LGPL-2.1-or-later
// Macroblock coding: prediction, transform, quantisation and the
// reconstruction the decoder will make of it.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "../common/mvpred.h"
#include "../common/predict.h"
#include "../common/quant.h"
#include "../common/transform.h"
#include "encoder.h"
#include "syntax.h"
#include "trellis.h"

namespace vp6 {

namespace {
// Quantiser rounding offsets in 1/256 of a step: a dead zone that favours
// zeros, wider for inter blocks, whose residual is mostly noise.
constexpr int kIntraDcRound = 128;
constexpr int kInterDcRound = 90;
constexpr int kIntraAcRound = 86;
constexpr int kInterAcRound = 60;
// Chroma AC rounds this much lower, down to a small dead zone of its own:
// luma carries most of what the eye sees, and the bits go there.
constexpr int kChromaAcRoundCut = 80;
constexpr int kChromaAcRoundFloor = -20;
// Inter luma blocks with at least this many coefficient indices coded go
// through the rate-distortion search up to this speed (on sparser ones the
// dead zone already chooses as well), from levels rounded this way, with
// squared error worth this many times the mode decision's lambda. At every
// quantiser: at the finest ones it keeps detail that testsrc2 needs and drops
// the noise that camera footage brings, where any one dead zone serves only
// one of them.
constexpr int kTrellisMinCount = 4;
constexpr int kTrellisRound = 100;
constexpr int kTrellisSpeed = 1;
constexpr double kTrellisLambdaScale = 2.0;
static_assert(kInterAcRound <= kTrellisRound, "rd_quantise rounds up only");
// The transform's coefficients are 4x orthonormal ones: their squared error
// is 16 times the pixels'.
constexpr double kCoeffSsePerPixelSse = 16.0;
}  // namespace

void Encoder::code_residual(int col, int b, int plane, int x, int y, const uint8_t *pred, ptrdiff_t pred_stride,
                            bool intra, int q, RefFrame ref, BlockCode &bc) {
    Plane &out = cur_->plane[plane];
    uint8_t *dst = out.row(y) + x;
    bc.dc_ctx = static_cast<uint8_t>(dc_.context(col, b));
    const int pred_dc = dc_.predict(col, b, ref);

    const int dc_step = kDcDequant[q] * 4, ac_step = kAcDequant[q] * 4;
    std::memset(bc.level, 0, sizeof bc.level);
    int16_t coeffs[64] = {};
    int dc_q = pred_dc;
    int count = 1;
    if (!copy_frame_ && !(settings_.luma_only && plane != 0)) {
        const Plane &src = input_.plane[plane];
        const uint8_t *s = src.row(y) + x;
        static constexpr uint8_t kGrey[8] = {128, 128, 128, 128, 128, 128, 128, 128};
        int16_t residual[64];
        dsp_.sub8x8(s, src.stride, pred ? pred : kGrey, pred ? pred_stride : 0, residual);
        int16_t f[64];
        dsp_.fdct8x8(residual, f);
        const int dc_round = intra ? kIntraDcRound : kInterDcRound;
        const int luma_round = intra ? kIntraAcRound : kInterAcRound;
        const int ac_round = plane ? std::max(kChromaAcRoundFloor, luma_round - kChromaAcRoundCut) : luma_round;
        const int dc_max = std::min(32767 / dc_step, 2 * kMaxLevel);
        dc_q = (std::abs(f[0]) * 256 + dc_round * dc_step) / (256 * dc_step);
        dc_q = std::min(dc_q, dc_max);
        if (f[0] < 0) dc_q = -dc_q;
        dc_q = std::clamp(dc_q, pred_dc - kMaxLevel, pred_dc + kMaxLevel);
        const int ac_max = std::min(32767 / ac_step, kMaxLevel);
        count = dsp_.quantise_ac(f, raster_of_, scan_of_, ac_step, ac_round, ac_max, bc.level, coeffs);
        if (!intra && plane == 0 && count >= kTrellisMinCount && settings_.speed <= kTrellisSpeed) {
            const int r = dc_q - pred_dc;
            const int dc_prev = r == 0 ? 0 : std::abs(r) == 1 ? 1 : 2;
            count = rd_quantise(token_costs_, 0, dc_prev, f, raster_of_, ac_step, kTrellisRound, ac_max, bc.level, coeffs);
        }
    }
    const int r = dc_q - pred_dc;
    bc.level[0] = static_cast<int16_t>(r);
    bc.count = static_cast<uint8_t>(count);
    coeffs[0] = static_cast<int16_t>(dc_q * dc_step);
    dc_.update(col, b, ref, dc_q, r != 0);

    if (settings_.luma_only && plane != 0) return;  // never shown: no picture to keep
    if (count == 1) {
        if (intra)
            idct_dc_put(coeffs[0], dst, out.stride);
        else
            dsp_.idct_dc_add(coeffs[0], pred, pred_stride, dst, out.stride);
    } else if (intra) {
        dsp_.idct_put(coeffs, dst, out.stride);
    } else {
        for (int yy = 0; yy < 8; ++yy) std::memcpy(dst + yy * out.stride, pred + yy * pred_stride, 8);
        dsp_.idct_add(coeffs, dst, out.stride);
    }
}

namespace {
// Options coded for real before the choice, by speed (the thorough speed
// only: it halves the frame rate for a tenth of a dB); otherwise the
// estimate decides.
constexpr int kRdTrials[3] = {3, 1, 1};
// Up to this speed intra and the best inter option are coded for real where
// their estimates are close (see Encoder::intra_close).
constexpr int kIntraTrialSpeed = 1;
// Four-vector macroblocks are tried up to this speed (the thorough one: at
// the normal speed they would cost a third of the frame rate for a quarter
// dB on testsrc2 and nothing on the other sources), where the best option's
// estimated cost (SAD and bits) exceeds this; one the estimate prefers is
// coded both ways and kept where it costs less for real (squared error and
// bits: +0.1 to +0.5 dB at 300k and 1M).
constexpr int kFourMvSpeed = 0;
constexpr double kFourMvMinCost = 1024;
constexpr int kSubTypeBits = 2;  // each block's type in a four-vector macroblock, sent as plain bits

int sse(const uint8_t *a, ptrdiff_t as, const uint8_t *b, ptrdiff_t bs, int n) {
    int s = 0;
    for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x) {
            const int d = a[y * as + x] - b[y * bs + x];
            s += d * d;
        }
    return s;
}
}  // namespace

void Encoder::code_mb(int col, int row, int q, int type, int mvx, int mvy) {
    const size_t i = static_cast<size_t>(row) * mb_w_ + col;
    const RefFrame ref = kMbRef[type];
    const bool intra = type == kIntra;
    // Analysis predicted the chosen vector's luma already.
    const bool kept = ref == kRefPrevious && chosen_kept_ && chosen_vx_ == mvx && chosen_vy_ == mvy;
    const Picture &refpic = ref == kRefGolden ? golden_ : *ref_;
    uint8_t pred[64];
    for (int b = 0; b < 6; ++b) {
        const int plane = b < 4 ? 0 : b - 3;
        const int x = b < 4 ? col * 16 + (b & 1) * 8 : col * 8;
        const int y = b < 4 ? row * 16 + (b >> 1) * 8 : row * 8;
        const uint8_t *p = nullptr;
        if (kept && plane == 0) {
            code_residual(col, b, plane, x, y, chosen_pred_ + (b >> 1) * 8 * 16 + (b & 1) * 8, 16, intra, q, ref,
                          blocks_[i * 6 + b]);
            continue;
        }
        if (!intra && !(settings_.luma_only && plane)) {
            const Plane &rp = refpic.plane[plane];
            if (plane == 0)
                predict_luma8_filtered(dsp_, rp.row(y) + x, rp.stride, mvx, mvy, filter_, edge_limit_, pred, 8);
            else
                predict_chroma8_filtered(dsp_, rp.row(y) + x, rp.stride, mvx, mvy, edge_limit_, pred, 8);
            p = pred;
        }
        code_residual(col, b, plane, x, y, p, 8, intra, q, ref, blocks_[i * 6 + b]);
    }
}

void Encoder::code_mb_four(int col, int row, int q, const FourMv &f) {
    const size_t i = static_cast<size_t>(row) * mb_w_ + col;
    uint8_t pred[64];
    for (int b = 0; b < 4; ++b) {
        const int x = col * 16 + (b & 1) * 8, y = row * 16 + (b >> 1) * 8;
        const Plane &rp = ref_->plane[0];
        predict_luma8_filtered(dsp_, rp.row(y) + x, rp.stride, f.vx[b], f.vy[b], filter_, edge_limit_, pred, 8);
        code_residual(col, b, 0, x, y, pred, 8, false, q, kRefPrevious, blocks_[i * 6 + b]);
    }
    // Chroma follows the mean vector, truncated (analysis kept to sums where rounding agrees).
    const int cx = (f.vx[0] + f.vx[1] + f.vx[2] + f.vx[3]) / 4, cy = (f.vy[0] + f.vy[1] + f.vy[2] + f.vy[3]) / 4;
    for (int b = 4; b < 6; ++b) {
        const Plane &rp = ref_->plane[b - 3];
        const uint8_t *p = nullptr;
        if (!settings_.luma_only) {
            predict_chroma8_filtered(dsp_, rp.row(row * 8) + col * 8, rp.stride, cx, cy, edge_limit_, pred, 8);
            p = pred;
        }
        code_residual(col, b, b - 3, col * 8, row * 8, p, 8, false, q, kRefPrevious, blocks_[i * 6 + b]);
    }
}

double Encoder::coded_cost(int col, int row, int q, int header_bits) const {
    Coster bits;
    bits.cost = header_bits;
    const size_t i = static_cast<size_t>(row) * mb_w_ + col;
    for (int b = 0; b < 6; ++b) {
        const BlockCode &bc = blocks_[i * 6 + b];
        code_tokens(bits, models_, b > 3 ? 1 : 0, bc.dc_ctx, bc.level, bc.count);
    }
    const Plane &s0 = input_.plane[0], &r0 = cur_->plane[0];
    int err = sse(s0.row(row * 16) + col * 16, s0.stride, r0.row(row * 16) + col * 16, r0.stride, 16);
    if (!settings_.luma_only)
        for (int p = 1; p < 3; ++p) {
            const Plane &s = input_.plane[p], &r = cur_->plane[p];
            err += sse(s.row(row * 8) + col * 8, s.stride, r.row(row * 8) + col * 8, r.stride, 8);
        }
    return err + lambda_sse_[q] * bits.cost;
}

double Encoder::trial_mb(int col, int row, int q, int ctx, const MbOption &o) {
    code_mb(col, row, q, o.type, o.vx, o.vy);
    Coster bits;
    code_mb_type(bits, models_.mb_type[ctx][prev_type_], prev_type_, o.type);
    if (o.type == kInterDelta) bits.cost += mv_cost(o.dx, o.dy);
    return coded_cost(col, row, q, bits.cost);
}

int Encoder::code_cheapest(int col, int row, int q, int ctx, const MbOption *options, const int *set, int n,
                           double &cost) {
    DcPredictor::Saved saved;
    dc_.save(col, saved);
    // The likeliest winner, first in the list, is coded last: its coding is
    // then in place (the first of equals still wins).
    int pick = -1;
    for (int t = n - 1; t >= 0; --t) {
        if (t < n - 1) dc_.restore(col, saved);
        const double j = trial_mb(col, row, q, ctx, options[set[t]]);
        if (pick < 0 || j <= cost) cost = j, pick = t;
    }
    if (pick != 0) {
        dc_.restore(col, saved);
        trial_mb(col, row, q, ctx, options[set[pick]]);
    }
    return set[pick];
}

bool Encoder::four_mv_pays(int col, int row, int q, int ctx, const FourMv &f, double one) {
    DcPredictor::Saved saved;
    dc_.save(col, saved);
    code_mb_four(col, row, q, f);
    dc_.restore(col, saved);
    Coster bits;
    code_mb_type(bits, models_.mb_type[ctx][prev_type_], prev_type_, kInterFourMv);
    bits.cost += 4 * kSubTypeBits * 256;
    for (int b = 0; b < 4; ++b)
        if (f.sub[b] == kSubDelta) bits.cost += mv_cost(f.dx[b], f.dy[b]);
    return coded_cost(col, row, q, bits.cost) < one;
}

void Encoder::start_residuals(bool key, int q) {
    scan_maps(models_.scan, kZigzag, raster_of_, scan_of_);
    if (!key && !copy_frame_ && settings_.speed <= kTrellisSpeed)
        token_costs_.build(models_, kCoeffSsePerPixelSse * kTrellisLambdaScale * lambda_sse_[q]);
}

void Encoder::encode_mb(int col, int row, bool key, int q) {
    const size_t i = static_cast<size_t>(row) * mb_w_ + col;
    int type = kIntra, mvx = 0, mvy = 0, ctx = 0, dx = 0, dy = 0;
    bool coded = false;  // the chosen option's coding is in place
    chosen_kept_ = false;
    DcPredictor::Saved before;  // the DC predictor before this macroblock
    dc_.save(col, before);
    if (copy_frame_) {
        type = kInterNoMv, ctx = find_vector_candidates(mbs_.data(), mb_w_, mb_h_, col, row).ctx;
    } else if (!key) {
        MbOption options[kMaxOptions];
        const int count = choose_inter_mode(col, row, q, options, ctx);
        // The options coded for real: the best few by speed, and intra beside
        // the best inter option where their estimates are too close to call.
        bool want[kMaxOptions] = {};
        for (int t = 0; t < std::min(count, kRdTrials[settings_.speed]); ++t) want[t] = true;
        if (settings_.speed <= kIntraTrialSpeed) {
            int intra = 0, inter = 0;
            while (options[intra].type != kIntra) ++intra;
            while (options[inter].type == kIntra) ++inter;
            if (intra_close(options[intra], options[inter])) want[intra] = want[inter] = true;
        }
        int set[kMaxOptions], n = 0;
        for (int t = 0; t < count; ++t)
            if (want[t]) set[n++] = t;
        int pick = 0;
        double best = 0;  // the picked option's coded cost, when there were trials
        if (n > 1) {
            pick = code_cheapest(col, row, q, ctx, options, set, n, best);
            coded = true;
        }
        const MbOption &o = options[pick];
        type = o.type, mvx = o.vx, mvy = o.vy, dx = o.dx, dy = o.dy;
        FourMv f;
        if (settings_.speed <= kFourMvSpeed && type != kIntra && o.cost > kFourMvMinCost &&
            choose_four_mv(col, row, q, ctx, o, f)) {
            if (!coded) best = trial_mb(col, row, q, ctx, o);
            // Coding the four vectors replaces the single vector's coding.
            dc_.restore(col, before);
            coded = false;
            if (four_mv_pays(col, row, q, ctx, f, best)) {
                mbs_[i] = MbVector{kInterFourMv, static_cast<int16_t>(f.vx[3]), static_cast<int16_t>(f.vy[3])};
                MbCode &mc = mb_code_[i];
                mc = MbCode{kInterFourMv, static_cast<uint8_t>(ctx), 0, 0, {}, {}, {}};
                for (int b = 0; b < 4; ++b) {
                    mc.sub[b] = f.sub[b];
                    mc.bdx[b] = static_cast<int16_t>(f.dx[b]);
                    mc.bdy[b] = static_cast<int16_t>(f.dy[b]);
                }
                code_mb_four(col, row, q, f);
                prev_type_ = kInterFourMv;
                return;
            }
        }
    }
    mbs_[i] = MbVector{static_cast<uint8_t>(type), static_cast<int16_t>(mvx), static_cast<int16_t>(mvy)};
    mb_code_[i] = MbCode{static_cast<uint8_t>(type), static_cast<uint8_t>(ctx), static_cast<int16_t>(dx),
                         static_cast<int16_t>(dy), {}, {}, {}};
    if (!coded) code_mb(col, row, q, type, mvx, mvy);
    prev_type_ = static_cast<uint8_t>(type);
}

}  // namespace vp6
