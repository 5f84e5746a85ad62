#include "encoder.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "../common/bool_encoder.h"
#include "../common/predict.h"
#include "../common/sad.h"
#include "../common/tables.h"
#include "../common/transform.h"

namespace vp6 {

namespace {

constexpr int kSubVersion = 8;        // the "VP62" flavour
constexpr int kBorder = 64;           // luma border of the reference pictures
constexpr int kMvMargin = 48;         // whole pels a vector may reach beyond the picture
constexpr int kMaxLevel = 2114;       // largest coefficient token value
constexpr int kMaxDelta = 255;        // largest vector delta in quarter pels

// Model access for the three uses of the token grammar: counting, costing, writing.
struct Counter {
    const uint8_t *base;
    uint32_t (*counts)[2];
    void bit(bool b, const uint8_t *slot) { ++counts[slot - base][b]; }
    void fixed(bool, uint8_t) {}
};
struct Coster {
    int cost = 0;
    void bit(bool b, const uint8_t *slot) { cost += BitCost::of(b, *slot); }
    void fixed(bool b, uint8_t p) { cost += BitCost::of(b, p); }
};
struct Writer {
    BoolEncoder &e;
    void bit(bool b, const uint8_t *slot) { e.put(b, *slot); }
    void fixed(bool b, uint8_t p) { e.put(b, p); }
};

// Codes one block's tokens. levels[0] is the DC residual; count is 1 + the
// index of the last non-zero level (at least 1).
template <class Sink>
void code_tokens(Sink &s, const Models &m, int pt, int dc_ctx, const int16_t *levels, int count) {
    const uint8_t *type = m.dc_type[pt][dc_ctx];  // nodes 0..4
    const uint8_t *value = m.dc_value[pt];        // nodes 5..10
    int prev = 1;  // type of the previous token: 0 zero run, 1 one, 2 larger
    int idx = 0;
    while (idx < 64) {
        const int v = levels[idx];
        if (v != 0) {
            if (!(idx > 1 && prev == 0)) s.bit(true, &type[0]);
            const int a = std::abs(v);
            if (a == 1) {
                s.bit(false, &type[2]);
                prev = 1;
            } else {
                s.bit(true, &type[2]);
                if (a <= 4) {
                    s.bit(false, &type[3]);
                    if (a == 2) {
                        s.bit(false, &type[4]);
                    } else {
                        s.bit(true, &type[4]);
                        s.bit(a == 4, &value[5]);
                    }
                } else {
                    s.bit(true, &type[3]);
                    int cat = 0;
                    while (cat < 5 && a >= kDctCategory[cat + 1].base) ++cat;
                    if (cat < 2) {
                        s.bit(false, &value[6]);
                        s.bit(cat == 1, &value[7]);
                    } else {
                        s.bit(true, &value[6]);
                        if (cat < 4) {
                            s.bit(false, &value[8]);
                            s.bit(cat == 3, &value[9]);
                        } else {
                            s.bit(true, &value[8]);
                            s.bit(cat == 5, &value[10]);
                        }
                    }
                    const DctCategory &c = kDctCategory[cat];
                    const int extra = a - c.base;
                    for (int i = 0; i < c.bits; ++i) s.fixed((extra >> (c.bits - 1 - i)) & 1, c.probs[i]);
                }
                prev = 2;
            }
            s.fixed(v < 0, 128);
            ++idx;
        } else if (idx == 0) {
            s.bit(false, &type[0]);  // a zero DC; no end of block here
            prev = 0;
            idx = 1;
        } else {
            s.bit(false, &type[0]);
            if (idx >= count) {
                s.bit(false, &type[1]);  // end of block
                return;
            }
            s.bit(true, &type[1]);
            int run = 1;
            while (levels[idx + run] == 0) ++run;
            const uint8_t *r = m.run[idx >= 6];
            if (run <= 4) {
                s.bit(false, &r[0]);
                if (run <= 2) {
                    s.bit(false, &r[1]);
                    s.bit(run == 2, &r[2]);
                } else {
                    s.bit(true, &r[1]);
                    s.bit(run == 4, &r[3]);
                }
            } else {
                s.bit(true, &r[0]);
                if (run <= 8) {
                    s.bit(false, &r[4]);
                    if (run <= 6) {
                        s.bit(false, &r[5]);
                        s.bit(run == 6, &r[6]);
                    } else {
                        s.bit(true, &r[5]);
                        s.bit(run == 8, &r[7]);
                    }
                } else {
                    s.bit(true, &r[4]);
                    for (int i = 0; i < 6; ++i) s.bit(((run - 9) >> i) & 1, &r[8 + i]);
                }
            }
            prev = 0;
            idx += run;
        }
        if (idx >= 64) return;
        type = value = m.ac[pt][prev][kCoeffGroup[idx]];
    }
}

// The macroblock type, given the previous one.
template <class Sink>
void code_mb_type(Sink &s, const uint8_t *p, int prev, int type) {
    s.fixed(type == prev, p[0]);
    if (type == prev) return;
    switch (type) {
    case kInterNoMv: s.fixed(0, p[1]), s.fixed(0, p[2]), s.fixed(0, p[4]); break;
    case kInterDelta: s.fixed(0, p[1]), s.fixed(0, p[2]), s.fixed(1, p[4]); break;
    case kInterNear: s.fixed(0, p[1]), s.fixed(1, p[2]), s.fixed(0, p[5]); break;
    case kInterNearer: s.fixed(0, p[1]), s.fixed(1, p[2]), s.fixed(1, p[5]); break;
    case kIntra: s.fixed(1, p[1]), s.fixed(0, p[3]), s.fixed(0, p[6]); break;
    case kInterFourMv: s.fixed(1, p[1]), s.fixed(0, p[3]), s.fixed(1, p[6]); break;
    case kGoldenNoMv: s.fixed(1, p[1]), s.fixed(1, p[3]), s.fixed(0, p[7]), s.fixed(0, p[8]); break;
    case kGoldenDelta: s.fixed(1, p[1]), s.fixed(1, p[3]), s.fixed(0, p[7]), s.fixed(1, p[8]); break;
    case kGoldenNear: s.fixed(1, p[1]), s.fixed(1, p[3]), s.fixed(1, p[7]), s.fixed(0, p[9]); break;
    default: s.fixed(1, p[1]), s.fixed(1, p[3]), s.fixed(1, p[7]), s.fixed(1, p[9]); break;
    }
}

// One component of a vector delta (|d| <= 255).
template <class Sink>
void code_delta(Sink &s, const Models &m, int comp, int d) {
    const int a = std::abs(d);
    if (a >= 8) {
        s.bit(true, &m.vector_dct[comp]);
        static constexpr int kOrder[7] = {0, 1, 2, 7, 6, 5, 4};
        for (int j : kOrder) s.bit((a >> j) & 1, &m.vector_fdv[comp][j]);
        if (a & 0xF0) s.bit((a >> 3) & 1, &m.vector_fdv[comp][3]);
    } else {
        s.bit(false, &m.vector_dct[comp]);
        const uint8_t *p = m.vector_pdv[comp];
        if (a < 4) {
            s.bit(false, &p[0]);
            if (a < 2) {
                s.bit(false, &p[1]);
                s.bit(a == 1, &p[2]);
            } else {
                s.bit(true, &p[1]);
                s.bit(a == 3, &p[3]);
            }
        } else {
            s.bit(true, &p[0]);
            if (a < 6) {
                s.bit(false, &p[4]);
                s.bit(a == 5, &p[5]);
            } else {
                s.bit(true, &p[4]);
                s.bit(a == 7, &p[6]);
            }
        }
    }
    if (a) s.bit(d < 0, &m.vector_sig[comp]);
}

// A change of a macroblock-type statistic: a multiple of 4, |delta| <= 508,
// not 0. The small ones have a tree of their own, the rest 7 bits of delta / 4.
template <class Sink>
void code_stat_delta(Sink &s, int delta) {
    static constexpr uint8_t kP[6] = {171, 83, 199, 140, 125, 104};  // the format's tree probabilities
    const int a = std::abs(delta);
    s.fixed(true, 205);
    s.fixed(delta < 0, 128);
    if (a <= 8) {
        s.fixed(false, kP[0]);
        s.fixed(a == 4, kP[1]);
        return;
    }
    s.fixed(true, kP[0]);
    if (a > 24 || a % 4) {
        s.fixed(true, kP[2]);
        for (int i = 6; i >= 0; --i) s.fixed(((a / 4) >> i) & 1, 128);
        return;
    }
    s.fixed(false, kP[2]);
    s.fixed(a == 12, kP[3]);
    if (a == 12) return;
    s.fixed(a == 16, kP[4]);
    if (a == 16) return;
    s.fixed(a == 20, kP[5]);
}

// Representable model values: 7 bits read as v << 1, zero read as 1.
inline uint8_t model_value(int v7) { return static_cast<uint8_t>(v7 ? v7 << 1 : 1); }

int cost_of(const uint32_t c[2], uint8_t p) {
    return static_cast<int>(c[0] * BitCost::of(false, p) + c[1] * BitCost::of(true, p));
}

// The best representable probability for counts c, and its cost.
uint8_t best_prob(const uint32_t c[2], int *cost) {
    const uint32_t n = c[0] + c[1];
    int guess = n ? static_cast<int>((256ull * c[0] + n / 2) / n) : 128;
    guess = std::clamp(guess >> 1, 0, 127);
    uint8_t best = model_value(guess);
    int best_cost = cost_of(c, best);
    for (int v = std::max(0, guess - 2); v <= std::min(127, guess + 2); ++v) {
        const int k = cost_of(c, model_value(v));
        if (k < best_cost) best_cost = k, best = model_value(v);
    }
    *cost = best_cost;
    return best;
}

// Flag plus seven bits, against the flag alone.
int update_overhead(uint8_t flag_prob) {
    return BitCost::of(true, flag_prob) + 7 * 256 - BitCost::of(false, flag_prob);
}

inline uint8_t clip8(int v) { return static_cast<uint8_t>(std::clamp(v, 0, 255)); }

}  // namespace

// Every binary decision narrows the coder's range (at least 128 before it) to
// at least 1, so it costs at most 7 bits of output. A block has at most 64
// tokens of at most 18 decisions (3 type nodes, 3 category nodes, 11 extra
// bits, the sign; a zero run takes fewer and is followed by a coefficient)
// and an end of block of 2: 1154. A macroblock adds its type (at most 5) and
// vectors (at most 4 x 2 x 10 and 4 x 2 bits of sub-types): 7017 decisions,
// under 6144 bytes. Headers and model updates stay under 6000 decisions;
// 8192 bytes covers them with the fixed bytes and the coder's flush.
size_t Encoder::max_frame_bytes(int mb_w, int mb_h) {
    return 8192 + static_cast<size_t>(mb_w) * mb_h * 6144;
}

bool Encoder::begin(const EncoderSettings &s) {
    end();
    if (s.width < 1 || s.height < 1 || s.width > 255 * 16 || s.height > 255 * 16) return false;
    settings_ = s;
    settings_.key_interval = std::max(1, s.key_interval);
    settings_.filter_selection = std::clamp(s.filter_selection, 0, 15);
    settings_.speed = std::clamp(s.speed, 0, 2);
    mb_w_ = (s.width + 15) / 16;
    mb_h_ = (s.height + 15) / 16;
    const int cw = mb_w_ * 16, ch = mb_h_ * 16;
    input_.allocate(cw, ch, 16);
    recon_a_.allocate(cw, ch, kBorder);
    recon_b_.allocate(cw, ch, kBorder);
    ref_ = &recon_a_;
    cur_ = &recon_b_;
    const size_t n = static_cast<size_t>(mb_w_) * mb_h_;
    mbs_.assign(n, MbInfo{kIntra, 0, 0});
    mb_code_.assign(n, MbCode{});
    blocks_.assign(n * 6, BlockCode{});
    above_[0].assign(static_cast<size_t>(mb_w_) * 2, DcRef{});
    above_[1].assign(mb_w_, DcRef{});
    above_[2].assign(mb_w_, DcRef{});
    counts_.assign(2 * sizeof(Models), 0u);
    models_ = Models{};
    frames_since_key_ = 0;
    have_ref_ = false;
    bicubic_ = sent_bicubic_ = settings_.bicubic;
    filter_ = sent_filter_ = settings_.filter_selection;
    for (int q = 0; q < 64; ++q) lambda_sad_[q] = static_cast<int>(0.08 * 256 * kAcDequant[q]);
    rc_.begin(s.target_kbps, s.fps_num, s.fps_den, s.q_min, s.q_max, cw * ch, s.buffer_seconds,
              settings_.key_interval);
    return true;
}

void Encoder::end() {
    mb_w_ = mb_h_ = 0;
    have_ref_ = false;
}

int Encoder::find_candidates(int col, int row, int mv[2][2], int &first_pos) const {
    int n = 0;
    mv[0][0] = mv[0][1] = mv[1][0] = mv[1][1] = 0;
    for (int pos = 0; pos < 12; ++pos) {
        const int c = col + kCandidatePos[pos][0], r = row + kCandidatePos[pos][1];
        if (c < 0 || c >= mb_w_ || r < 0 || r >= mb_h_) continue;
        const MbInfo &m = mbs_[static_cast<size_t>(r) * mb_w_ + c];
        if (kMbRef[m.type] != kRefPrevious) continue;
        if ((m.mvx == mv[0][0] && m.mvy == mv[0][1]) || (m.mvx == 0 && m.mvy == 0)) continue;
        mv[n][0] = m.mvx;
        mv[n][1] = m.mvy;
        if (++n > 1) return 0;  // two candidates
        first_pos = pos;
    }
    return n == 0 ? 1 : 2;
}

bool Encoder::mv_allowed(int col, int row, int mvx, int mvy) const {
    const int ix = mvx >> 2, iy = mvy >> 2;
    const int x0 = col * 16, y0 = row * 16;
    return ix >= -x0 - kMvMargin && ix <= mb_w_ * 16 - 16 - x0 + kMvMargin && iy >= -y0 - kMvMargin &&
           iy <= mb_h_ * 16 - 16 - y0 + kMvMargin;
}

// Prediction of the whole macroblock's luma for a vector.
void Encoder::predict_mb_luma(int col, int row, int mvx, int mvy, uint8_t *dst) const {
    predict_mb_luma(col, row, mvx, mvy, bicubic_, filter_, dst);
}

void Encoder::predict_mb_luma(int col, int row, int mvx, int mvy, bool bicubic, int selection, uint8_t *dst) const {
    const Plane &p = ref_->plane[0];
    for (int b = 0; b < 4; ++b) {
        const int x = col * 16 + (b & 1) * 8, y = row * 16 + (b >> 1) * 8;
        predict_luma8(p.row(y) + x, p.stride, mvx, mvy, bicubic, selection,
                      dst + (b >> 1) * 8 * 16 + (b & 1) * 8, 16);
    }
}

int Encoder::mv_cost(int dx, int dy) const {
    if (std::abs(dx) > kMaxDelta || std::abs(dy) > kMaxDelta) return 1 << 24;
    return mv_cost_[0][dx + kMaxDelta] + mv_cost_[1][dy + kMaxDelta];
}

void Encoder::choose_inter_mode(int col, int row, int q, int &type, int &mvx, int &mvy, int &ctx, int &dx,
                                int &dy) {
    int cand[2][2];
    int first_pos = 12;
    ctx = find_candidates(col, row, cand, first_pos);
    const bool have_first = ctx != 1;
    const int basex = have_first && first_pos < 2 ? cand[0][0] : 0;
    const int basey = have_first && first_pos < 2 ? cand[0][1] : 0;
    const uint8_t *tp = models_.mb_type[ctx][prev_type_];
    const double lambda = lambda_sad_[q] / 65536.0;  // SAD per 1/256 bit
    auto type_cost = [&](int t) {
        Coster c;
        code_mb_type(c, tp, prev_type_, t);
        return c.cost;
    };

    const Plane &src = input_.plane[0];
    const uint8_t *s = src.row(row * 16) + col * 16;
    const Plane &ref = ref_->plane[0];
    const uint8_t *r0 = ref.row(row * 16) + col * 16;

    auto full_sad = [&](int ix, int iy) { return sad16x16(s, src.stride, r0 + iy * ref.stride + ix, ref.stride); };
    uint8_t pred[256];
    auto sub_sad = [&](int vx, int vy) {
        if (!(vx & 3) && !(vy & 3)) return full_sad(vx >> 2, vy >> 2);
        predict_mb_luma(col, row, vx, vy, pred);
        return sad16x16(s, src.stride, pred, 16);
    };

    // Fixed-vector modes.
    struct Option {
        int type, vx, vy;
        double cost;
    };
    Option best{kInterNoMv, 0, 0, full_sad(0, 0) + lambda * type_cost(kInterNoMv)};
    auto consider = [&](int t, int vx, int vy, double extra_bits) {
        if (!mv_allowed(col, row, vx, vy)) return;
        const double c = sub_sad(vx, vy) + lambda * (type_cost(t) + extra_bits);
        if (c < best.cost) best = Option{t, vx, vy, c};
    };
    if (have_first) consider(kInterNear, cand[0][0], cand[0][1], 0);
    if (ctx == 0) consider(kInterNearer, cand[1][0], cand[1][1], 0);

    // Motion search around the best of a few predictors, whole pels first.
    const MbInfo &colocated = mbs_[static_cast<size_t>(row) * mb_w_ + col];
    int starts[4][2] = {{0, 0}, {cand[0][0], cand[0][1]}, {cand[1][0], cand[1][1]},
                        {colocated.mvx, colocated.mvy}};
    int bx = 0, by = 0;
    double bcost = 1e300;
    auto try_full = [&](int ix, int iy) {
        const int vx = ix * 4, vy = iy * 4;
        if (!mv_allowed(col, row, vx, vy)) return false;
        const int mc = mv_cost(vx - basex, vy - basey);
        if (mc >= (1 << 24)) return false;
        const double c = full_sad(ix, iy) + lambda * mc;
        if (c < bcost) {
            bcost = c, bx = ix, by = iy;
            return true;
        }
        return false;
    };
    for (auto &st : starts) try_full((st[0] + 2) >> 2, (st[1] + 2) >> 2);
    const int rounds = settings_.speed == 0 ? 32 : settings_.speed == 1 ? 16 : 8;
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
    // Half, then quarter pels.
    int vx = bx * 4, vy = by * 4;
    double vcost = bcost;
    for (int step = 2; step >= (settings_.speed == 2 ? 2 : 1); step /= 2) {
        const int cx = vx, cy = vy;
        for (int dyy = -step; dyy <= step; dyy += step)
            for (int dxx = -step; dxx <= step; dxx += step) {
                if (!dxx && !dyy) continue;
                const int tx = cx + dxx, ty = cy + dyy;
                if (!mv_allowed(col, row, tx, ty)) continue;
                const int mc = mv_cost(tx - basex, ty - basey);
                if (mc >= (1 << 24)) continue;
                const double c = sub_sad(tx, ty) + lambda * mc;
                if (c < vcost) vcost = c, vx = tx, vy = ty;
            }
    }
    const int mc = mv_cost(vx - basex, vy - basey);
    if (mc < (1 << 24)) {
        // The searched vector may equal a candidate, which is then cheaper to code.
        if (vx == 0 && vy == 0) {
        } else if (have_first && vx == cand[0][0] && vy == cand[0][1]) {
            consider(kInterNear, vx, vy, 0);
        } else if (ctx == 0 && vx == cand[1][0] && vy == cand[1][1]) {
            consider(kInterNearer, vx, vy, 0);
        } else {
            consider(kInterDelta, vx, vy, mc);
        }
    }

    // Intra: the source against each 8x8 block's mean, plus its coefficients' likely cost.
    int intra_sad = 0;
    for (int b = 0; b < 4; ++b) {
        const uint8_t *p = s + (b >> 1) * 8 * src.stride + (b & 1) * 8;
        int sum = 0;
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x) sum += p[y * src.stride + x];
        const int mean = (sum + 32) >> 6;
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x) intra_sad += std::abs(p[y * src.stride + x] - mean);
    }
    const double intra_cost = intra_sad + lambda * (type_cost(kIntra) + 6 * 256 * 8);
    if (intra_cost < best.cost) best = Option{kIntra, 0, 0, intra_cost};

    type = best.type;
    mvx = best.vx;
    mvy = best.vy;
    dx = type == kInterDelta ? mvx - basex : 0;
    dy = type == kInterDelta ? mvy - basey : 0;
}

