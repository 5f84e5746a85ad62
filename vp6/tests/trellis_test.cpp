// SPDX-License-Identifier: LGPL-2.1-or-later
// The rate-distortion quantiser against the token writer's own prices: on
// blocks small enough to try every choice, it finds the cheapest one.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <iterator>
#include <random>

#include "common/quant.h"
#include "common/tables.h"
#include "encoder/syntax.h"
#include "encoder/trellis.h"

namespace {

struct Block {
    int16_t f[64];       // raster order
    int16_t level[64];   // scan order, [0] the DC residual
    int16_t coeffs[64];  // raster order
    int count;
};

// Squared error of the AC levels plus lambda x the whole block's bits, as written.
double rd_cost(const vp6::Models &m, int pt, const Block &b, const uint8_t *raster_of, int step, double lambda) {
    double se = 0;
    for (int i = 1; i < 64; ++i) {
        const double e = b.f[raster_of[i]] - static_cast<double>(b.level[i]) * step;
        se += e * e;
    }
    vp6::Coster c;
    vp6::code_tokens(c, m, pt, 0, b.level, b.count);
    return se + lambda * c.cost;
}

int count_of(const int16_t *level) {
    int n = 1;
    for (int i = 1; i < 64; ++i)
        if (level[i]) n = i + 1;
    return n;
}

TEST(Vp6Trellis, FindsTheCheapestLevelsTheWriterWouldPrice) {
    std::mt19937 rng(12);
    auto prob = [&] { return static_cast<uint8_t>(1 + rng() % 255); };
    uint8_t raster_of[64], scan_of[64], scan[64];
    for (int i = 0; i < 64; ++i) scan[i] = static_cast<uint8_t>(i);
    vp6::scan_maps(scan, vp6::kZigzag, raster_of, scan_of);
    int tried = 0;
    for (int round = 0; round < 400; ++round) {
        vp6::Models m{};
        for (auto &a : m.ac)
            for (auto &b : a)
                for (auto &c : b)
                    for (auto &p : c) p = prob();
        for (auto &r : m.run)
            for (auto &p : r) p = prob();
        for (auto &a : m.dc_type)
            for (auto &b : a)
                for (auto &p : b) p = prob();
        for (auto &a : m.dc_value)
            for (auto &p : a) p = prob();
        const int pt = round & 1;
        const int step = 4 * (1 + static_cast<int>(rng() % 90));
        const double lambda = (round % 5 == 0 ? 0.0 : 1.0) * step * step * (rng() % 100) / 1000.0;
        vp6::TokenCosts tc;
        tc.build(m, lambda);
        // A few levels anywhere (no more than the search looks back over),
        // some of them large, the DC residual any type.
        Block in{};
        const int nonzero = 1 + static_cast<int>(rng() % 4);
        for (int k = 0; k < nonzero; ++k) {
            const int pos = 1 + static_cast<int>(rng() % 63);
            const int a = rng() % 4 == 0 ? 1 + static_cast<int>(rng() % 90) : 1 + static_cast<int>(rng() % 3);
            const int c = a * step + static_cast<int>(rng() % step) - step / 2;
            in.f[raster_of[pos]] = static_cast<int16_t>(rng() & 1 ? -c : c);
        }
        in.level[0] = static_cast<int16_t>(static_cast<int>(rng() % 5) - 2);
        for (int i = 1; i < 64; ++i) {
            const int c = in.f[raster_of[i]];
            const int a = (std::abs(c) + step / 2) / step;
            in.level[i] = static_cast<int16_t>(c < 0 ? -a : a);
            in.coeffs[raster_of[i]] = static_cast<int16_t>(in.level[i] * step);
        }
        in.count = count_of(in.level);
        const int dc_prev = in.level[0] == 0 ? 0 : std::abs(in.level[0]) == 1 ? 1 : 2;

        // It starts from the dead zone's levels (rounded down from some of
        // the levels above) and rounds them again itself.
        Block out = in;
        std::fill(std::begin(out.level) + 1, std::end(out.level), int16_t{0});
        std::fill(std::begin(out.coeffs), std::end(out.coeffs), int16_t{0});
        constexpr int kDeadZoneRound = 60, kMaxLevel = 1 << 14;
        vp6::quantise_ac_c(out.f, raster_of, scan_of, step, kDeadZoneRound, kMaxLevel, out.level, out.coeffs);
        out.count = vp6::rd_quantise(tc, pt, dc_prev, out.f, raster_of, step, 128, kMaxLevel, out.level, out.coeffs);
        ASSERT_EQ(out.count, count_of(out.level));
        for (int i = 1; i < 64; ++i) {
            ASSERT_EQ(out.coeffs[raster_of[i]], out.level[i] * step) << i;
            const int a = std::abs(in.level[i]), b = std::abs(out.level[i]);
            ASSERT_TRUE(b == a || (a <= 2 && b == a - 1)) << i;
            if (b) {
                ASSERT_EQ(out.level[i] < 0, in.level[i] < 0) << i;
            }
        }

        // Every choice for each level: kept, lowered by one (up to a two), or (a one) dropped.
        int pos[64], n = 0;
        for (int i = 1; i < 64; ++i)
            if (in.level[i]) pos[n++] = i;
        double best = 1e300;
        int choices = 1;
        for (int k = 0; k < n; ++k) choices *= 3;
        for (int code = 0; code < choices; ++code) {
            Block t = in;
            bool valid = true;
            for (int k = 0, c = code; k < n; ++k, c /= 3) {
                const int a = std::abs(in.level[pos[k]]) - (c % 3 == 2 ? std::abs(in.level[pos[k]]) : c % 3);
                // A one may be dropped; larger levels only lowered.
                if (c % 3 == 1 && a == 0) valid = false;
                if (c % 3 == 2 && std::abs(in.level[pos[k]]) > 1) valid = false;
                if (c % 3 == 1 && std::abs(in.level[pos[k]]) > 2) valid = false;
                t.level[pos[k]] = static_cast<int16_t>(in.level[pos[k]] < 0 ? -a : a);
            }
            if (!valid) continue;
            t.count = count_of(t.level);
            best = std::min(best, rd_cost(m, pt, t, raster_of, step, lambda));
        }
        const double got = rd_cost(m, pt, out, raster_of, step, lambda);
        ASSERT_NEAR(got, best, 1e-6 * (1 + best)) << "round " << round;
        ++tried;
    }
    EXPECT_EQ(tried, 400);
}

}  // namespace
