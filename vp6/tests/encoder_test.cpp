// SPDX-License-Identifier: LGPL-2.1-or-later
// The encoder against libavcodec: every frame decodes, and the encoder's own
// reconstruction is the decoder's picture, bit for bit.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "encoder/encoder.h"
#include "ffdecode.h"
#include "vp6_codec.h"
#include "synthetic.h"

namespace {

// Debug builds with sanitizers run the encoder many times slower: the
// acceptance-size runs are measured in the release build.
constexpr bool kSanitized = VP6_SANITIZED;

using vp6codec::SizeAdjustment;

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
    int q_min = 64, q_max = -1;
    double bits = 0, psnr_sum = 0;
    std::vector<int> keys;  // frame numbers of the key frames
    std::vector<int> filters;  // luma interpolations used, in order of first use
    double kbps(const vp6::EncoderSettings &s) const {
        return bits * s.fps_num / s.fps_den / frames / 1000.0;
    }
    double mean_psnr() const { return psnr_sum / frames; }
};

// The sequence in the form the encoder takes: colour, or the alpha channel
// as the luma of a YUY2 picture.
// Frames from `cut` on show another scene: later in the sequence, colours inverted.
void load_frame(const vp6::EncoderSettings &s, int n, std::vector<uint8_t> &bgra, std::vector<uint8_t> &yuy2,
                vp6::Picture &pic, int cut = -1) {
    synthetic_frame(s.width, s.height, cut >= 0 && n >= cut ? n + 977 : n, bgra);
    if (cut >= 0 && n >= cut)
        for (size_t i = 0; i < bgra.size(); i += 4)
            for (int c = 0; c < 3; ++c) bgra[i + c] = static_cast<uint8_t>(255 - bgra[i + c]);
    if (!s.luma_only) {
        vp6::Dsp dsp;
        vp6::dsp_init(dsp, s.cpu_flags & vp6::cpu_flags());
        vp6::bgra_to_yuv420(dsp, bgra.data(), s.width * 4, s.width, s.height, pic);
        return;
    }
    yuy2.resize(static_cast<size_t>(s.width) * s.height * 2);
    for (size_t i = 0; i < static_cast<size_t>(s.width) * s.height; ++i) {
        yuy2[2 * i] = bgra[4 * i + 3];
        yuy2[2 * i + 1] = 128;
    }
    vp6::yuy2_to_yuv420(yuy2.data(), s.width * 2, s.width, s.height, pic);
}

RunResult run(const vp6::EncoderSettings &s, int frames, const std::vector<int> &forced_keys = {},
              size_t capacity_of_first = 0, int cut = -1) {
    vp6::Encoder enc;
    EXPECT_TRUE(enc.begin(s));
    FfVp6Decoder dec(false, SizeAdjustment(s.width, s.height));
    std::vector<uint8_t> bgra, yuy2,
        out(vp6::Encoder::max_frame_bytes((s.width + 15) / 16, (s.height + 15) / 16));
    RunResult r;
    for (int n = 0; n < frames; ++n) {
        load_frame(s, n, bgra, yuy2, enc.input(), cut);
        bool key = false, force = false;
        for (int k : forced_keys) force |= k == n;
        const size_t capacity = n == 0 && capacity_of_first ? capacity_of_first : out.size();
        const size_t size = enc.encode(force, out.data(), capacity, &key);
        ++r.frames;
        if (!size) continue;
        r.key_frames += key;
        if (key) r.keys.push_back(n);
        r.bits += 8.0 * size;
        r.q_min = std::min(r.q_min, enc.last_quantiser());
        r.q_max = std::max(r.q_max, enc.last_quantiser());
        if (std::find(r.filters.begin(), r.filters.end(), enc.luma_filter()) == r.filters.end())
            r.filters.push_back(enc.luma_filter());
        if (!dec.decode(out.data(), size)) continue;
        ++r.decoded;
        EXPECT_EQ(dec.key_frame(), key) << "frame " << n;
        EXPECT_EQ(dec.width(), s.width);
        EXPECT_EQ(dec.height(), s.height);
        const int cw = (s.width + 1) / 2, ch = (s.height + 1) / 2;
        const bool chroma = !s.luma_only;  // an alpha stream's chroma is never shown
        if (r.first_drift < 0 &&
            (first_difference(enc.reconstruction(), dec, 0, s.width, s.height) >= 0 ||
             (chroma && first_difference(enc.reconstruction(), dec, 1, cw, ch) >= 0) ||
             (chroma && first_difference(enc.reconstruction(), dec, 2, cw, ch) >= 0)))
            r.first_drift = n;
        r.psnr_sum += psnr(enc.reconstruction().plane[0], enc.input().plane[0], s.width, s.height);
    }
    return r;
}

