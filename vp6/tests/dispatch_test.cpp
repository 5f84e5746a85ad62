// SPDX-License-Identifier: LGPL-2.1-or-later
// The stream does not depend on which primitives ran: the encoder with C
// primitives only writes the same bytes as with the CPU's fastest ones.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "common/dsp.h"
#include "encoder/encoder.h"
#include "synthetic.h"

namespace {

// Every payload of a short moving sequence, one after the other.
std::vector<uint8_t> encode_all(vp6::EncoderSettings s, unsigned cpu, int frames) {
    s.cpu_flags = cpu;
    vp6::Encoder enc;
    EXPECT_TRUE(enc.begin(s));
    std::vector<uint8_t> bgra, yuy2, out(vp6::Encoder::max_frame_bytes((s.width + 15) / 16, (s.height + 15) / 16)),
        all;
    for (int n = 0; n < frames; ++n) {
        synthetic_frame(s.width, s.height, n, bgra);
        if (s.luma_only) {
            yuy2.resize(static_cast<size_t>(s.width) * s.height * 2);
            for (size_t i = 0; i < static_cast<size_t>(s.width) * s.height; ++i) {
                yuy2[2 * i] = bgra[4 * i + 3];
                yuy2[2 * i + 1] = 128;
            }
            vp6::yuy2_to_yuv420(yuy2.data(), s.width * 2, s.width, s.height, enc.input());
        } else {
            vp6::bgra_to_yuv420(enc.dsp(), bgra.data(), s.width * 4, s.width, s.height, enc.input());
        }
        bool key = false;
        const size_t size = enc.encode(n == 7, out.data(), out.size(), &key);
        all.insert(all.end(), out.begin(), out.begin() + static_cast<ptrdiff_t>(size));
        all.push_back(static_cast<uint8_t>(size & 0xff));  // frame boundaries count too
    }
    return all;
}

TEST(Vp6Dispatch, PayloadsAreByteIdenticalWithAndWithoutSimd) {
    const unsigned have = vp6::cpu_flags();
    if (!have) GTEST_SKIP() << "this CPU has no optimised level to compare";
    struct Case {
        int w, h, kbps, speed;
        bool luma_only;
    };
    // Sizes that are and are not whole macroblocks, each speed, alpha.
    const Case cases[] = {{176, 144, 300, 1, false}, {330, 200, 800, 0, false}, {64, 48, 200, 2, false},
                          {97, 65, 150, 1, true}};
    for (const Case &c : cases) {
        vp6::EncoderSettings s;
        s.width = c.w;
        s.height = c.h;
        s.target_kbps = c.kbps;
        s.speed = c.speed;
        s.luma_only = c.luma_only;
        const std::vector<uint8_t> plain = encode_all(s, 0, 14);
        for (unsigned level : {unsigned{vp6::kCpuSse2}, unsigned{vp6::kCpuSse2 | vp6::kCpuAvx2}}) {
            if ((have & level) != level) continue;
            EXPECT_EQ(encode_all(s, level, 14), plain)
                << c.w << "x" << c.h << " with cpu flags " << level << " differs from C";
        }
    }
}

}  // namespace
