// SPDX-License-Identifier: LGPL-2.1-or-later
// VP6 and VP6 with alpha end to end: libnorvane.so with the real VP6 engine
// that loading it installs, its payloads decoded by FFmpeg's vp6f and vp6a.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <numeric>
#include <string>
#include <unistd.h>
#include <vector>

#include "convert.h"
#include "ffdecode.h"
#include "norvane.h"
#include "synthetic.h"

namespace {

#if NORVANE_SANITIZED
constexpr int kFrames = 12;  // the sanitizer build is many times slower
#else
// With the 25 frames a second that Totals::print assumes, 75 frames are three seconds of video.
// The count also places the forced key frame of the alpha test: frame 37 here, frame 6 in the
// short run.
constexpr int kFrames = 75;
#endif

// The sign of the height means the same here as in the settings given to the encoder, so a test
// must pass the same signed height to both; otherwise the decoded picture comes out upside down
// against source_planes.
struct Sequence {
    int width, height;  // height < 0: rows handed over top row first
    std::vector<uint8_t> frame(int n) const {
        const int h = std::abs(height);
        std::vector<uint8_t> top;
        synthetic_frame(width, h, n, top);
        if (height < 0) return top;
        std::vector<uint8_t> up(top.size());
        const size_t row = static_cast<size_t>(width) * 4;
        // Reverses the rows for a positive height: with 480 rows, row 0 of the result is row 479
        // of the generated picture. The bytes within a row keep their order.
        for (int y = 0; y < h; ++y) std::memcpy(&up[y * row], &top[(h - 1 - y) * row], row);
        return up;
    }
};

// Luma (BT.601, limited range) and alpha of frame n, top row first.
void source_planes(int w, int h, int n, std::vector<uint8_t> &luma, std::vector<uint8_t> &alpha) {
    // This builds the same picture n as Sequence::frame, but leaves the rows top first whatever
    // order the encoder was given, because the decoder's planes are compared in that order.
    std::vector<uint8_t> top;
    synthetic_frame(w, h, n, top);
    luma.resize(static_cast<size_t>(w) * h);
    alpha.resize(luma.size());
    for (size_t i = 0; i < luma.size(); ++i) {
        const uint8_t *p = &top[4 * i];
        // The pixel bytes are blue, green, red, alpha. The three weights add up to 219.859, so
        // white gives 16 + 219.859 * 255 / 256, which rounds to 235, and black gives 16. The
        // result stays within a byte without clamping.
        luma[i] = static_cast<uint8_t>(std::lround(16 + (65.738 * p[2] + 129.057 * p[1] + 25.064 * p[0]) / 256));
        alpha[i] = p[3];
    }
}

// The source plane is packed at w bytes a row, while the decoded plane advances by its stride;
// only the first w samples of each decoded row count, so padding never enters the error.
double psnr(const std::vector<uint8_t> &src, const uint8_t *dec, int stride, int w, int h) {
    double se = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const double d = src[static_cast<size_t>(y) * w + x] - dec[y * stride + x];
            se += d * d;
        }
    // Equal planes would divide by zero, so they score a fixed 99 dB. When every sample is off by
    // one, se equals w * h and the result is 10 * log10(65025), about 48.1 dB.
    return se == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 * w * h / se);
}

// Owns one open encoder for the length of a scope. Copying is deleted because two owners would
// free the same handle twice.
struct Encoder {
    FlvEncoderHandle h;
    Encoder(int codec, uint32_t bit_rate, int w, int height, int key_interval) : h(FlvEncoder_Create(1, codec)) {
        FlvEncoderSettings s{};
        s.codec = codec;
        s.bitRate = bit_rate;
        s.width = w;
        s.height = height;
        s.keyFrameInterval = key_interval;
        // Fatal assertions return from the function and cannot be used in a constructor, so a
        // failed create or open is recorded here and the test body runs on.
        EXPECT_NE(h, nullptr);
        EXPECT_EQ(FlvEncoder_Open(h, &s), 1);
    }
    ~Encoder() { FlvEncoder_Free(h); }
    Encoder(const Encoder &) = delete;
    Encoder &operator=(const Encoder &) = delete;
    // One payload, or empty when the frame failed.
    std::vector<uint8_t> encode(const std::vector<uint8_t> &pic, int *type, int force = 0) {
        const unsigned char *data = nullptr;
        int size = 0;
        if (!FlvEncoder_EncodeVideo(h, pic.data(), static_cast<int>(pic.size()), force, &data, &size, type)) return {};
        // Copies the bytes out of the library's buffer, so that payloads can be collected over
        // many calls and used after the encoder is gone.
        return std::vector<uint8_t>(data, data + size);
    }
};