vp6::EncoderSettings settings(int w, int h, int kbps, int key_interval) {
    vp6::EncoderSettings s;
    s.width = w;
    s.height = h;
    s.target_kbps = kbps;
    s.key_interval = key_interval;
    return s;
}

TEST(Vp6Encoder, KeyFramesDecodeBitExact) {
    struct Case {
        int w, h, kbps;
    };
    const Case cases[] = {{640, 480, 4000}, {176, 144, 300}, {330, 200, 800}, {16, 16, 50}, {33, 17, 100}};
    for (const Case &c : cases) {
        const RunResult r = run(settings(c.w, c.h, c.kbps, 1), 3);
        EXPECT_EQ(r.decoded, 3) << c.w << "x" << c.h;
        EXPECT_EQ(r.key_frames, 3) << c.w << "x" << c.h;
        EXPECT_EQ(r.first_drift, -1) << c.w << "x" << c.h;
    }
}

// Sizes that are not whole macroblocks are padded; the decoder crops them.
TEST(Vp6Encoder, InterFramesDecodeWithoutDrift) {
    struct Case {
        int w, h, kbps;
        double min_psnr;
    };
    const Case cases[] = {{176, 144, 400, 30.0}, {33, 17, 100, 30.0}, {330, 200, 800, 30.0}, {16, 16, 30, 25.0},
                          {100, 250, 300, 28.0}};
    for (const Case &c : cases) {
        const RunResult r = run(settings(c.w, c.h, c.kbps, 360), 20);
        EXPECT_EQ(r.decoded, 20) << c.w << "x" << c.h;
        EXPECT_EQ(r.key_frames, 1) << c.w << "x" << c.h;
        EXPECT_EQ(r.first_drift, -1) << c.w << "x" << c.h;
        EXPECT_GT(r.mean_psnr(), c.min_psnr) << c.w << "x" << c.h;
    }
}

// The thorough speed adds four-vector macroblocks (whose chroma vector the
// encoder keeps where libavcodec's rounding and NihAV's truncation agree)
// and coded trials of the best options.
TEST(Vp6Encoder, ThoroughSpeedDecodesWithoutDrift) {
    for (const auto &sz : {std::pair<int, int>{176, 144}, {330, 200}}) {
        vp6::EncoderSettings s = settings(sz.first, sz.second, 600, 360);
        s.speed = 0;
        const RunResult r = run(s, 20);
        EXPECT_EQ(r.decoded, 20) << sz.first << "x" << sz.second;
        EXPECT_EQ(r.first_drift, -1) << sz.first << "x" << sz.second;
    }
}

// A scene that comes back after a cut is predicted from the golden frame
// (the last key frame): the frame of the return costs a fraction of the
// cut's, and decodes alike.
TEST(Vp6Encoder, SceneThatComesBackIsPredictedFromTheGoldenFrame) {
    vp6::EncoderSettings s = settings(176, 144, 400, 360);
    vp6::Encoder enc;
    ASSERT_TRUE(enc.begin(s));
    FfVp6Decoder dec(false, SizeAdjustment(s.width, s.height));
    std::vector<uint8_t> bgra, yuy2, out(vp6::Encoder::max_frame_bytes(11, 9));
    size_t sizes[3] = {};
    for (int n = 0; n < 24; ++n) {
        // Frames 0..7 and 16..23 show one still picture, 8..15 another.
        load_frame(s, n >= 8 && n < 16 ? 500 : 0, bgra, yuy2, enc.input());
        bool key = false;
        const size_t size = enc.encode(false, out.data(), out.size(), &key);
        ASSERT_GT(size, 0u);
        EXPECT_EQ(key, n == 0);
        if (n == 8) sizes[0] = size;
        if (n == 16) sizes[1] = size;
        ASSERT_TRUE(dec.decode(out.data(), size));
        ASSERT_EQ(first_difference(enc.reconstruction(), dec, 0, s.width, s.height), -1) << "frame " << n;
    }
    EXPECT_LT(sizes[1] * 4, sizes[0]) << "the return cost " << sizes[1] << " bytes, the cut " << sizes[0];
}