void Encoder::code_residual(int b, int plane, int x, int y, const uint8_t *pred, ptrdiff_t pred_stride,
                            bool intra, int q, RefFrame ref, BlockCode &bc) {
    Plane &out = cur_->plane[plane];
    uint8_t *dst = out.row(y) + x;
    const int pidx = plane;
    DcRef &above = plane == 0 ? above_[0][static_cast<size_t>(x >> 3)] : above_[plane][static_cast<size_t>(x >> 3)];
    DcRef &left = left_[b < 4 ? b >> 1 : b - 2];
    bc.dc_ctx = static_cast<uint8_t>(left.nonzero + above.nonzero);

    int pred_dc = 0, n = 0;
    if (left.ref == ref) pred_dc += left.dc, ++n;
    if (above.ref == ref) pred_dc += above.dc, ++n;
    if (n == 0) pred_dc = prev_dc_[pidx][ref];
    else if (n == 2) pred_dc /= 2;

    const int dc_step = kDcDequant[q] * 4, ac_step = kAcDequant[q] * 4;
    std::memset(bc.level, 0, sizeof bc.level);
    int16_t coeffs[64] = {};
    int dc_q = pred_dc;
    int count = 1;
    if (!(settings_.luma_only && plane != 0)) {
        const Plane &src = input_.plane[plane];
        const uint8_t *s = src.row(y) + x;
        int16_t residual[64];
        for (int yy = 0; yy < 8; ++yy)
            for (int xx = 0; xx < 8; ++xx)
                residual[yy * 8 + xx] =
                    static_cast<int16_t>(s[yy * src.stride + xx] - (pred ? pred[yy * pred_stride + xx] : 128));
        int16_t f[64];
        forward_dct(residual, f);
        // Rounding offsets in 1/256 of a step: a dead zone that favours zeros.
        const int dc_round = intra ? 128 : 110;
        const int ac_round = intra ? 86 : 60;
        const int dc_max = std::min(32767 / dc_step, 2 * kMaxLevel);
        dc_q = (std::abs(f[0]) * 256 + dc_round * dc_step) / (256 * dc_step);
        dc_q = std::min(dc_q, dc_max);
        if (f[0] < 0) dc_q = -dc_q;
        dc_q = std::clamp(dc_q, pred_dc - kMaxLevel, pred_dc + kMaxLevel);
        const int ac_max = std::min(32767 / ac_step, kMaxLevel);
        const uint8_t *scan = models_.scan;
        // Most levels are zero: those below the dead zone skip the division.
        const int zero_below = (256 - ac_round) * ac_step;
        for (int i = 1; i < 64; ++i) {
            const int c = f[kZigzag[scan[i]]];
            if (std::abs(c) * 256 < zero_below) continue;
            int l = (std::abs(c) * 256 + ac_round * ac_step) / (256 * ac_step);
            l = std::min(l, ac_max);
            bc.level[i] = static_cast<int16_t>(c < 0 ? -l : l);
            coeffs[kZigzag[scan[i]]] = static_cast<int16_t>(bc.level[i] * ac_step);
            count = i + 1;
        }
    }
    const int r = dc_q - pred_dc;
    bc.level[0] = static_cast<int16_t>(r);
    bc.count = static_cast<uint8_t>(count);
    coeffs[0] = static_cast<int16_t>(dc_q * dc_step);
    prev_dc_[pidx][ref] = static_cast<int16_t>(dc_q);
    above = left = DcRef{static_cast<int16_t>(dc_q), ref, static_cast<uint8_t>(r != 0)};

    if (settings_.luma_only && plane != 0) return;  // never shown: no picture to keep
    if (count == 1) {
        if (intra)
            idct_dc_put(coeffs[0], dst, out.stride);
        else
            idct_dc_add(coeffs[0], pred, pred_stride, dst, out.stride);
    } else if (intra) {
        idct_put(coeffs, dst, out.stride);
    } else {
        for (int yy = 0; yy < 8; ++yy) std::memcpy(dst + yy * out.stride, pred + yy * pred_stride, 8);
        idct_add(coeffs, dst, out.stride);
    }
}

