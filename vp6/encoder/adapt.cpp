// SPDX-License-Identifier: LGPL-2.1-or-later
#include "adapt.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace vp6 {

namespace {

// Representable model values: 7 bits read as v << 1, zero read as 1.
inline uint8_t model_value(int v7) { return static_cast<uint8_t>(v7 ? v7 << 1 : 1); }

// Cost of coding c[0] false and c[1] true decisions at probability p of false, in 1/256 bit.
int cost_of(const uint32_t c[2], uint8_t p) {
    return static_cast<int>(c[0] * BitCost::of(false, p) + c[1] * BitCost::of(true, p));
}

// The best representable probability for counts c, and its cost.
uint8_t best_prob(const uint32_t c[2], int *cost) {
    // The share of false decisions, scaled to 256 and halved to seven bits. Counts {3, 1} give
    // 192, then 96, which model_value turns back into 192. With no true decisions 256 halves to
    // 128 and is clamped to 127; with no counts at all the result is 128 at cost 0.
    const uint32_t n = c[0] + c[1];
    int guess = n ? static_cast<int>((256ull * c[0] + n / 2) / n) : 128;
    guess = std::clamp(guess >> 1, 0, 127);
    uint8_t best = model_value(guess);
    int best_cost = cost_of(c, best);
    // Rounding can leave the cheapest value next to the guess, so two neighbours on each side are
    // priced too. A tie keeps the guess.
    for (int v = std::max(0, guess - 2); v <= std::min(127, guess + 2); ++v) {
        const int k = cost_of(c, model_value(v));
        if (k < best_cost) best_cost = k, best = model_value(v);
    }
    *cost = best_cost;
    return best;
}

// Flag plus seven bits, against the flag alone.
int update_overhead(uint8_t flag_prob) {
    // In the same 1/256 bit units as cost_of, hence 7 * 256 for the seven value bits.
    return BitCost::of(true, flag_prob) + 7 * 256 - BitCost::of(false, flag_prob);
}

}  // namespace

// Counts what the token coder would code, then decides node by node whether a new value saves more
// than it costs to send. `models` is changed in place to what the decoder will hold, and `u` gets
// the value to send, or 0 for none; model_value never yields 0, so the two cannot be confused.
void adapt_coefficient_models(Models &models, const std::vector<BlockCode> &blocks, bool key,
                              std::vector<uint32_t> &scratch, ModelUpdates &u) {
    scratch.assign(2 * sizeof(Models), 0u);
    // One pair of counters for each byte of Models, found by the byte's offset from `base`. Only
    // slots inside this very `models` object can be looked up, not those of a copy.
    auto *counts = reinterpret_cast<uint32_t(*)[2]>(scratch.data());
    const uint8_t *base = reinterpret_cast<const uint8_t *>(&models);
    auto count_of = [&](const uint8_t *slot) { return counts[slot - base]; };
    Counter counter{base, counts};
    for (size_t i = 0; i < blocks.size(); ++i) {
        const BlockCode &bc = blocks[i];
        // Blocks must come in groups of six per macroblock: the first four use plane type 0, the
        // last two type 1.
        code_tokens(counter, models, i % 6 > 3 ? 1 : 0, bc.dc_ctx, bc.level, bc.count);
    }

    // A key frame gives a model that is not sent the value last sent for the
    // same node (128 before any), as the decoder does.
    uint8_t sticky[11];
    // Indexed by node alone and carried from the DC loop through the AC loop, so changing the
    // order of either loop changes which value an unsent model takes.
    std::memset(sticky, 128, sizeof sticky);

    for (int pt = 0; pt < 2; ++pt)
        for (int node = 0; node < 11; ++node) {
            // Not sending costs what this value costs: on a key frame that is the sticky value,
            // not the model's present one.
            const uint8_t keep = key ? sticky[node] : models.dc_value[pt][node];
            int keep_cost, best_cost;
            uint8_t best;
            if (node < 5) {
                // The type nodes are coded with probabilities derived per context.
                auto cost_for = [&](uint8_t v) {
                    int c = 0;
                    for (int ctx = 0; ctx < 3; ++ctx) {
                        // The clamp keeps the derived probability off 0 and within a byte.
                        const int d = std::clamp(((v * kDcContextLinear[ctx][node][0] + 128) >> 8) +
                                                     kDcContextLinear[ctx][node][1],
                                                 1, 255);
                        c += cost_of(count_of(&models.dc_type[pt][ctx][node]), static_cast<uint8_t>(d));
                    }
                    return c;
                };
                keep_cost = cost_for(keep);
                best = keep;
                best_cost = keep_cost;
                // One value sets three derived probabilities, so no single ratio of counts gives a
                // guess; all 128 values are tried. Starting from `keep` means a tie sends nothing.
                for (int v7 = 0; v7 < 128; ++v7) {
                    const int c = cost_for(model_value(v7));
                    if (c < best_cost) best_cost = c, best = model_value(v7);
                }
            } else {
                const uint32_t *c = count_of(&models.dc_value[pt][node]);
                keep_cost = cost_of(c, keep);
                best = best_prob(c, &best_cost);
            }
            const bool update = keep_cost - best_cost > update_overhead(kDcUpdate[pt][node]);
            u.dc[pt][node] = update ? best : 0;
            // Written even without an update, since on a key frame `keep` may differ from the old
            // model.
            models.dc_value[pt][node] = update ? best : keep;
            if (update) sticky[node] = best;
        }

    // Run models take no sticky value: one that is not sent stays as it was, on key frames too.
    for (int g = 0; g < 2; ++g)
        for (int node = 0; node < 14; ++node) {
            const uint32_t *c = count_of(&models.run[g][node]);
            int best_cost;
            const uint8_t best = best_prob(c, &best_cost);
            const bool update = cost_of(c, models.run[g][node]) - best_cost > update_overhead(kRunUpdate[g][node]);
            u.run[g][node] = update ? best : 0;
            if (update) models.run[g][node] = best;
        }

    // `u.ac` and kAcUpdate are indexed by ct before pt, models.ac by pt before ct. The loops
    // follow the former, and the sticky values depend on that order.
    for (int ct = 0; ct < 3; ++ct)
        for (int pt = 0; pt < 2; ++pt)
            for (int cg = 0; cg < 6; ++cg)
                for (int node = 0; node < 11; ++node) {
                    uint8_t &slot = models.ac[pt][ct][cg][node];
                    const uint8_t keep = key ? sticky[node] : slot;
                    const uint32_t *c = count_of(&slot);
                    int best_cost;
                    const uint8_t best = best_prob(c, &best_cost);
                    const bool update = cost_of(c, keep) - best_cost > update_overhead(kAcUpdate[ct][pt][cg][node]);
                    u.ac[ct][pt][cg][node] = update ? best : 0;
                    slot = update ? best : keep;
                    if (update) sticky[node] = best;
                }
    // dc_type still holds probabilities from the old dc_value until here; above, it served only to
    // locate counts.
    models.derive_dc_type();
}