// Holds sums over the frames, not averages; print and the tests divide by the frame count, which
// must therefore be above zero.
struct Totals {
    double luma = 0, alpha = 0, bits = 0;
    int frames = 0;
    void print(const char *what) const {
        // Bits per frame times 25 frames a second: 3,000,000 bits over 75 frames print as 1000
        // kbit/s.
        std::printf("%s: %d frames, %.0f kbit/s, luma %.2f dB", what, frames, bits * 25 / frames / 1000,
                    luma / frames);
        // The sum stays 0 in the test that never adds an alpha score, and the alpha figure is then
        // left out.
        if (alpha > 0) std::printf(", alpha %.2f dB", alpha / frames);
        std::printf("\n");
    }
};

TEST(Vp6Flv, Codec4At640x480And1MbitDecodesWithVp6f) {
    const int w = 640, h = 480;
    const Sequence seq{w, -h};  // top row first, as most hosts hand pictures over
    Encoder enc(NORVANE_VIDEO_VP6, 1000000, w, -h, -1);
    // The second argument is the adjustment byte expected at the front of each payload. The
    // decoder gets it once here, and decode is then given the payload from its second byte on.
    FfVp6Decoder dec(false, 0x00);
    Totals t;
    std::vector<uint8_t> luma, alpha;
    for (int n = 0; n < kFrames; ++n) {
        int type = 0;
        const std::vector<uint8_t> payload = enc.encode(seq.frame(n), &type);
        ASSERT_GT(payload.size(), 1u) << "frame " << n;
        EXPECT_EQ(payload[0], 0x00);  // 640 x 480 is whole macroblocks
        // An interval of -1 asks for no periodic key frames, so just the first frame may be one.
        EXPECT_EQ(type, n == 0 ? NORVANE_FRAME_KEY : NORVANE_FRAME_INTER);
        ASSERT_TRUE(dec.decode(payload.data() + 1, payload.size() - 1)) << "frame " << n;
        ASSERT_EQ(dec.width(), w);
        ASSERT_EQ(dec.height(), h);
        EXPECT_EQ(dec.key_frame(), type == NORVANE_FRAME_KEY);
        source_planes(w, h, n, luma, alpha);
        t.luma += psnr(luma, dec.plane(0), dec.stride(0), w, h);
        t.bits += 8.0 * static_cast<double>(payload.size());
        ++t.frames;
    }
    t.print("VP6 640x480 at 1 Mbit/s");
    // The bound is on the mean over the run, so a single weak frame does not fail the test.
    EXPECT_GE(t.luma / t.frames, 36.0);
}

TEST(Vp6Flv, Codec5At640x480And1MbitDecodesWithVp6a) {
    const int w = 640, h = 480;
    const Sequence seq{w, h};  // bottom row first
    Encoder enc(NORVANE_VIDEO_VP6_ALPHA, 1000000, w, h, -1);
    FfVp6Decoder dec(true, 0x00);
    Totals t;
    std::vector<uint8_t> luma, alpha;
    for (int n = 0; n < kFrames; ++n) {
        int type = 0;
        // One forced key frame in the middle checks that the request reaches the codec with alpha
        // too.
        const int force = n == kFrames / 2 ? 1 : 0;
        const std::vector<uint8_t> payload = enc.encode(seq.frame(n), &type, force);
        ASSERT_GT(payload.size(), 4u) << "frame " << n;
        // Bytes 1 to 3 hold the colour frame's size, high byte first: 00 12 34 means 4660 bytes,
        // so the alpha frame starts at offset 4 + 4660. The size check above makes these bytes
        // readable.
        const size_t colour = static_cast<size_t>(payload[1]) << 16 | static_cast<size_t>(payload[2]) << 8 | payload[3];
        ASSERT_LT(4 + colour, payload.size());  // an alpha frame follows the colour frame
        EXPECT_EQ(type, n == 0 || force ? NORVANE_FRAME_KEY : NORVANE_FRAME_INTER);
        // vp6a takes the tag body after the adjustment byte: the 24-bit size, then both frames.
        ASSERT_TRUE(dec.decode(payload.data() + 1, payload.size() - 1)) << "frame " << n;
        ASSERT_EQ(dec.width(), w);
        ASSERT_EQ(dec.height(), h);
        source_planes(w, h, n, luma, alpha);
        t.luma += psnr(luma, dec.plane(0), dec.stride(0), w, h);
        t.alpha += psnr(alpha, dec.plane(3), dec.stride(3), w, h);
        t.bits += 8.0 * static_cast<double>(payload.size());
        ++t.frames;
    }
    t.print("VP6 with alpha 640x480 at 1 Mbit/s");
    EXPECT_GE(t.alpha / t.frames, 40.0);
    EXPECT_GE(t.luma / t.frames, 36.0);
}

