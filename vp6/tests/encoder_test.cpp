// The encoder against libavcodec: every frame decodes, and the encoder's own
// reconstruction is the decoder's picture, bit for bit.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "encoder/encoder.h"
#include "ffdecode.h"
#include "synthetic.h"

namespace {

uint8_t size_adjustment(int w, int h) { return static_cast<uint8_t>(((16 - w % 16) % 16) << 4 | (16 - h % 16) % 16); }

// First differing pixel of plane i over the visible area, or -1.
long first_difference(const vp6::Picture &rec, const FfVp6Decoder &dec, int i, int w, int h) {
    const vp6::Plane &p = rec.plane[i];
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            if (p.row(y)[x] != dec.plane(i)[y * dec.stride(i) + x]) return static_cast<long>(y) * w + x;
    return -1;
}

double psnr(const vp6::Plane &a, const vp6::Plane &b, int w, int h) {
    double se = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const double d = a.row(y)[x] - b.row(y)[x];
            se += d * d;
        }
    return se == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 * w * h / se);
}

struct RunResult {
    int frames = 0, decoded = 0, key_frames = 0;
    int first_drift = -1;  // first frame whose reconstruction differs
    double bits = 0, psnr_sum = 0;
};

RunResult run(const vp6::EncoderSettings &s, int frames, const std::vector<int> &forced_keys = {}) {
    vp6::Encoder enc;
    EXPECT_TRUE(enc.begin(s));
    FfVp6Decoder dec(false, size_adjustment(s.width, s.height));
    std::vector<uint8_t> bgra, out(vp6::Encoder::max_frame_bytes((s.width + 15) / 16, (s.height + 15) / 16));
    RunResult r;
    for (int n = 0; n < frames; ++n) {
        synthetic_frame(s.width, s.height, n, bgra);
        vp6::bgra_to_yuv420(bgra.data(), s.width * 4, s.width, s.height, enc.input());
        bool key = false, force = false;
        for (int k : forced_keys) force |= k == n;
        const size_t size = enc.encode(force, out.data(), out.size(), &key);
        ++r.frames;
        if (!size) continue;
        r.key_frames += key;
        r.bits += 8.0 * size;
        if (!dec.decode(out.data(), size)) continue;
        ++r.decoded;
        EXPECT_EQ(dec.key_frame(), key) << "frame " << n;
        EXPECT_EQ(dec.width(), s.width);
        EXPECT_EQ(dec.height(), s.height);
        const int cw = (s.width + 1) / 2, ch = (s.height + 1) / 2;
        if (r.first_drift < 0 && (first_difference(enc.reconstruction(), dec, 0, s.width, s.height) >= 0 ||
                                  first_difference(enc.reconstruction(), dec, 1, cw, ch) >= 0 ||
                                  first_difference(enc.reconstruction(), dec, 2, cw, ch) >= 0))
            r.first_drift = n;
        r.psnr_sum += psnr(enc.reconstruction().plane[0], enc.input().plane[0], s.width, s.height);
    }
    return r;
}

TEST(Vp6Encoder, KeyFramesDecodeBitExact) {
    struct Case {
        int w, h, kbps;
    };
    const Case cases[] = {{640, 480, 4000}, {176, 144, 300}, {330, 200, 800}, {16, 16, 50}, {33, 17, 100}};
    for (const Case &c : cases) {
        vp6::EncoderSettings s;
        s.width = c.w;
        s.height = c.h;
        s.target_kbps = c.kbps;
        s.key_interval = 1;
        const RunResult r = run(s, 3);
        EXPECT_EQ(r.decoded, 3) << c.w << "x" << c.h;
        EXPECT_EQ(r.key_frames, 3) << c.w << "x" << c.h;
        EXPECT_EQ(r.first_drift, -1) << c.w << "x" << c.h;
    }
}

TEST(Vp6Encoder, InterFramesDecodeWithoutDrift) {
    vp6::EncoderSettings s;
    s.width = 176;
    s.height = 144;
    s.target_kbps = 400;
    s.key_interval = 360;
    const RunResult r = run(s, 20);
    EXPECT_EQ(r.decoded, 20);
    EXPECT_EQ(r.key_frames, 1);
    EXPECT_EQ(r.first_drift, -1);
    EXPECT_GT(r.psnr_sum / r.frames, 30.0);
}

}  // namespace