// Macroblock-type statistics that fit this frame's types better, where the
// bits saved pay for sending the changes. Decided after the modes, as the
// decoder reads them before the first macroblock.
void adapt_mb_type_models(Models &models, const std::vector<MbCode> &mbs, ModelUpdates &u) {
    std::memset(u.mb_any, 0, sizeof u.mb_any);
    std::memset(u.mb_delta, 0, sizeof u.mb_delta);
    // Indexed by context and type: how often the previous type was repeated, how often it was
    // left, and which type was chosen on leaving.
    uint32_t stay[3][10] = {}, leave[3][10] = {}, chosen[3][10] = {};
    int prev = kInterNoMv;
    for (const MbCode &mc : mbs) {
        if (mc.type == prev)
            ++stay[mc.ctx][prev];
        else
            ++leave[mc.ctx][prev], ++chosen[mc.ctx][mc.type];
        prev = mc.type;
    }
    Models trial = models;
    // Walks every macroblock, because the previous type may belong to another context, but prices
    // only those of `ctx`.
    auto cost_of_ctx = [&](const Models &m, int ctx) {
        long long c = 0;
        int p = kInterNoMv;
        for (const MbCode &mc : mbs) {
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
        // Overshoot is pulled back in whole steps so the result stays reachable: from 10, a wish
        // for 0 rounds to -2 and becomes 2, and a wish for 255 gives 254.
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
            const int old_go = models.mb_stats[ctx][t][1];
            // Switching weights are scaled so that the type most often switched to aims at 255;
            // one chosen 30 times against 60 aims at 128. Without any switch the old weights stay.
            const int go = most ? reachable(old_go, static_cast<int>((255.0 * chosen[ctx][t] + most / 2) / most))
                                : old_go;
            st[t][1] = static_cast<uint8_t>(go);
        }
        for (int t = 0; t < 10; ++t) {
            const int old_stay = models.mb_stats[ctx][t][0];
            // This type never came before a macroblock of this context, so there is nothing to
            // fit.
            if (stay[ctx][t] + leave[ctx][t] == 0) {
                st[t][0] = static_cast<uint8_t>(old_stay);
                continue;
            }
            // The staying weight whose first-bit probability codes this type's
            // successors best, given its switching weight.
            int best = old_stay;
            long long best_cost = -1;
            // Starting at the remainder keeps each candidate a multiple of 4 away from the old
            // weight, as the format requires.
            for (int v = old_stay % 4; v <= 255; v += 4) {
                // Probability of the false first bit, which means leaving the type. Weights 100
                // and 55 give 255 - 25500 / 156 = 92. Even at 255 and 0 it is still 1, never 0.
                // The switching weights must be settled before this loop, as they enter the
                // divisor.
                const int p0 = 255 - (255 * v) / (1 + v + st[t][1]);
                const long long c = static_cast<long long>(stay[ctx][t]) * BitCost::of(true, static_cast<uint8_t>(p0)) +
                                    static_cast<long long>(leave[ctx][t]) * BitCost::of(false, static_cast<uint8_t>(p0));
                if (best_cost < 0 || c < best_cost) best_cost = c, best = v;
            }
            st[t][0] = static_cast<uint8_t>(best);
        }
        trial.derive_mb_type();
        // Price of signalling: the context's flag set instead of clear, then for each of the
        // twenty weights either a delta or a bit saying it is unchanged.
        long long signal = BitCost::of(true, 254) - BitCost::of(false, 254);
        for (int t = 0; t < 10; ++t)
            for (int k = 0; k < 2; ++k) {
                const int d = st[t][k] - models.mb_stats[ctx][t][k];
                if (d) {
                    Coster k2;
                    code_stat_delta(k2, d);
                    signal += k2.cost;
                } else {
                    signal += BitCost::of(false, 205);
                }
            }
        // The weights above were fitted by approximation, so the real coding cost decides. The
        // right side uses models.mb_type as passed in, which must already match mb_stats.
        if (cost_of_ctx(trial, ctx) + signal < cost_of_ctx(models, ctx)) {
            u.mb_any[ctx] = true;
            for (int t = 0; t < 10; ++t)
                for (int k = 0; k < 2; ++k)
                    u.mb_delta[ctx][t][k] = static_cast<int16_t>(st[t][k] - models.mb_stats[ctx][t][k]);
            std::memcpy(models.mb_stats[ctx], st, sizeof st);
        } else {
            // Puts the refused weights back, so `trial` again agrees with `models` here.
            std::memcpy(st, models.mb_stats[ctx], sizeof st);
        }
    }
    // Rebuilds the probabilities once for all accepted contexts; until then mb_type reflects the
    // old weights.
    models.derive_mb_type();
}