TEST(Vp6Flv, Codec5KeepsTheCropForSizesThatAreNotWholeMacroblocks) {
    // An odd width reaches only the alpha encoder, which takes it (its alpha picture is 336 wide).
    struct Case {
        int w, h;
        uint8_t adjust;
    };
    // The adjustment byte holds the columns to crop in its high four bits and the rows in its low
    // four, counted from the next multiple of 16. 330 x 200 is coded as 336 x 208, which crops 6
    // and 8 and gives 0x68; 321 columns crop 15, which gives 0xF8.
    for (const Case c : {Case{330, 200, 0x68}, Case{321, 200, 0xF8}}) {
        Encoder enc(NORVANE_VIDEO_VP6_ALPHA, 800000, c.w, -c.h, 10);
        const Sequence seq{c.w, -c.h};
        FfVp6Decoder dec(true, c.adjust);
        for (int n = 0; n < 3; ++n) {
            int type = 0;
            const std::vector<uint8_t> payload = enc.encode(seq.frame(n), &type);
            ASSERT_GT(payload.size(), 4u);
            EXPECT_EQ(payload[0], c.adjust);
            ASSERT_TRUE(dec.decode(payload.data() + 1, payload.size() - 1)) << c.w << "x" << c.h << " frame " << n;
            EXPECT_EQ(dec.width(), c.w);
            EXPECT_EQ(dec.height(), c.h);
            // The padding rows must not push the alpha below the colour picture.
            std::vector<uint8_t> luma, alpha;
            source_planes(c.w, c.h, n, luma, alpha);
            EXPECT_GE(psnr(alpha, dec.plane(3), dec.stride(3), c.w, c.h), 40.0)
                << c.w << "x" << c.h << " frame " << n << ": alpha PSNR";
        }
    }
}

TEST(Vp6Flv, KeyFrameIntervalAndForcedKeyFramesReachTheEngine) {
    // The interval counts frames from one key frame to the next, also after a
    // forced one; 0 and 1 make every frame a key frame.
    struct Case {
        // A forced value of -1 matches no frame number, so nothing is forced in that case.
        int codec, interval, forced;
        std::vector<int> keys;
    };
    std::vector<int> every(60);
    std::iota(every.begin(), every.end(), 0);
    // With interval 25 and frame 10 forced, the count restarts at 10: the next key frame is 35,
    // and the one after would be 60, past the end of the loop. With interval 12 and frame 30
    // forced, 24 is followed by 30, 42 and 54.
    const Case cases[] = {
        {NORVANE_VIDEO_VP6, 1, -1, every},
        {NORVANE_VIDEO_VP6, 0, 7, every},
        {NORVANE_VIDEO_VP6_ALPHA, 1, -1, every},
        {NORVANE_VIDEO_VP6_ALPHA, 0, -1, every},
        {NORVANE_VIDEO_VP6, 25, -1, {0, 25, 50}},
        {NORVANE_VIDEO_VP6, 25, 10, {0, 10, 35}},
        {NORVANE_VIDEO_VP6_ALPHA, 12, 30, {0, 12, 24, 30, 42, 54}},
        {NORVANE_VIDEO_VP6, 2, -1, {0, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22, 24, 26, 28, 30, 32, 34, 36, 38, 40,
                                    42, 44, 46, 48, 50, 52, 54, 56, 58}},
    };
    const int w = 64, h = 48;
    for (const Case &c : cases) {
        Encoder enc(c.codec, 200000, w, h, c.interval);
        const Sequence seq{w, h};
        std::vector<int> keys;
        for (int n = 0; n < 60; ++n) {
            int type = 0;
            ASSERT_FALSE(enc.encode(seq.frame(n), &type, n == c.forced ? 1 : 0).empty());
            if (type == NORVANE_FRAME_KEY) keys.push_back(n);
        }
        EXPECT_EQ(keys, c.keys) << "codec " << c.codec << ", interval " << c.interval;
    }
}

