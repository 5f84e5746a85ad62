// SPDX-License-Identifier: LGPL-2.1-or-later
// The VP6 syntax elements the encoder writes, each coded once as a template
// over a sink: a Counter gathers the frame's statistics for model adaptation,
// a Coster prices a choice in 1/256 bits, a Writer puts it into the stream.
#ifndef NORVANE_VP6_ENCODER_SYNTAX_H
#define NORVANE_VP6_ENCODER_SYNTAX_H

#include <cstdint>
#include <cstdlib>

#include "../common/bool_encoder.h"
#include "../common/models.h"
#include "../common/tables.h"

namespace vp6 {

constexpr int kMaxLevel = 2114;  // largest coefficient token value
constexpr int kMaxDelta = 255;   // largest vector delta in quarter pels

// What the writer needs of one macroblock.
struct MbCode {
    uint8_t type;
    uint8_t ctx;         // vector-candidate context 0..2
    int16_t dx, dy;      // coded delta of a delta-vector macroblock
    // A four-vector macroblock: each luma block's type (0 no vector, 1 delta,
    // 2 nearest, 3 near) and delta.
    uint8_t sub[4];
    int16_t bdx[4], bdy[4];
};
// Block types of a four-vector macroblock, as the format numbers them.
enum SubType : uint8_t { kSubNoMv = 0, kSubDelta = 1, kSubNearest = 2, kSubNear = 3 };

// What the writer needs of one 8x8 block.
struct BlockCode {
    uint8_t count;       // coefficient indices coded: 1 + last non-zero
    uint8_t dc_ctx;
    int16_t level[64];   // by coefficient index; [0] is the DC residual
};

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
    const uint8_t *kP = kMbStatDeltaProbs;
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

}  // namespace vp6

#endif