void Encoder::encode_mb(int col, int row, bool key, int q) {
    const size_t i = static_cast<size_t>(row) * mb_w_ + col;
    int type = kIntra, mvx = 0, mvy = 0, ctx = 0, dx = 0, dy = 0;
    if (!key) choose_inter_mode(col, row, q, type, mvx, mvy, ctx, dx, dy);
    mbs_[i] = MbInfo{static_cast<uint8_t>(type), static_cast<int16_t>(mvx), static_cast<int16_t>(mvy)};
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
                predict_luma8(rp.row(y) + x, rp.stride, mvx, mvy, bicubic_, filter_, pred, 8);
            else
                predict_chroma8(rp.row(y) + x, rp.stride, mvx, mvy, pred, 8);
            p = pred;
        }
        code_residual(b, plane, x, y, p, 8, intra, q, ref, blocks_[i * 6 + b]);
    }
}

void Encoder::optimise_models(bool key) {
    std::fill(counts_.begin(), counts_.end(), 0u);
    auto *counts = reinterpret_cast<uint32_t(*)[2]>(counts_.data());
    const uint8_t *base = reinterpret_cast<const uint8_t *>(&models_);
    auto count_of = [&](const uint8_t *slot) { return counts[slot - base]; };
    Counter counter{base, counts};
    for (size_t i = 0; i < blocks_.size(); ++i) {
        const BlockCode &bc = blocks_[i];
        code_tokens(counter, models_, i % 6 > 3 ? 1 : 0, bc.dc_ctx, bc.level, bc.count);
    }

    // A key frame gives a model that is not sent the value last sent for the
    // same node (128 before any), as the decoder does.
    uint8_t sticky[11];
    std::memset(sticky, 128, sizeof sticky);

    for (int pt = 0; pt < 2; ++pt)
        for (int node = 0; node < 11; ++node) {
            const uint8_t keep = key ? sticky[node] : models_.dc_value[pt][node];
            int keep_cost, best_cost;
            uint8_t best;
            if (node < 5) {
                // The type nodes are coded with probabilities derived per context.
                auto cost_for = [&](uint8_t v) {
                    int c = 0;
                    for (int ctx = 0; ctx < 3; ++ctx) {
                        const int d = std::clamp(((v * kDcContextLinear[ctx][node][0] + 128) >> 8) +
                                                     kDcContextLinear[ctx][node][1],
                                                 1, 255);
                        c += cost_of(count_of(&models_.dc_type[pt][ctx][node]), static_cast<uint8_t>(d));
                    }
                    return c;
                };
                keep_cost = cost_for(keep);
                best = keep;
                best_cost = keep_cost;
                for (int v7 = 0; v7 < 128; ++v7) {
                    const int c = cost_for(model_value(v7));
                    if (c < best_cost) best_cost = c, best = model_value(v7);
                }
            } else {
                const uint32_t *c = count_of(&models_.dc_value[pt][node]);
                keep_cost = cost_of(c, keep);
                best = best_prob(c, &best_cost);
            }
            const bool update = keep_cost - best_cost > update_overhead(kDcUpdate[pt][node]);
            plan_dc_[pt][node] = update ? best : 0;
            models_.dc_value[pt][node] = update ? best : keep;
            if (update) sticky[node] = best;
        }

    for (int g = 0; g < 2; ++g)
        for (int node = 0; node < 14; ++node) {
            const uint32_t *c = count_of(&models_.run[g][node]);
            int best_cost;
            const uint8_t best = best_prob(c, &best_cost);
            const bool update = cost_of(c, models_.run[g][node]) - best_cost > update_overhead(kRunUpdate[g][node]);
            plan_run_[g][node] = update ? best : 0;
            if (update) models_.run[g][node] = best;
        }

    for (int ct = 0; ct < 3; ++ct)
        for (int pt = 0; pt < 2; ++pt)
            for (int cg = 0; cg < 6; ++cg)
                for (int node = 0; node < 11; ++node) {
                    uint8_t &slot = models_.ac[pt][ct][cg][node];
                    const uint8_t keep = key ? sticky[node] : slot;
                    const uint32_t *c = count_of(&slot);
                    int best_cost;
                    const uint8_t best = best_prob(c, &best_cost);
                    const bool update = cost_of(c, keep) - best_cost > update_overhead(kAcUpdate[ct][pt][cg][node]);
                    plan_ac_[ct][pt][cg][node] = update ? best : 0;
                    slot = update ? best : keep;
                    if (update) sticky[node] = best;
                }
    models_.derive_dc_type();
}