// A scene cut inside an inter-coded run: intra macroblocks among inter ones,
// DC prediction across both, and the rate control catching up.
TEST(Vp6Encoder, SceneCutWithoutKeyFrameDecodesWithoutDrift) {
    struct Case {
        int w, h, kbps;
        bool luma_only;
    };
    const Case cases[] = {{176, 144, 300, false}, {320, 240, 1500, false}, {176, 144, 200, true}};
    for (const Case &c : cases) {
        vp6::EncoderSettings s = settings(c.w, c.h, c.kbps, 360);
        s.luma_only = c.luma_only;
        const RunResult r = run(s, 24, {}, 0, 8);
        EXPECT_EQ(r.decoded, 24) << c.w << "x" << c.h;
        EXPECT_EQ(r.key_frames, 1) << c.w << "x" << c.h;
        EXPECT_EQ(r.first_drift, -1) << c.w << "x" << c.h;
        EXPECT_GT(r.mean_psnr(), 28.0) << c.w << "x" << c.h;
    }
}

// A whole key-frame distance of 360 inter-coded frames at the acceptance size.
TEST(Vp6Encoder, NoDriftOverALongKeyFrameDistance) {
    const int frames = kSanitized ? 12 : 360;
    const RunResult r = run(settings(640, 480, 1000, 360), frames);
    EXPECT_EQ(r.decoded, frames);
    EXPECT_EQ(r.key_frames, 1);
    EXPECT_EQ(r.first_drift, -1);
}

// The alpha stream: luma only; chroma is coded flat and never compared.
TEST(Vp6Encoder, AlphaStreamDecodesWithoutDrift) {
    vp6::EncoderSettings s = settings(320, 240, 250, 360);
    s.luma_only = true;
    const RunResult r = run(s, 30);
    EXPECT_EQ(r.decoded, 30);
    EXPECT_EQ(r.first_drift, -1);
    EXPECT_GE(r.mean_psnr(), 40.0);
}

// Inter frames may change the luma interpolation; fixed choices stay fixed.
TEST(Vp6Encoder, InterpolationFiltersDecodeWithoutDrift) {
    struct Case {
        bool adaptive;
        int selection;
        bool changes;
    };
    const Case cases[] = {
        {true, 15, true},   // the sequence's sharp edges want another filter
        {false, 15, false},
        {false, 8, false},
        {false, 3, false},
    };
    for (const Case &c : cases) {
        vp6::EncoderSettings s = settings(320, 240, 800, 8);
        s.adaptive_filter = c.adaptive;
        s.filter_selection = c.selection;
        const RunResult r = run(s, 20);
        EXPECT_EQ(r.decoded, 20);
        EXPECT_EQ(r.first_drift, -1);
        ASSERT_FALSE(r.filters.empty());
        EXPECT_EQ(r.filters.front(), c.selection);
        EXPECT_EQ(r.filters.size() > 1, c.changes);
    }
}

TEST(Vp6Encoder, RateWithinTenPercentOfTarget) {
    if (kSanitized) GTEST_SKIP() << "acceptance-size run, measured in the release build";
    struct Case {
        int kbps;
        double min_psnr;
    };
    const Case cases[] = {{300, 28.0}, {1000, 36.0}, {3000, 40.0}};
    for (const Case &c : cases) {
        const vp6::EncoderSettings s = settings(640, 480, c.kbps, 360);
        const RunResult r = run(s, 250);
        EXPECT_EQ(r.decoded, 250) << c.kbps;
        EXPECT_NEAR(r.kbps(s) / c.kbps, 1.0, 0.10) << c.kbps << " kbit/s: got " << r.kbps(s);
        EXPECT_GE(r.mean_psnr(), c.min_psnr) << c.kbps;
        EXPECT_EQ(r.first_drift, -1) << c.kbps;
    }
}

// Short key-frame distances and other frame rates also land on the target.
TEST(Vp6Encoder, RateWithKeyFramesAndFrameRates) {
    struct Case {
        int kbps, fps_num, fps_den, key_interval;
    };
    const Case cases[] = {{200, 25, 1, 10}, {200, 15, 1, 360}, {400, 30000, 1001, 30}};
    for (const Case &c : cases) {
        vp6::EncoderSettings s = settings(176, 144, c.kbps, c.key_interval);
        s.fps_num = c.fps_num;
        s.fps_den = c.fps_den;
        const int frames = kSanitized ? 40 : 150;
        const RunResult r = run(s, frames);
        EXPECT_EQ(r.decoded, frames);
        EXPECT_NEAR(r.kbps(s) / c.kbps, 1.0, kSanitized ? 0.25 : 0.10) << c.kbps << " kbit/s, key " << c.key_interval
                                                                       << ": got " << r.kbps(s);
        EXPECT_EQ(r.first_drift, -1);
    }
}