// An FLV file of video tags, as a host writes it.
std::vector<uint8_t> flv_file(int codec, const std::vector<std::vector<uint8_t>> &payloads,
                              const std::vector<int> &types) {
    // The signature, version 1, the flag for video without audio and the header length 9 in four
    // bytes, then the four-byte size of the tag before the first one, which is 0.
    std::vector<uint8_t> f = {'F', 'L', 'V', 1, 0x01, 0, 0, 0, 9, 0, 0, 0, 0};
    // Appends the low bytes of v, high byte first: be(0x1234, 3) writes 00 12 34.
    auto be = [&f](uint32_t v, int bytes) {
        for (int i = bytes - 1; i >= 0; --i) f.push_back(static_cast<uint8_t>(v >> (8 * i)));
    };
    for (size_t n = 0; n < payloads.size(); ++n) {
        // The body is the payload plus the byte with frame type and codec. Frames are 40 ms apart,
        // which is 25 a second.
        const uint32_t body = static_cast<uint32_t>(payloads[n].size()) + 1, ms = static_cast<uint32_t>(n * 40);
        f.push_back(9);
        be(body, 3);
        be(ms & 0xFFFFFF, 3);
        // The timestamp's top eight bits follow its low 24 bits in a byte of their own.
        f.push_back(static_cast<uint8_t>(ms >> 24));
        be(0, 3);
        f.push_back(static_cast<uint8_t>(types[n] << 4 | codec));
        f.insert(f.end(), payloads[n].begin(), payloads[n].end());
        // Each tag ends with its own length, the 11 header bytes included: a payload of 100 bytes
        // has a body of 101 and a trailer of 112.
        be(body + 11, 4);
    }
    return f;
}

// The ffmpeg program's decode of an FLV file as raw planes, or empty when it failed.
std::vector<uint8_t> ffmpeg_decode(const std::vector<uint8_t> &flv, const char *pix_fmt) {
    // mkstemp writes the chosen name over the X characters, so this must be a writable array and
    // not a pointer to a literal.
    char name[] = "/tmp/norvane-vp6-XXXXXX";
    const int fd = mkstemp(name);
    if (fd < 0) return {};
    const bool written = write(fd, flv.data(), flv.size()) == static_cast<ssize_t>(flv.size());
    close(fd);
    std::vector<uint8_t> out;
    if (written) {
        // With -xerror a decoding error ends the program with a failure, and passthrough keeps it
        // from repeating or dropping frames to hold a rate; either would upset the byte-for-byte
        // comparison.
        const std::string cmd = std::string(NORVANE_FFMPEG) + " -v error -xerror -i " + name +
                                " -fps_mode passthrough -f rawvideo -pix_fmt " + pix_fmt + " -";
        if (FILE *p = popen(cmd.c_str(), "r")) {
            uint8_t buf[65536];
            size_t n;
            while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.insert(out.end(), buf, buf + n);
            // Output that came before a failure is dropped, so a partial decode cannot pass for a
            // short one.
            if (pclose(p) != 0) out.clear();
        }
    }
    // The program opens the file by name, so the file is removed after pclose has waited for it to
    // end.
    unlink(name);
    return out;
}

// Appends the planes in the order of ffmpeg's raw yuv420p and yuva420p output: luma, the two
// chroma planes, then alpha, each without its row padding.
void append_planes(const FfVp6Decoder &d, int w, int h, bool with_alpha, std::vector<uint8_t> &out) {
    // Chroma is halved both ways, rounding up. A 330 x 200 picture has chroma planes of 165 x 100
    // and takes 99,000 bytes, or 165,000 with alpha.
    const int cw = (w + 1) / 2, ch = (h + 1) / 2;
    for (int i = 0; i < (with_alpha ? 4 : 3); ++i) {
        const int pw = i == 1 || i == 2 ? cw : w, ph = i == 1 || i == 2 ? ch : h;
        for (int y = 0; y < ph; ++y) out.insert(out.end(), d.plane(i) + y * d.stride(i), d.plane(i) + y * d.stride(i) + pw);
    }
}