// Macroblock-type statistics that fit this frame's types better, where the
// bits saved pay for sending the changes. Decided after the modes, as the
// decoder reads them before the first macroblock.
void Encoder::optimise_mb_types() {
    std::memset(plan_mb_any_, 0, sizeof plan_mb_any_);
    std::memset(plan_mb_delta_, 0, sizeof plan_mb_delta_);
    uint32_t stay[3][10] = {}, leave[3][10] = {}, chosen[3][10] = {};
    int prev = kInterNoMv;
    for (const MbCode &mc : mb_code_) {
        if (mc.type == prev)
            ++stay[mc.ctx][prev];
        else
            ++leave[mc.ctx][prev], ++chosen[mc.ctx][mc.type];
        prev = mc.type;
    }
    Models trial = models_;
    auto cost_of_ctx = [&](const Models &m, int ctx) {
        long long c = 0;
        int p = kInterNoMv;
        for (const MbCode &mc : mb_code_) {
            if (mc.ctx == ctx) {
                Coster k;
                code_mb_type(k, m.mb_type[ctx][p], p, mc.type);
                c += k.cost;
            }
            p = mc.type;
        }
        return c;
    };
    // The nearest value to `want` that the format can reach from `from` (steps of 4).
    auto reachable = [](int from, int want) {
        int v = from + 4 * static_cast<int>(std::lround((want - from) / 4.0));
        while (v > 255) v -= 4;
        while (v < 0) v += 4;
        return v;
    };
    for (int ctx = 0; ctx < 3; ++ctx) {
        uint32_t most = 0, seen = 0;
        for (int t = 0; t < 10; ++t) most = std::max(most, chosen[ctx][t]), seen += stay[ctx][t] + leave[ctx][t];
        if (seen == 0) continue;  // no macroblock of this context
        uint8_t(&st)[10][2] = trial.mb_stats[ctx];
        for (int t = 0; t < 10; ++t) {
            const int old_go = models_.mb_stats[ctx][t][1];
            const int go = most ? reachable(old_go, static_cast<int>((255.0 * chosen[ctx][t] + most / 2) / most))
                                : old_go;
            st[t][1] = static_cast<uint8_t>(go);
        }
        for (int t = 0; t < 10; ++t) {
            const int old_stay = models_.mb_stats[ctx][t][0];
            if (stay[ctx][t] + leave[ctx][t] == 0) {
                st[t][0] = static_cast<uint8_t>(old_stay);
                continue;
            }
            // The staying weight whose first-bit probability codes this type's
            // successors best, given its switching weight.
            int best = old_stay;
            long long best_cost = -1;
            for (int v = old_stay % 4; v <= 255; v += 4) {
                const int p0 = 255 - (255 * v) / (1 + v + st[t][1]);
                const long long c = static_cast<long long>(stay[ctx][t]) * BitCost::of(true, static_cast<uint8_t>(p0)) +
                                    static_cast<long long>(leave[ctx][t]) * BitCost::of(false, static_cast<uint8_t>(p0));
                if (best_cost < 0 || c < best_cost) best_cost = c, best = v;
            }
            st[t][0] = static_cast<uint8_t>(best);
        }
        trial.derive_mb_type();
        long long signal = BitCost::of(true, 254) - BitCost::of(false, 254);
        for (int t = 0; t < 10; ++t)
            for (int k = 0; k < 2; ++k) {
                const int d = st[t][k] - models_.mb_stats[ctx][t][k];
                if (d) {
                    Coster k2;
                    code_stat_delta(k2, d);
                    signal += k2.cost;
                } else {
                    signal += BitCost::of(false, 205);
                }
            }
        if (cost_of_ctx(trial, ctx) + signal < cost_of_ctx(models_, ctx)) {
            plan_mb_any_[ctx] = true;
            for (int t = 0; t < 10; ++t)
                for (int k = 0; k < 2; ++k)
                    plan_mb_delta_[ctx][t][k] = static_cast<int16_t>(st[t][k] - models_.mb_stats[ctx][t][k]);
            std::memcpy(models_.mb_stats[ctx], st, sizeof st);
        } else {
            std::memcpy(st, models_.mb_stats[ctx], sizeof st);
        }
    }
    models_.derive_mb_type();
}