TEST(Vp6Encoder, KeyFrameDistanceHonoured) {
    struct Case {
        int key_interval;
        std::vector<int> forced, keys;
    };
    const Case cases[] = {
        {10, {}, {0, 10, 20, 30}},
        {10, {4}, {0, 4, 14, 24}},
        {1, {}, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19,
                 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31}},
        {360, {7}, {0, 7}},
    };
    for (const Case &c : cases) {
        const RunResult r = run(settings(64, 48, 200, c.key_interval), 32, c.forced);
        EXPECT_EQ(r.keys, c.keys) << "distance " << c.key_interval;
        EXPECT_EQ(r.decoded, 32);
        EXPECT_EQ(r.first_drift, -1);
    }
}

TEST(Vp6Encoder, QuantiserStaysWithinBounds) {
    struct Case {
        int kbps, q_min, q_max;
    };
    // Far too few bits, far too many, and a narrow band in between.
    const Case cases[] = {{20, 10, 40}, {20000, 10, 40}, {500, 30, 32}, {500, 63, 63}};
    for (const Case &c : cases) {
        vp6::EncoderSettings s = settings(96, 64, c.kbps, 12);
        s.q_min = c.q_min;
        s.q_max = c.q_max;
        const RunResult r = run(s, 20);
        EXPECT_GE(r.q_min, c.q_min);
        EXPECT_LE(r.q_max, c.q_max);
        EXPECT_EQ(r.first_drift, -1);
    }
}

// A frame that does not fit is reported as 0 bytes and leaves nothing behind:
// the next one starts the stream with a key frame that decodes.
TEST(Vp6Encoder, FrameThatDoesNotFitIsDropped) {
    const RunResult r = run(settings(176, 144, 400, 360), 6, {}, 64);
    EXPECT_EQ(r.decoded, 5);
    EXPECT_EQ(r.keys, std::vector<int>{1});
    EXPECT_EQ(r.first_drift, -1);
}

// Noise that the coarsest quantiser cannot bring down to the budget: frames
// copied from the last one make up for it, one payload a picture, and every
// one-second window after the first stays under twice the target.
TEST(Vp6Encoder, FootageTooDearForTheCoarsestQuantiserStillHoldsTheRate) {
    vp6::EncoderSettings s = settings(176, 144, 150, 360);
    vp6::Encoder enc;
    ASSERT_TRUE(enc.begin(s));
    FfVp6Decoder dec(false, SizeAdjustment(s.width, s.height));
    std::vector<uint8_t> out(vp6::Encoder::max_frame_bytes(11, 9));
    const int frames = kSanitized ? 50 : 250;
    std::vector<double> bits;
    uint32_t seed = 1;
    for (int n = 0; n < frames; ++n) {
        for (int i = 0; i < 3; ++i) {
            vp6::Plane &p = enc.input().plane[i];
            for (int y = 0; y < p.height; ++y)
                for (int x = 0; x < p.width; ++x) {
                    seed = seed * 1664525u + 1013904223u;
                    p.row(y)[x] = static_cast<uint8_t>(seed >> 24);
                }
        }
        bool key = false;
        const size_t size = enc.encode(false, out.data(), out.size(), &key);
        ASSERT_GT(size, 0u) << "frame " << n;
        bits.push_back(8.0 * size);
        ASSERT_TRUE(dec.decode(out.data(), size)) << "frame " << n;
        ASSERT_EQ(first_difference(enc.reconstruction(), dec, 0, s.width, s.height), -1) << "frame " << n;
    }
    double total = 0;
    for (double b : bits) total += b;
    const double kbps = total * 25 / frames / 1000;
    if (!kSanitized) {
        EXPECT_NEAR(kbps / s.target_kbps, 1.0, 0.05) << "got " << kbps << " kbit/s";
    }
    for (int start = 25; start + 25 <= frames; ++start) {
        double w = 0;
        for (int i = start; i < start + 25; ++i) w += bits[i];
        EXPECT_LE(w / 1000, 2.0 * s.target_kbps) << "the second from frame " << start;
    }
}