// Same counting scheme as for the coefficients, over the vector models. Only vectors coded as a
// delta are counted, for whole macroblocks or single sub-blocks; component 0 is x and 1 is y.
void adapt_vector_models(Models &models, const std::vector<MbCode> &mbs, std::vector<uint32_t> &scratch,
                         ModelUpdates &u) {
    scratch.assign(2 * sizeof(Models), 0u);
    auto *counts = reinterpret_cast<uint32_t(*)[2]>(scratch.data());
    const uint8_t *base = reinterpret_cast<const uint8_t *>(&models);
    Counter counter{base, counts};
    for (const MbCode &mc : mbs) {
        if (mc.type == kInterDelta) {
            code_delta(counter, models, 0, mc.dx);
            code_delta(counter, models, 1, mc.dy);
        }
        if (mc.type == kInterFourMv)
            for (int b = 0; b < 4; ++b)
                if (mc.sub[b] == kSubDelta) {
                    code_delta(counter, models, 0, mc.bdx[b]);
                    code_delta(counter, models, 1, mc.bdy[b]);
                }
    }
    // The node's new value where the saving pays for sending it; 0 otherwise.
    auto fit = [&](uint8_t &slot, uint8_t flag_prob) -> uint8_t {
        const uint32_t *c = counts[&slot - base];
        // A node that was never used is not sent, whatever its flag probability.
        if (c[0] + c[1] == 0) return 0;
        int best_cost;
        const uint8_t best = best_prob(c, &best_cost);
        if (cost_of(c, slot) - best_cost <= update_overhead(flag_prob)) return 0;
        // Stored in the model as well as returned, so later coding with `models` uses the value
        // being sent.
        slot = best;
        return best;
    };
    for (int comp = 0; comp < 2; ++comp) {
        u.vector_dct[comp] = fit(models.vector_dct[comp], kVectorDctSigUpdate[comp][0]);
        u.vector_sig[comp] = fit(models.vector_sig[comp], kVectorDctSigUpdate[comp][1]);
        for (int node = 0; node < 7; ++node)
            u.vector_pdv[comp][node] = fit(models.vector_pdv[comp][node], kVectorPdvUpdate[comp][node]);
        for (int node = 0; node < 8; ++node)
            u.vector_fdv[comp][node] = fit(models.vector_fdv[comp][node], kVectorFdvUpdate[comp][node]);
    }
}

}  // namespace vp6