size_t Encoder::write_frame(bool key, int q, uint8_t *out, size_t capacity) {
    if (capacity < 16) return 0;
    size_t pos;
    if (key) {
        out[0] = static_cast<uint8_t>(q << 1);
        out[1] = static_cast<uint8_t>(kSubVersion << 3 | 0x06);  // advanced profile, progressive
        out[2] = static_cast<uint8_t>(mb_h_);
        out[3] = static_cast<uint8_t>(mb_w_);
        out[4] = static_cast<uint8_t>(mb_h_);
        out[5] = static_cast<uint8_t>(mb_w_);
        pos = 6;
    } else {
        out[0] = static_cast<uint8_t>(0x80 | q << 1);
        pos = 1;
    }
    BoolEncoder e;
    e.start(out + pos, capacity - pos);
    if (key) {
        e.put_bits(0, 2);    // no scaling
        e.put(false, 128);   // no adaptive filter choice
        e.put(bicubic_, 128);  // four-tap or bilinear luma filter
        e.put_bits(static_cast<uint32_t>(filter_), 4);
    } else {
        e.put(false, 128);   // the golden frame stays
        e.put(false, 128);   // no loop filter in motion compensation: decoders differ on it
        const bool changed = bicubic_ != sent_bicubic_ || filter_ != sent_filter_;
        e.put(changed, 128);  // filter settings follow
        if (changed) {
            e.put(false, 128);  // no adaptive filter choice
            e.put(bicubic_, 128);
            e.put_bits(static_cast<uint32_t>(filter_), 4);
        }
    }
    e.put(false, 128);       // bool-coded coefficients, not Huffman

    if (!key) {
        Writer sw{e};
        for (int ctx = 0; ctx < 3; ++ctx) {
            e.put(false, 174);  // no preset type statistics
            e.put(plan_mb_any_[ctx], 254);  // statistics deltas follow
            if (!plan_mb_any_[ctx]) continue;
            for (int t = 0; t < 10; ++t)
                for (int k = 0; k < 2; ++k) {
                    const int d = plan_mb_delta_[ctx][t][k];
                    if (d)
                        code_stat_delta(sw, d);
                    else
                        e.put(false, 205);
                }
        }
        for (int comp = 0; comp < 2; ++comp) {
            e.put(false, kVectorDctSigUpdate[comp][0]);
            e.put(false, kVectorDctSigUpdate[comp][1]);
        }
        for (int comp = 0; comp < 2; ++comp)
            for (int node = 0; node < 7; ++node) e.put(false, kVectorPdvUpdate[comp][node]);
        for (int comp = 0; comp < 2; ++comp)
            for (int node = 0; node < 8; ++node) e.put(false, kVectorFdvUpdate[comp][node]);
    }

    for (int pt = 0; pt < 2; ++pt)
        for (int node = 0; node < 11; ++node) {
            const uint8_t v = plan_dc_[pt][node];
            e.put(v != 0, kDcUpdate[pt][node]);
            if (v) e.put_model(v);
        }
    e.put(false, 128);  // default coefficient order
    for (int g = 0; g < 2; ++g)
        for (int node = 0; node < 14; ++node) {
            const uint8_t v = plan_run_[g][node];
            e.put(v != 0, kRunUpdate[g][node]);
            if (v) e.put_model(v);
        }
    for (int ct = 0; ct < 3; ++ct)
        for (int pt = 0; pt < 2; ++pt)
            for (int cg = 0; cg < 6; ++cg)
                for (int node = 0; node < 11; ++node) {
                    const uint8_t v = plan_ac_[ct][pt][cg][node];
                    e.put(v != 0, kAcUpdate[ct][pt][cg][node]);
                    if (v) e.put_model(v);
                }

    Writer w{e};
    int prev = kInterNoMv;
    for (size_t i = 0; i < mb_code_.size(); ++i) {
        if (!key) {
            const MbCode &mc = mb_code_[i];
            code_mb_type(w, models_.mb_type[mc.ctx][prev], prev, mc.type);
            prev = mc.type;
            if (mc.type == kInterDelta) {
                code_delta(w, models_, 0, mc.dx);
                code_delta(w, models_, 1, mc.dy);
            }
        }
        for (int b = 0; b < 6; ++b) {
            const BlockCode &bc = blocks_[i * 6 + b];
            code_tokens(w, models_, b > 3 ? 1 : 0, bc.dc_ctx, bc.level, bc.count);
        }
    }
    const size_t n = e.finish();
    if (e.overflowed()) return 0;
    return pos + n;
}

