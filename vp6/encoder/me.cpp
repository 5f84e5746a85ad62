// SPDX-License-Identifier: LGPL-2.1-or-later
// Motion estimation: vectors, their costs and the predictions they give.
#include <algorithm>
#include <cstdlib>

#include "../common/predict.h"
#include "encoder.h"
#include "syntax.h"

namespace vp6 {

namespace {
constexpr int kMvMargin = 48;                      // whole pels a vector may reach beyond the picture
constexpr int kHalfPelKinds = 3;
constexpr int kSearchRounds[3] = {32, 16, 8};      // diamond steps at most, by speed
constexpr int kNoVector = 1 << 24;                 // cost of a delta the format cannot code
constexpr double kUntried = 1e300;                 // a sub-pel vector not priced
}  // namespace

bool Encoder::mv_allowed(int col, int row, int mvx, int mvy) const {
    const int ix = mvx >> 2, iy = mvy >> 2;
    const int x0 = col * 16, y0 = row * 16;
    return ix >= -x0 - kMvMargin && ix <= mb_w_ * 16 - 16 - x0 + kMvMargin && iy >= -y0 - kMvMargin &&
           iy <= mb_h_ * 16 - 16 - y0 + kMvMargin;
}

// Prediction of the whole macroblock's luma for a vector.
void Encoder::predict_mb_luma(int col, int row, int mvx, int mvy, uint8_t *dst) const {
    predict_mb_luma(col, row, mvx, mvy, filter_, dst);
}

void Encoder::predict_mb_luma(int col, int row, int mvx, int mvy, int selection, uint8_t *dst) const {
    const Plane &p = ref_->plane[0];
    predict_luma(dsp_, p.row(row * 16) + col * 16, p.stride, mvx, mvy, selection, 16, dst, 16);
}

void Encoder::price_vectors() {
    for (int comp = 0; comp < 2; ++comp)
        for (int d = -kMaxDelta; d <= kMaxDelta; ++d) {
            Coster c;
            code_delta(c, models_, comp, d);
            mv_cost_[comp][d + kMaxDelta] = c.cost;
        }
}

int Encoder::mv_cost(int dx, int dy) const {
    if (std::abs(dx) > kMaxDelta || std::abs(dy) > kMaxDelta) return kNoVector;
    return mv_cost_[0][dx + kMaxDelta] + mv_cost_[1][dy + kMaxDelta];
}

namespace {
// Whether every pixel that a block's displayed pixels depend on lies inside
// the displayed area [0, lo) .. [0, hi) (the exact size lies between; see
// Encoder::visible_lo_), along one axis. x0: the block's first pixel;
// v: the vector in 1/den pel; taps: pixels the interpolation reads past a
// fractional position.
bool reads_inside(int x0, int v, int den, int taps, int lo, int hi) {
    if (x0 >= hi) return true;  // nothing shown
    const int size = std::max(lo, x0 + 1);  // the smallest picture that shows this block
    const int whole = v >= 0 ? v / den : -((-v + den - 1) / den);
    int reach = std::min(x0 + 7, size - 1) + whole + (v % den ? taps : 0);
    const int t = v / den;  // the edge filter's offset, rounded toward zero
    if (t & 7) reach = std::max(reach, x0 + t + 8 - (t & 7) + 1);
    return reach <= size - 1;
}
}  // namespace

bool Encoder::luma_block_safe(int x0, int y0, int mvx, int mvy) const {
    return !check_visible_ || (!mvx && !mvy) ||
           (reads_inside(x0, mvx, 4, 2, visible_lo_[0], visible_hi_[0]) &&
            reads_inside(y0, mvy, 4, 2, visible_lo_[1], visible_hi_[1]));
}

// An alpha stream's chroma is never shown.
bool Encoder::chroma_safe(int col, int row, int mvx, int mvy) const {
    return !check_visible_ || settings_.luma_only || (!mvx && !mvy) ||
           (reads_inside(col * 8, mvx, 8, 1, (visible_lo_[0] + 1) / 2, (visible_hi_[0] + 1) / 2) &&
            reads_inside(row * 8, mvy, 8, 1, (visible_lo_[1] + 1) / 2, (visible_hi_[1] + 1) / 2));
}

bool Encoder::mc_safe(int col, int row, int mvx, int mvy) const {
    for (int b = 0; b < 4; ++b)
        if (!luma_block_safe(col * 16 + (b & 1) * 8, row * 16 + (b >> 1) * 8, mvx, mvy)) return false;
    return chroma_safe(col, row, mvx, mvy);
}

int Encoder::sad_whole(int col, int row, int ix, int iy) const {
    const Plane &src = input_.plane[0];
    const Plane &ref = ref_->plane[0];
    return dsp_.sad16x16(src.row(row * 16) + col * 16, src.stride, ref.row(row * 16 + iy) + col * 16 + ix,
                         ref.stride);
}

// Positions -kMvMargin .. coded size + kMvMargin along each axis, and one
// row more above and two below in each plane: the rows the vertical pass over
// the horizontal plane reads.
void Encoder::allocate_half_pels() {
    half_stride_ = mb_w_ * 16 + 2 * kMvMargin;
    const int rows = mb_h_ * 16 + 2 * kMvMargin + 3;
    half_plane_size_ = static_cast<size_t>(half_stride_) * rows;
    half_origin_ = static_cast<size_t>(kMvMargin + 1) * half_stride_ + kMvMargin;
    half_pels_.assign(kHalfPelKinds * half_plane_size_, 0);
    half_pels_ready_ = false;
}

// Each plane is what predict_luma makes of a half-pel vector, pixel for
// pixel: the same one-way passes, the 2-D one vertical over the clipped
// horizontal one. Reads reach kMvMargin + 2 pixels beyond the coded area,
// inside the reference's border.
void Encoder::prepare_half_pels() {
    const int16_t *w = kBicubic[filter_][4];
    const Plane &ref = ref_->plane[0];
    const int x0 = -kMvMargin, width = mb_w_ * 16 + 2 * kMvMargin;
    const int y0 = -kMvMargin, rows = mb_h_ * 16 + 2 * kMvMargin;
    uint8_t *h = half_pels_.data() + half_origin_, *v = h + half_plane_size_, *hv = v + half_plane_size_;
    for (int x = x0; x < x0 + width; x += 16) {
        dsp_.filter4(ref.row(y0 - 1) + x, ref.stride, 1, w, 16, rows + 3, h + (y0 - 1) * half_stride_ + x,
                     half_stride_);
        dsp_.filter4(ref.row(y0) + x, ref.stride, ref.stride, w, 16, rows, v + y0 * half_stride_ + x, half_stride_);
        dsp_.filter4(h + y0 * half_stride_ + x, half_stride_, half_stride_, w, 16, rows, hv + y0 * half_stride_ + x,
                     half_stride_);
    }
    half_pels_ready_ = true;
}

int Encoder::sad_at(int col, int row, int vx, int vy) const {
    if (!(vx & 3) && !(vy & 3)) return sad_whole(col, row, vx >> 2, vy >> 2);
    if (half_pels_ready_ && !((vx | vy) & 1)) {
        const Plane &src = input_.plane[0];
        const int kind = (vx & 2 ? 1 : 0) | (vy & 2 ? 2 : 0);
        return dsp_.sad16x16(src.row(row * 16) + col * 16, src.stride,
                             half_pel(kind, col * 16 + (vx >> 2), row * 16 + (vy >> 2)), half_stride_);
    }
    uint8_t pred[256];
    predict_mb_luma(col, row, vx, vy, pred);
    const Plane &src = input_.plane[0];
    return dsp_.sad16x16(src.row(row * 16) + col * 16, src.stride, pred, 16);
}

int Encoder::sad_coded(int col, int row, int vx, int vy, uint8_t *pred) const {
    // No edge inside the blocks' windows (see predict_luma8_filtered): the
    // plain prediction, made for the whole macroblock at once.
    if (!((vx / 4) & 7) && !((vy / 4) & 7)) {
        predict_mb_luma(col, row, vx, vy, pred);
        const Plane &src = input_.plane[0];
        return dsp_.sad16x16(src.row(row * 16) + col * 16, src.stride, pred, 16);
    }
    const Plane &p = ref_->plane[0];
    for (int b = 0; b < 4; ++b) {
        const int x = col * 16 + (b & 1) * 8, y = row * 16 + (b >> 1) * 8;
        predict_luma8_filtered(dsp_, p.row(y) + x, p.stride, vx, vy, filter_, edge_limit_,
                               pred + (b >> 1) * 8 * 16 + (b & 1) * 8, 16);
    }
    const Plane &src = input_.plane[0];
    return dsp_.sad16x16(src.row(row * 16) + col * 16, src.stride, pred, 16);
}

bool Encoder::search_motion(int col, int row, double lambda, int basex, int basey, const int (*starts)[2],
                            int start_count, int &out_x, int &out_y) const {
    int bx = 0, by = 0;
    double bcost = 1e300;
    // Whole-pel positions measured so far, by their low three bits: one
    // measured again costs what it did, and the best cost only falls since,
    // so it cannot win. The diamonds come back to half their points. Keys
    // are flipped so that 0 (|ix| of 32768) means none.
    uint32_t seen[64] = {};
    auto try_full = [&](int ix, int iy) {
        const int vx = ix * 4, vy = iy * 4;
        if (!mv_allowed(col, row, vx, vy)) return false;
        const int mc = mv_cost(vx - basex, vy - basey);
        if (mc >= kNoVector) return false;
        const uint32_t key = (static_cast<uint32_t>(ix & 0xffff) << 16 | static_cast<uint32_t>(iy & 0xffff)) ^ 0x80008000u;
        uint32_t &slot = seen[(ix & 7) | (iy & 7) << 3];
        if (slot == key) return false;
        slot = key;
        const double c = sad_whole(col, row, ix, iy) + lambda * mc;
        if (c < bcost) {
            bcost = c, bx = ix, by = iy;
            return true;
        }
        return false;
    };
    for (int i = 0; i < start_count; ++i) try_full((starts[i][0] + 2) >> 2, (starts[i][1] + 2) >> 2);
    const int rounds = kSearchRounds[settings_.speed];
    static constexpr int kLarge[8][2] = {{0, -2}, {1, -1}, {2, 0}, {1, 1}, {0, 2}, {-1, 1}, {-2, 0}, {-1, -1}};
    static constexpr int kSmall[4][2] = {{0, -1}, {1, 0}, {0, 1}, {-1, 0}};
    for (int i = 0; i < rounds; ++i) {
        const int cx = bx, cy = by;
        bool moved = false;
        for (auto &d : kLarge) moved |= try_full(cx + d[0], cy + d[1]);
        if (!moved) break;
    }
    for (int i = 0; i < rounds; ++i) {
        const int cx = bx, cy = by;
        bool moved = false;
        for (auto &d : kSmall) moved |= try_full(cx + d[0], cy + d[1]);
        if (!moved) break;
    }
    // Half, then quarter pels; the fastest speed stops at half pels.
    int vx = bx * 4, vy = by * 4;
    double vcost = bcost;
    auto try_sub = [&](int tx, int ty, int &wx, int &wy) {
        if (!mv_allowed(col, row, tx, ty)) return kUntried;
        const int mc = mv_cost(tx - basex, ty - basey);
        if (mc >= kNoVector || lambda * mc >= vcost) return kUntried;  // cannot win whatever its SAD
        const double c = sad_at(col, row, tx, ty) + lambda * mc;
        if (c < vcost) vcost = c, wx = tx, wy = ty;
        return c;
    };
    {
        const int cx = vx, cy = vy;
        for (int dyy = -2; dyy <= 2; dyy += 2)
            for (int dxx = -2; dxx <= 2; dxx += 2)
                if (dxx || dyy) try_sub(cx + dxx, cy + dyy, vx, vy);
    }
    if (settings_.speed < 2) {
        // Quarter pels: the four nearest, then the one diagonal between the
        // better of each pair (most of what all eight would find, for five).
        const int cx = vx, cy = vy;
        const double l = try_sub(cx - 1, cy, vx, vy), r = try_sub(cx + 1, cy, vx, vy);
        const double u = try_sub(cx, cy - 1, vx, vy), d = try_sub(cx, cy + 1, vx, vy);
        try_sub(cx + (r < l ? 1 : -1), cy + (d < u ? 1 : -1), vx, vy);
    }
    out_x = vx;
    out_y = vy;
    return mv_cost(vx - basex, vy - basey) < kNoVector;
}

}  // namespace vp6
