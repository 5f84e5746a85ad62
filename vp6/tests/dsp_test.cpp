// SPDX-License-Identifier: LGPL-2.1-or-later
// Every optimised primitive against its C version, family by family
// (dsp_checks.h): they must agree exactly.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "common/dsp.h"
#include "common/picture.h"
#include "dsp_checks.h"

namespace {

using vp6::Dsp;

// Builds the reference table with no CPU flags, then one table a level, and lets each family
// compare the two; an empty string from the check means they agree.
TEST(Vp6Dsp, EveryOptimisedRoutineMatchesItsCVersion) {
    Dsp c;
    vp6::dsp_init(c, 0);
    const unsigned have = vp6::cpu_flags();
    const struct {
        const char *name;
        unsigned flags;
    } levels[] = {{"sse2", vp6::kCpuSse2}, {"avx2", vp6::kCpuSse2 | vp6::kCpuAvx2}};
    int tested = 0;
    for (const auto &level : levels) {
        // Every bit of the level must be present, since running instructions the CPU lacks would
        // kill the test. The avx2 level asks for both bits.
        if ((have & level.flags) != level.flags) continue;
        Dsp opt;
        vp6::dsp_init(opt, level.flags);
        for (const vp6check::Family &f : vp6check::families()) {
            // Seeding anew for each family keeps its input the same whatever other families drew
            // before it, and alike at both levels.
            std::mt19937 rng(12345);
            const std::string bad = f.check(c, opt, rng);
            EXPECT_EQ(bad, "") << level.name << " differs from C: " << bad;
        }
        ++tested;
    }
    if (tested == 0) GTEST_SKIP() << "this CPU has no optimised level to compare";
}

// The whole conversion, through the table: odd sizes take the C tails.
TEST(Vp6Dsp, ColourConversionOfOddSizesMatchesC) {
    const unsigned have = vp6::cpu_flags();
    if (!have) GTEST_SKIP() << "this CPU has no optimised level to compare";
    Dsp c, opt;
    vp6::dsp_init(c, 0);
    vp6::dsp_init(opt, have);
    std::mt19937 rng(99);
    for (const int w : {1, 15, 17, 33, 64}) {
        // The widths 1, 15, 17, 33 and 64 give heights of 4, 4, 6, 8 and 4.
        const int h = w % 7 + 3;
        std::vector<uint8_t> bgra(static_cast<size_t>(w) * h * 4);
        for (auto &v : bgra) v = static_cast<uint8_t>(rng());
        vp6::Picture pc, po;
        // Dimensions are rounded up to multiples of 16, so 17x6 gets 32x16. The comparison below
        // runs over the planes' own width and height, not w by h.
        pc.allocate((w + 15) & ~15, (h + 15) & ~15, 16);
        po.allocate((w + 15) & ~15, (h + 15) & ~15, 16);
        vp6::bgra_to_yuv420(c, bgra.data(), w * 4, w, h, pc);
        vp6::bgra_to_yuv420(opt, bgra.data(), w * 4, w, h, po);
        for (int p = 0; p < 3; ++p)
            for (int y = 0; y < pc.plane[p].height; ++y)
                ASSERT_EQ(std::memcmp(pc.plane[p].row(y), po.plane[p].row(y), static_cast<size_t>(pc.plane[p].width)), 0)
                    << w << "x" << h << " plane " << p << " row " << y;
    }
}

}  // namespace