// The interpolation filter that best predicts this picture along the
// previous picture's fractional vectors, measured on a sample of macroblocks.
void Encoder::choose_filter() {
    if (!settings_.adaptive_filter) return;
    struct Candidate {
        bool bicubic;
        int selection;
    };
    static constexpr Candidate kCandidates[] = {{true, 0}, {true, 4}, {true, 8}, {true, 12}, {true, 15}, {false, 0}};
    constexpr int kCount = sizeof kCandidates / sizeof kCandidates[0];
    long long sad[kCount] = {};
    int sampled = 0;
    uint8_t pred[256];
    const Plane &src = input_.plane[0];
    for (size_t i = 0; i < mbs_.size(); i += 3) {
        const MbInfo &m = mbs_[i];
        if (kMbRef[m.type] != kRefPrevious || !((m.mvx | m.mvy) & 3)) continue;
        const int col = static_cast<int>(i % static_cast<size_t>(mb_w_)), row = static_cast<int>(i / mb_w_);
        if (!mv_allowed(col, row, m.mvx, m.mvy)) continue;
        const uint8_t *sp = src.row(row * 16) + col * 16;
        for (int c = 0; c < kCount; ++c) {
            predict_mb_luma(col, row, m.mvx, m.mvy, kCandidates[c].bicubic, kCandidates[c].selection, pred);
            sad[c] += sad16x16(sp, src.stride, pred, 16);
        }
        ++sampled;
    }
    if (sampled < 8) return;
    long long current = -1;
    int best = 0;
    for (int c = 0; c < kCount; ++c) {
        if (kCandidates[c].bicubic == bicubic_ && (!bicubic_ || kCandidates[c].selection == filter_)) current = sad[c];
        if (sad[c] < sad[best]) best = c;
    }
    // Switch only for a clear gain: each change costs header bits and the
    // previous vectors were found with the current filter.
    if (current >= 0 && sad[best] * 100 > current * 98) return;
    bicubic_ = kCandidates[best].bicubic;
    filter_ = kCandidates[best].selection;
}

