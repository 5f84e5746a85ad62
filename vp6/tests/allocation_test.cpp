// SPDX-License-Identifier: LGPL-2.1-or-later
// Everything the encoder needs is allocated by begin(): frames allocate nothing.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <vector>

#include "encoder/encoder.h"
#include "synthetic.h"

namespace {
std::atomic<long> g_allocations{0};
std::atomic<bool> g_counting{false};
}  // namespace

void *operator new(std::size_t n) {
    if (g_counting) ++g_allocations;
    if (void *p = std::malloc(n ? n : 1)) return p;
    throw std::bad_alloc();
}
void operator delete(void *p) noexcept { std::free(p); }
void operator delete(void *p, std::size_t) noexcept { std::free(p); }

namespace {

TEST(Vp6EncoderMemory, FramesAllocateNothing) {
    vp6::EncoderSettings s;
    s.width = 120;
    s.height = 90;
    s.target_kbps = 300;
    s.key_interval = 8;
    vp6::Encoder enc;
    ASSERT_TRUE(enc.begin(s));
    std::vector<uint8_t> bgra, out(vp6::Encoder::max_frame_bytes(8, 6));
    long during = 0;
    for (int n = 0; n < 20; ++n) {
        synthetic_frame(s.width, s.height, n, bgra);
        vp6::bgra_to_yuv420(enc.dsp(), bgra.data(), s.width * 4, s.width, s.height, enc.input());
        bool key = false;
        g_allocations = 0;
        g_counting = true;
        // Forced key frames and a frame that does not fit take their own paths.
        const size_t size = enc.encode(n == 13, out.data(), n == 17 ? 32 : out.size(), &key);
        g_counting = false;
        during += g_allocations;
        EXPECT_EQ(size == 0, n == 17) << "frame " << n;
    }
    EXPECT_EQ(during, 0);
}

}  // namespace
