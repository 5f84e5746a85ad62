// SPDX-License-Identifier: LGPL-2.1-or-later
#include "trellis.h"

#include <algorithm>
#include <cstdlib>

#include "../common/bool_encoder.h"
#include "../common/tables.h"
#include "syntax.h"

namespace vp6 {

namespace {
// A kept level looks back at most this many candidates for its
// predecessor: dropping more ones in a row than that hardly ever pays, and
// it bounds the work on dense blocks.
constexpr int kLookback = 3;
// Levels up to this may be lowered by one; larger ones stay (lowering them
// hardly ever pays at these rates, and each option doubles the work).
constexpr int kLowerMax = 2;

int value_cost(const uint8_t *p, int a) {
    Coster c;
    if (a == 1) {
        c.bit(false, &p[2]);
    } else {
        c.bit(true, &p[2]);
        if (a <= 4) {
            c.bit(false, &p[3]);
            if (a == 2) {
                c.bit(false, &p[4]);
            } else {
                c.bit(true, &p[4]);
                c.bit(a == 4, &p[5]);
            }
        } else {
            c.bit(true, &p[3]);
            int cat = 0;
            while (cat < 5 && a >= kDctCategory[cat + 1].base) ++cat;
            if (cat < 2) {
                c.bit(false, &p[6]);
                c.bit(cat == 1, &p[7]);
            } else {
                c.bit(true, &p[6]);
                if (cat < 4) {
                    c.bit(false, &p[8]);
                    c.bit(cat == 3, &p[9]);
                } else {
                    c.bit(true, &p[8]);
                    c.bit(cat == 5, &p[10]);
                }
            }
            const DctCategory &d = kDctCategory[cat];
            const int extra = a - d.base;
            for (int i = 0; i < d.bits; ++i) c.fixed((extra >> (d.bits - 1 - i)) & 1, d.probs[i]);
        }
    }
    c.fixed(false, 128);  // the sign
    return c.cost;
}

int run_cost(const uint8_t *r, int run) {
    Coster c;
    if (run <= 4) {
        c.bit(false, &r[0]);
        if (run <= 2) {
            c.bit(false, &r[1]);
            c.bit(run == 2, &r[2]);
        } else {
            c.bit(true, &r[1]);
            c.bit(run == 4, &r[3]);
        }
    } else {
        c.bit(true, &r[0]);
        if (run <= 8) {
            c.bit(false, &r[4]);
            if (run <= 6) {
                c.bit(false, &r[5]);
                c.bit(run == 6, &r[6]);
            } else {
                c.bit(true, &r[5]);
                c.bit(run == 8, &r[7]);
            }
        } else {
            c.bit(true, &r[4]);
            for (int i = 0; i < 6; ++i) c.bit(((run - 9) >> i) & 1, &r[8 + i]);
        }
    }
    return c.cost;
}
}  // namespace

void TokenCosts::build(const Models &m, double lambda_) {
    models = &m;
    lambda = lambda_;
    for (int pt = 0; pt < 2; ++pt)
        for (int prev = 0; prev < 3; ++prev)
            for (int g = 0; g < 6; ++g) {
                const uint8_t *p = m.ac[pt][prev][g];
                value[pt][prev][g][0] = 0;
                for (int a = 1; a <= kTable; ++a) value[pt][prev][g][a] = static_cast<uint16_t>(value_cost(p, a));
                nonzero[pt][prev][g] = static_cast<uint16_t>(BitCost::of(true, p[0]));
                eob[pt][prev][g] = static_cast<uint16_t>(BitCost::of(false, p[0]) + BitCost::of(false, p[1]));
                run_start[pt][prev][g] = static_cast<uint16_t>(BitCost::of(false, p[0]) + BitCost::of(true, p[1]));
                for (int a = 0; a <= kTable; ++a) {
                    if (prev == 0) level_l[pt][g][a] = lambda * value[pt][0][g][a];
                    after_l[pt][prev][g][a] = lambda * (nonzero[pt][prev][g] + value[pt][prev][g][a]);
                }
            }
    for (int pt = 0; pt < 2; ++pt)
        for (int prev = 0; prev < 3; ++prev) {
            for (int i = 0; i < 64; ++i) {
                eob_l[pt][prev][i] = lambda * eob[pt][prev][kCoeffGroup[i]];
                run_start_l[pt][prev][i] = lambda * run_start[pt][prev][kCoeffGroup[i]];
            }
            // After the last index the block ends by itself, and nothing follows a run.
            eob_l[pt][prev][64] = 0;
            run_start_l[pt][prev][64] = 1e300;
        }
    for (int r = 0; r < 2; ++r) {
        run[r][0] = 0;
        for (int len = 1; len < 64; ++len) run[r][len] = static_cast<uint16_t>(run_cost(m.run[r], len));
        for (int len = 0; len < 64; ++len) run_l[r][len] = lambda * run[r][len];
    }
}

int TokenCosts::level(int pt, int prev, int group, int a) const {
    return a <= kTable ? value[pt][prev][group][a] : value_cost(models->ac[pt][prev][group], a);
}

namespace {
// lambda x a level's tokens after a zero run, and after a level (or the DC) of type t.
inline double after_run(const TokenCosts &tc, int pt, int g, int v) {
    return v <= TokenCosts::kTable ? tc.level_l[pt][g][v] : tc.lambda * tc.level(pt, 0, g, v);
}
inline double after_level(const TokenCosts &tc, int pt, int t, int g, int v) {
    return v <= TokenCosts::kTable ? tc.after_l[pt][t][g][v] : tc.lambda * (tc.nonzero[pt][t][g] + tc.level(pt, t, g, v));
}
}  // namespace

int rd_quantise(const TokenCosts &tc, int pt, int dc_prev, const int16_t f[64], const uint8_t raster_of[64],
                int step, int round, int max_level, int16_t level[64], int16_t coeffs[64]) {
    // The candidates: the levels rounded with round, each kept as it is or
    // one smaller (up to kLowerMax); a one may also be dropped (a larger
    // level's error would outweigh any bits saved). A level rounded with a
    // smaller offset is the same or one less: one comparison tells which.
    int pos[64], amp[64], at[64], mag[64];
    double zsum[65], dist[64][2];
    zsum[0] = 0;
    int n = 0;
    bool open = false;  // some level may change
    const int bias = round * step, unit = 256 * step;
    // By raster index first, where the loop vectorises: coeffs holds each
    // level x step.
    int32_t up[64];
    const int top = max_level * step;
    for (int r = 0; r < 64; ++r) {
        const int c = std::abs(f[r]), d = std::abs(coeffs[r]);
        up[r] = (d < top) & (c * 256 + bias >= d * 256 + unit);
    }
    for (int i = 1; i < 64; ++i) {
        const int r = raster_of[i];
        const int c = std::abs(f[r]);
        const int l = std::abs(level[i]) + up[r];
        // Written in any case, kept only for a level: zeros and levels mix
        // too evenly here for a branch.
        pos[n] = i;
        amp[n] = l;
        at[n] = r;
        mag[n] = c;
        open |= (l != 0) & (l <= kLowerMax);
        n += l != 0;
    }
    for (int k = 0; k < n; ++k) {
        const double cd = mag[k];
        zsum[k + 1] = zsum[k] + cd * cd;
        const double e0 = cd - static_cast<double>(amp[k]) * step, e1 = e0 + step;
        dist[k][0] = e0 * e0;
        dist[k][1] = e1 * e1;
    }
    if (!open) {
        for (int k = 0; k < n; ++k) {
            const int l = f[at[k]] < 0 ? -amp[k] : amp[k];
            level[pos[k]] = static_cast<int16_t>(l);
            coeffs[at[k]] = static_cast<int16_t>(l * step);
        }
        return n ? pos[n - 1] + 1 : 1;
    }
    constexpr double kNever = 1e300;
    // best[k][o]: the cheapest coding of candidates 0..k that keeps k as
    // amp - o; from: its predecessor, candidate x 2 + option, -1 the start.
    // leave[k][o]: best[k][o] less the error of dropping 0..k, plus a zero
    // run's start after it: what a later level reached by a run adds to;
    // leave_min, leave_opt: the cheaper of the two and its option.
    double best[64][2], leave[64][2], leave_min[64];
    int from[64][2], leave_opt[64];
    int last_kept = -1;  // the last candidate above 1: too dear to drop
    for (int k = 0; k < n; ++k) {
        const int p = pos[k], a = amp[k];
        if (a > kLowerMax && k > 0 && amp[k - 1] > kLowerMax) {
            // Every path passes through both this level and the one before:
            // nothing to choose, and what they cost is the same on every path.
            best[k][0] = best[k - 1][0];
            best[k][1] = leave[k][1] = kNever;
            from[k][0] = (k - 1) * 2;
            leave[k][0] = best[k][0] - zsum[k + 1] + tc.run_start_l[pt][2][p + 1];
            leave_opt[k] = leave[k][1] < leave[k][0];
            leave_min[k] = leave[k][leave_opt[k]];
            last_kept = k;
            continue;
        }
        const int g = kCoeffGroup[p];
        const bool two = a >= 2 && a <= kLowerMax;  // a - 1 is an option too
        // Reached by a zero run: from the cheapest earlier level (its option
        // does not change what this one costs), or from the DC.
        double run = kNever;
        int run_from = -1;
        const int lo = std::max({0, k - kLookback, last_kept});
        if (last_kept < 0 && p > 1)
            run = tc.lambda * (tc.run_start[pt][dc_prev][kCoeffGroup[1]] + tc.run[0][p - 1]);
        // Only the level before can be adjacent.
        const bool adjacent = k > 0 && pos[k - 1] + 1 == p;
        // Always kLookback steps, in the same order, those outside the
        // window masked: the window's length varies too much for a loop.
        if (k > 0) {
            for (int d = kLookback; d >= 1; --d) {
                const int j = k - d, jj = std::max(j, 0);
                const bool valid = (j >= lo) & (d > adjacent);
                const int q = pos[jj];
                const int len = (p - q - 1) & -static_cast<int>(valid);
                const double c = leave_min[jj] + (&tc.run_l[0][0])[(q + 1 >= 6) * 64 + len];
                const int better = -static_cast<int>(valid & (c < run));  // all ones where it is
                const double kept = valid ? c : run;
                run = std::min(run, kept);
                run_from ^= (run_from ^ (j * 2 + leave_opt[jj])) & better;
            }
        }
        run += zsum[k];
        for (int o = 0; o < 2; ++o) {  // a - 1 worked out even where it is no option, then ruled out
            const int v = a - o;
            double b = run + after_run(tc, pt, g, v);
            int via = run_from;
            // Straight after the level before (or the DC).
            if (adjacent) {
                // Both options of the level before, without branches (which
                // would go either way); a price is never negative, so an
                // option already dearer than b cannot win.
                const int t0 = amp[k - 1] == 1 ? 1 : 2, t1 = amp[k - 1] == 2 ? 1 : 2;
                const double c0 = best[k - 1][0] + after_level(tc, pt, t0, g, v);
                const double c1 = best[k - 1][1] + after_level(tc, pt, t1, g, v);
                const bool w0 = c0 < b;
                b = w0 ? c0 : b;
                via = w0 ? (k - 1) * 2 : via;
                const bool w1 = c1 < b;
                b = w1 ? c1 : b;
                via = w1 ? (k - 1) * 2 + 1 : via;
            } else if (p == 1) {
                b = after_level(tc, pt, dc_prev, g, v);
                via = -1;
            }
            best[k][o] = b + dist[k][o];
            from[k][o] = via;
            const int t = 2 - (v == 1);
            leave[k][o] = best[k][o] - zsum[k + 1] + tc.run_start_l[pt][t][p + 1];
        }
        best[k][1] = two ? best[k][1] : kNever;
        leave[k][1] = two ? leave[k][1] : kNever;
        leave_opt[k] = leave[k][1] < leave[k][0];
        leave_min[k] = leave[k][leave_opt[k]];
        if (a > 1) last_kept = k;
    }
    // The end of block after the best last candidate (or straight after the DC).
    double end = last_kept < 0 ? zsum[n] + tc.eob_l[pt][dc_prev][1] : kNever;
    int last = -1;
    for (int k = std::max(0, last_kept); k < n; ++k)
        for (int o = 0; o < 2; ++o) {
            const double base = best[k][o] + zsum[n] - zsum[k + 1];
            if (base >= end) continue;
            const int t = amp[k] - o == 1 ? 1 : 2;
            const double c = base + tc.eob_l[pt][t][pos[k] + 1];
            if (c < end) end = c, last = k * 2 + o;
        }
    // Drop everything, then put back the chosen path.
    for (int k = 0; k < n; ++k) {
        level[pos[k]] = 0;
        coeffs[at[k]] = 0;
    }
    for (int x = last; x >= 0; x = from[x / 2][x % 2]) {
        const int k = x / 2, a = amp[k] - x % 2;
        const int sign = f[at[k]] >> 15;  // -1 where negative
        const int l = (a ^ sign) - sign;
        level[pos[k]] = static_cast<int16_t>(l);
        coeffs[at[k]] = static_cast<int16_t>(l * step);
    }
    return last < 0 ? 1 : pos[last / 2] + 1;
}

}  // namespace vp6