size_t Encoder::code_frame(bool key, int q, uint8_t *out, size_t capacity) {
    std::memset(prev_dc_, 0, sizeof prev_dc_);
    prev_dc_[1][kRefCurrent] = prev_dc_[2][kRefCurrent] = 128;
    for (auto &a : above_) std::fill(a.begin(), a.end(), DcRef{0, kRefNone, 0});
    prev_type_ = kInterNoMv;
    for (int row = 0; row < mb_h_; ++row) {
        for (auto &l : left_) l = DcRef{0, kRefNone, 0};
        for (int col = 0; col < mb_w_; ++col) encode_mb(col, row, key, q);
    }
    optimise_models(key);
    if (key)
        std::memset(plan_mb_any_, 0, sizeof plan_mb_any_);
    else
        optimise_mb_types();
    return write_frame(key, q, out, capacity);
}

size_t Encoder::encode(bool force_key, uint8_t *out, size_t capacity, bool *is_key) {
    if (!started() || !out) return 0;
    const bool key = force_key || !have_ref_ || frames_since_key_ >= settings_.key_interval;
    const Models saved = models_;
    int q = rc_.pick(key);
    if (key) {
        models_.reset_for_key_frame();
    } else {
        choose_filter();
        models_.derive_mb_type();
        for (int comp = 0; comp < 2; ++comp)
            for (int d = -kMaxDelta; d <= kMaxDelta; ++d) {
                Coster c;
                code_delta(c, models_, comp, d);
                mv_cost_[comp][d + kMaxDelta] = c.cost;
            }
    }
    const Models prepared = models_;
    size_t size = code_frame(key, q, out, capacity);
    const double ratio = 8.0 * static_cast<double>(size) / rc_.aim(key);
    if (size && (!rc_.knows(key) || (key && (ratio > 1.4 || ratio < 0.7)))) {
        // The first key and the first inter frame have their quantiser from a
        // guess, and a key frame's size is hard to foresee (and dear to get
        // wrong): with the real size known, code it again at the quantiser the
        // target asks for.
        rc_.calibrate(key, q, size);
        const int q2 = rc_.pick(key);
        if (q2 != q) {
            models_ = prepared;
            q = q2;
            size = code_frame(key, q, out, capacity);
        }
    }
    if (!size) {
        models_ = saved;
        return 0;
    }
    rc_.update(key, q, size);
    sent_bicubic_ = bicubic_;
    sent_filter_ = filter_;
    std::swap(ref_, cur_);
    ref_->extend_edges();
    frames_since_key_ = key ? 1 : frames_since_key_ + 1;
    have_ref_ = true;
    last_q_ = q;
    if (is_key) *is_key = key;
    return size;
}

}  // namespace vp6