// Noise at the finest quantiser: the largest levels and DC steps, the
// longest frames (and at the coarsest, the largest DC values). They fit the
// bound and decode as predicted.
TEST(Vp6Encoder, NoiseAtTheQuantiserExtremesStaysWithinTheBound) {
    for (int q : {63, 0}) {
        SCOPED_TRACE(q);
        vp6::EncoderSettings s = settings(48, 32, 100000, 3);
        s.q_min = s.q_max = q;
        vp6::Encoder enc;
        ASSERT_TRUE(enc.begin(s));
        FfVp6Decoder dec(false, SizeAdjustment(s.width, s.height));
        const size_t bound = vp6::Encoder::max_frame_bytes(3, 2);
        std::vector<uint8_t> out(bound);
        uint32_t seed = 12345;
        for (int n = 0; n < 6; ++n) {
            for (int i = 0; i < 3; ++i) {
                vp6::Plane &p = enc.input().plane[i];
                for (int y = 0; y < p.height; ++y)
                    for (int x = 0; x < p.width; ++x) {
                        seed = seed * 1664525u + 1013904223u;
                        // Alternate full-swing noise with flat extremes, for large DC changes.
                        p.row(y)[x] = n % 2 ? static_cast<uint8_t>(seed >> 24) : static_cast<uint8_t>(n % 4 ? 255 : 0);
                    }
            }
            bool key = false;
            const size_t size = enc.encode(false, out.data(), out.size(), &key);
            ASSERT_GT(size, 0u) << "frame " << n;
            EXPECT_LE(size, bound);
            ASSERT_TRUE(dec.decode(out.data(), size)) << "frame " << n;
            for (int i = 0; i < 3; ++i)
                EXPECT_EQ(first_difference(enc.reconstruction(), dec, i, i ? 24 : 48, i ? 16 : 32), -1)
                    << "frame " << n << " plane " << i;
        }
    }
}

TEST(Vp6Encoder, RejectsUnusableSizes) {
    vp6::Encoder enc;
    EXPECT_FALSE(enc.begin(settings(0, 16, 100, 10)));
    EXPECT_FALSE(enc.begin(settings(16, -1, 100, 10)));
    EXPECT_FALSE(enc.begin(settings(255 * 16 + 1, 16, 100, 10)));
    EXPECT_FALSE(enc.started());
    EXPECT_TRUE(enc.begin(settings(255 * 16, 16, 100, 10)));
    bool key = false;
    EXPECT_EQ(enc.encode(false, nullptr, 0, &key), 0u);
}

// Camera footage of a still scene under fresh sensor noise: at a fine
// quantiser dense noisy blocks go through the rate-distortion search, and
// much of the picture is close between intra and inter, so that the mode
// decision codes many macroblocks two ways and keeps one. What is kept must
// be what the stream says, at both speeds that try codings.
TEST(Vp6Encoder, NoisyStillSceneDecodesWithoutDrift) {
    for (int speed : {0, 1})
        for (int q : {40, 58}) {
            vp6::EncoderSettings s = settings(176, 144, 1000, 360);
            s.q_min = s.q_max = q;
            s.speed = speed;
            vp6::Encoder enc;
            ASSERT_TRUE(enc.begin(s));
            FfVp6Decoder dec(false, SizeAdjustment(s.width, s.height));
            std::vector<uint8_t> out(vp6::Encoder::max_frame_bytes(11, 9));
            uint32_t seed = 1;
            for (int n = 0; n < 8; ++n) {
                vp6::Picture &pic = enc.input();
                for (int p = 0; p < 3; ++p)
                    for (int y = 0; y < (p ? s.height / 2 : s.height); ++y)
                        for (int x = 0; x < (p ? s.width / 2 : s.width); ++x) {
                            // Roughly Gaussian noise on a smooth picture.
                            int noise = 0;
                            for (int k = 0; k < 4; ++k) {
                                seed = seed * 1664525u + 1013904223u;
                                noise += static_cast<int>(seed >> 29);
                            }
                            const double v = 128 + (p ? 20 : 60) * std::sin(x / 23.0) * std::cos(y / 17.0) + noise - 14;
                            pic.plane[p].row(y)[x] = static_cast<uint8_t>(std::clamp(v, 0.0, 255.0));
                        }
                bool key = false;
                const size_t size = enc.encode(false, out.data(), out.size(), &key);
                ASSERT_GT(size, 0u);
                ASSERT_TRUE(dec.decode(out.data(), size));
                for (int p = 0; p < 3; ++p)
                    ASSERT_EQ(first_difference(enc.reconstruction(), dec, p, p ? s.width / 2 : s.width,
                                               p ? s.height / 2 : s.height),
                              -1)
                        << "speed " << speed << " q " << q << " frame " << n << " plane " << p;
            }
        }
}

}  // namespace