TEST(Vp6Flv, TheFfmpegProgramReadsOurFlvFilesAsWeDecodeThem) {
    // The container's own reading of the size adjustment and of codec 5's layout.
    const int w = 330, h = 200, frames = 10;
    for (const int codec : {NORVANE_VIDEO_VP6, NORVANE_VIDEO_VP6_ALPHA}) {
        const bool alpha = codec == NORVANE_VIDEO_VP6_ALPHA;
        Encoder enc(codec, 600000, w, h, 6);
        const Sequence seq{w, h};
        std::vector<std::vector<uint8_t>> payloads;
        std::vector<int> types;
        // 330 x 200 crops 6 columns and 8 rows, hence 0x68. The ffmpeg program has to find the
        // same crop from the payload's first byte, which flv_file leaves in place.
        FfVp6Decoder dec(alpha, 0x68);
        std::vector<uint8_t> expect;
        for (int n = 0; n < frames; ++n) {
            int type = 0;
            payloads.push_back(enc.encode(seq.frame(n), &type));
            ASSERT_GT(payloads.back().size(), 4u);
            types.push_back(type);
            ASSERT_TRUE(dec.decode(payloads.back().data() + 1, payloads.back().size() - 1));
            append_planes(dec, w, h, alpha, expect);
        }
        const std::vector<uint8_t> got = ffmpeg_decode(flv_file(codec, payloads, types), alpha ? "yuva420p" : "yuv420p");
        ASSERT_EQ(got.size(), expect.size()) << "codec " << codec;
        // A plain comparison keeps a mismatch from printing both buffers.
        EXPECT_TRUE(got == expect) << "codec " << codec;
    }
}

// FlvDecoder hands out what libavcodec decodes, converted as a decompressor would.
TEST(Vp6Flv, FlvDecoderGivesLibavcodecsPicturesInEachFormat) {
    const int w = 176, h = 144;
    std::vector<std::vector<uint8_t>> payloads;
    {
        // The encoder lives in this block alone; the payload copies outlast it and serve every
        // format below. Interval 8 puts key frames at 0 and 8.
        Encoder enc(NORVANE_VIDEO_VP6, 400000, w, -h, 8);
        const Sequence seq{w, -h};
        for (int n = 0; n < 12; ++n) {
            int type = 0;
            payloads.push_back(enc.encode(seq.frame(n), &type));
            ASSERT_GT(payloads.back().size(), 1u);
        }
    }
    struct Case {
        int format, height;
        bool yuy2, bottom_up;
    };
    const Case cases[] = {{NORVANE_PIXEL_RGB32, h, false, true},
                          {NORVANE_PIXEL_RGB32_ALT, -h, false, false},
                          {NORVANE_PIXEL_YUY2, h, true, false}};
    for (const Case &c : cases) {
        FlvDecoderHandle d = FlvDecoder_Create(1, NORVANE_VIDEO_VP6);
        ASSERT_EQ(FlvDecoder_Open(d, c.format, w, c.height), 1);
        FfVp6Decoder ref(false, payloads[0][0]);
        for (size_t n = 0; n < payloads.size(); ++n) {
            const std::vector<uint8_t> &p = payloads[n];
            if (n == 3) {
                // A truncated key frame fails and leaves the decoder open.
                const unsigned char *bad_data = payloads[0].data();
                int bad_size = 1, bad_w = 1, bad_h = 1;
                EXPECT_EQ(FlvDecoder_DecodeVideo(d, payloads[0].data() + 1, 2, &bad_data, &bad_size, &bad_w, &bad_h), 0);
                EXPECT_EQ(bad_data, nullptr);
                EXPECT_EQ(bad_size, 0);
                EXPECT_EQ(bad_w, 0);
                EXPECT_EQ(bad_h, 0);
                continue;  // and the next frames, up to the key frame at 8, are not compared
            }
            const unsigned char *data = nullptr;
            int size = 0, ow = 0, oh = 0;
            ASSERT_EQ(FlvDecoder_DecodeVideo(d, p.data() + 1, static_cast<int>(p.size() - 1), &data, &size, &ow, &oh), 1)
                << "frame " << n;
            // The reference decodes frames 4 to 7 as well, although their pictures are not
            // compared, so that both decoders are given the same payloads. Neither gets the whole
            // of frame 3.
            ASSERT_TRUE(ref.decode(p.data() + 1, p.size() - 1));
            EXPECT_EQ(ow, w);
            // The height comes back with the sign it was opened with, so the top-down RGB case
            // expects -144.
            EXPECT_EQ(oh, c.height);
            const std::vector<uint8_t> expect = converted_picture(ref, c.yuy2, c.bottom_up);
            ASSERT_EQ(static_cast<size_t>(size), expect.size());
            // From frame 4 on the pictures build on the skipped frame 3; the key frame at 8 needs
            // no earlier picture, so exact equality is required again from there.
            if (n < 3 || n >= 8) {
                EXPECT_EQ(std::memcmp(data, expect.data(), expect.size()), 0) << "format " << c.format << " frame " << n;
            }
        }
        FlvDecoder_Free(d);
    }
}

}  // namespace
