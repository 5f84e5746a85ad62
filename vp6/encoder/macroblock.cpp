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

namespace vp6 {

namespace {
// Quantiser rounding offsets in 1/256 of a step: a dead zone that favours
// zeros, wider for inter blocks, whose residual is mostly noise.
constexpr int kIntraDcRound = 128;
constexpr int kInterDcRound = 110;
constexpr int kIntraAcRound = 86;
constexpr int kInterAcRound = 60;
// Chroma AC rounds this much lower (never below truncation): luma carries
// most of what the eye sees, and the bits go there.
constexpr int kChromaAcRoundCut = 60;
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
        const int ac_round = plane ? std::max(0, luma_round - kChromaAcRoundCut) : luma_round;
        const int dc_max = std::min(32767 / dc_step, 2 * kMaxLevel);
        dc_q = (std::abs(f[0]) * 256 + dc_round * dc_step) / (256 * dc_step);
        dc_q = std::min(dc_q, dc_max);
        if (f[0] < 0) dc_q = -dc_q;
        dc_q = std::clamp(dc_q, pred_dc - kMaxLevel, pred_dc + kMaxLevel);
        const int ac_max = std::min(32767 / ac_step, kMaxLevel);
        count = dsp_.quantise_ac(f, raster_of_, scan_of_, ac_step, ac_round, ac_max, bc.level, coeffs);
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

void Encoder::encode_mb(int col, int row, bool key, int q) {
    const size_t i = static_cast<size_t>(row) * mb_w_ + col;
    if (i == 0) scan_maps(models_.scan, kZigzag, raster_of_, scan_of_);
    int type = kIntra, mvx = 0, mvy = 0, ctx = 0, dx = 0, dy = 0;
    if (copy_frame_)
        type = kInterNoMv, ctx = find_vector_candidates(mbs_.data(), mb_w_, mb_h_, col, row).ctx;
    else if (!key)
        choose_inter_mode(col, row, q, type, mvx, mvy, ctx, dx, dy);
    mbs_[i] = MbVector{static_cast<uint8_t>(type), static_cast<int16_t>(mvx), static_cast<int16_t>(mvy)};
    mb_code_[i] = MbCode{static_cast<uint8_t>(type), static_cast<uint8_t>(ctx), static_cast<int16_t>(dx),
                         static_cast<int16_t>(dy)};
    prev_type_ = static_cast<uint8_t>(type);
    const RefFrame ref = kMbRef[type];
    const bool intra = type == kIntra;
    uint8_t pred[64];
    for (int b = 0; b < 6; ++b) {
        const int plane = b < 4 ? 0 : b - 3;
        const int x = b < 4 ? col * 16 + (b & 1) * 8 : col * 8;
        const int y = b < 4 ? row * 16 + (b >> 1) * 8 : row * 8;
        const uint8_t *p = nullptr;
        if (!intra && !(settings_.luma_only && plane)) {
            const Plane &rp = ref_->plane[plane];
            if (plane == 0)
                predict_luma8_filtered(dsp_, rp.row(y) + x, rp.stride, mvx, mvy, filter_, edge_limit_, pred, 8);
            else
                predict_chroma8_filtered(dsp_, rp.row(y) + x, rp.stride, mvx, mvy, edge_limit_, pred, 8);
            p = pred;
        }
        code_residual(col, b, plane, x, y, p, 8, intra, q, ref, blocks_[i * 6 + b]);
    }
}

}  // namespace vp6
