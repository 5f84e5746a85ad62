// SPDX-License-Identifier: LGPL-2.1-or-later
// Judges what e2e_host wrote under Windows (Wine) against what the same host
// wrote on Linux, decoding both with FFmpeg: the folders come in
// NORVANE_E2E_WINDOWS and NORVANE_E2E_LINUX.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "e2e_media.h"
#include "media.h"

namespace {

using media::Bytes;

// Measures files encoded under Windows, with the Linux ones as yardstick. Pictures travel from an
// FLV through an FFmpeg pipe into planar frames, which are scored against pictures drawn afresh by
// the generator the host encoded from, so no reference images are stored. VP6 tags are also
// compared as raw bytes, audio by measured pitch and length, and the raw decoder dumps against
// FFmpeg's output. The host must have filled both folders first; an unset or empty variable skips
// the tests.
std::string Folder(const char *variable) {
    const char *v = std::getenv(variable);
    return v ? v : "";
}

Bytes ReadFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// FFmpeg's decoding of `path`, as raw bytes of the given output options.
Bytes Ffmpeg(const std::string &path, const std::string &options) {
    // The quotes keep a path with spaces in one piece for the shell, and the lone dash sends the
    // output down the pipe. Messages are discarded, so a failed decoding shows up as missing
    // bytes.
    const std::string command = std::string(NORVANE_FFMPEG) + " -nostdin -v error -i '" + path + "' " + options +
                                " - 2>/dev/null";
    Bytes out;
    FILE *pipe = popen(command.c_str(), "r");
    if (!pipe) return out;
    unsigned char chunk[65536];
    size_t n;
    while ((n = fread(chunk, 1, sizeof chunk, pipe)) > 0) out.insert(out.end(), chunk, chunk + n);
    pclose(pipe);
    return out;
}

constexpr size_t kLuma = static_cast<size_t>(E2E_WIDTH) * E2E_HEIGHT;
constexpr size_t kFrame420 = kLuma * 3 / 2;

std::vector<media::Yuv> DecodeVideo(const std::string &path) {
    const Bytes raw = Ffmpeg(path, "-f rawvideo -pix_fmt yuv420p");
    std::vector<media::Yuv> frames;
    // Takes whole frames and drops an incomplete one at the end. With 176 * 144 = 25344 luma
    // bytes, the first frame has Y from 0, U from 25344, V from 31680, and ends at 38016.
    for (size_t at = 0; at + kFrame420 <= raw.size(); at += kFrame420) {
        media::Yuv f;
        f.width = E2E_WIDTH;
        f.height = E2E_HEIGHT;
        f.y.assign(raw.begin() + static_cast<long>(at), raw.begin() + static_cast<long>(at + kLuma));
        f.u.assign(raw.begin() + static_cast<long>(at + kLuma), raw.begin() + static_cast<long>(at + kLuma * 5 / 4));
        f.v.assign(raw.begin() + static_cast<long>(at + kLuma * 5 / 4), raw.begin() + static_cast<long>(at + kFrame420));
        frames.push_back(std::move(f));
    }
    return frames;
}

// The mean PSNR of a file's pictures against the pictures that were encoded.
double MeanPsnr(const std::string &path) {
    const std::vector<media::Yuv> frames = DecodeVideo(path);
    // An EXPECT, because the fatal ASSERT form cannot be used in a function that returns a value.
    // The early return below avoids dividing zero by zero, and its 0 dB fails the caller's limits.
    EXPECT_EQ(frames.size(), static_cast<size_t>(E2E_FRAMES)) << path;
    if (frames.empty()) return 0;
    Bytes picture(kLuma * 4);
    double sum = 0;
    for (size_t i = 0; i < frames.size(); ++i) {
        e2e_picture(static_cast<int>(i), picture.data());
        sum += media::Psnr(frames[i], media::ReferenceYuv(picture, E2E_WIDTH, E2E_HEIGHT));
    }
    return sum / static_cast<double>(frames.size());
}

// The bodies of the FLV tags of one type, in file order.
std::vector<Bytes> Tags(const std::string &path, int type) {
    const Bytes f = ReadFile(path);
    std::vector<Bytes> out;
    // Skips the 9-byte file header and the 4-byte size field before the first tag.
    size_t at = 13;
    while (at + 11 <= f.size()) {
        // The length is 24 bits, high byte first: 00 01 2C is 300, so the next tag starts 11 + 300
        // + 4 = 315 bytes on. A body that runs past the end of the file stops the walk.
        const size_t body = static_cast<size_t>(f[at + 1]) << 16 | static_cast<size_t>(f[at + 2]) << 8 | f[at + 3];
        if (at + 11 + body > f.size()) break;
        if (f[at] == type) out.emplace_back(f.begin() + static_cast<long>(at + 11),
                                            f.begin() + static_cast<long>(at + 11 + body));
        at += 11 + body + 4;
    }
    return out;
}

class WindowsEndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        windows_ = Folder("NORVANE_E2E_WINDOWS");
        linux_ = Folder("NORVANE_E2E_LINUX");
        if (windows_.empty() || linux_.empty()) GTEST_SKIP() << "NORVANE_E2E_WINDOWS and NORVANE_E2E_LINUX name the folders";
    }
    std::string windows_, linux_;
};

TEST_F(WindowsEndToEnd, VideoDecodesAsWellAsTheLinuxBuilds) {
    for (const char *name : {"h263.flv", "vp6.flv", "vp6a.flv", "h264.flv"}) {
        const double w = MeanPsnr(windows_ + "/" + name), l = MeanPsnr(linux_ + "/" + name);
        std::printf("%-9s Windows %.2f dB, Linux %.2f dB\n", name, w, l);
        // The Linux score needs a floor of its own, or two equally poor files would agree within
        // 0.5 dB and pass.
        EXPECT_GT(l, 28.0) << name << ": the Linux build's pictures";
        EXPECT_NEAR(w, l, 0.5) << name << ": Windows " << w << " dB, Linux " << l << " dB";
    }
}

TEST_F(WindowsEndToEnd, Vp6PayloadsAreTheLinuxBuildsByteForByte) {
    for (const char *name : {"vp6.flv", "vp6a.flv"}) {
        const std::vector<Bytes> w = Tags(windows_ + "/" + name, 9), l = Tags(linux_ + "/" + name, 9);
        // One tag a picture, so a separate tag of codec setup data would fail here. Each body
        // includes the byte holding frame type and codec, so key frames must fall on the same
        // pictures too.
        ASSERT_EQ(w.size(), static_cast<size_t>(E2E_FRAMES)) << name;
        ASSERT_EQ(w.size(), l.size()) << name;
        for (size_t i = 0; i < w.size(); ++i) EXPECT_EQ(w[i], l[i]) << name << ": frame " << i << " differs";
    }
}

TEST_F(WindowsEndToEnd, ToneKeepsItsPitch) {
    struct Case {
        const char *name;
        int rate;
    };
    // The host feeds both encoders 44100 Hz samples, yet the AAC output is measured at 32000.
    // Samples really at 44100 would read as 440 * 32000 / 44100, about 319 Hz, far outside the 1%
    // margin of 4.4 Hz.
    for (const Case c : {Case{"mp3.flv", 44100}, Case{"aac.flv", 32000}}) {
        const Bytes raw = Ffmpeg(windows_ + "/" + c.name, "-f f32le -ac 1");
        std::vector<float> samples(raw.size() / sizeof(float));
        if (!samples.empty()) std::memcpy(samples.data(), raw.data(), samples.size() * sizeof(float));
        const media::ToneMeasure tone = media::MeasureTone(samples, c.rate);
        std::printf("%-9s %.1f Hz over %.2f s\n", c.name, tone.hz, static_cast<double>(tone.end - tone.begin) / c.rate);
        EXPECT_NEAR(tone.hz, E2E_TONE_HZ, E2E_TONE_HZ * 0.01) << c.name;
        // Nearly all of the two seconds sound.
        EXPECT_GT(tone.end - tone.begin, static_cast<int64_t>(c.rate) * E2E_AUDIO_SECONDS * 9 / 10) << c.name;
    }
}

TEST_F(WindowsEndToEnd, TheInstalledCodecDecodesToFfmpegsPictures) {
    const std::string file = windows_ + "/vp6.flv";
    // YUY2 carries the decoder's luma unconverted: it must be FFmpeg's exactly.
    const std::vector<media::Yuv> ff = DecodeVideo(file);
    const Bytes yuy2 = ReadFile(windows_ + "/vp6-decoded.yuy2");
    ASSERT_EQ(ff.size(), static_cast<size_t>(E2E_FRAMES));
    ASSERT_EQ(yuy2.size(), ff.size() * kLuma * 2);
    for (size_t i = 0; i < ff.size(); ++i) {
        size_t differ = 0;
        // YUY2 stores Y0 U Y1 V, so luma sits at the even offsets; the size check above keeps the
        // index in range.
        for (size_t p = 0; p < kLuma; ++p) differ += yuy2[(i * kLuma + p) * 2] != ff[i].y[p];
        EXPECT_EQ(differ, 0u) << "frame " << i << ": luma samples unlike FFmpeg's";
    }
    // 32-bit RGB: FFmpeg's pictures up to the rounding of another converter.
    const Bytes bgra = ReadFile(windows_ + "/vp6-decoded.bgra");
    const Bytes ref = Ffmpeg(file, "-sws_flags bilinear -f rawvideo -pix_fmt bgra");
    ASSERT_EQ(bgra.size(), ref.size());
    ASSERT_EQ(bgra.size(), ff.size() * kLuma * 4);
    double se = 0;
    size_t n = 0;
    for (size_t i = 0; i < bgra.size(); ++i) {
        if (i % 4 == 3) continue;
        const double d = static_cast<double>(bgra[i]) - ref[i];
        se += d * d;
        ++n;
    }
    // Identical pictures would divide by zero, so they get a fixed 99. The 40 dB limit means a
    // mean squared error of 255 * 255 / 10000, about 6.5, or some 2.5 levels a sample.
    const double psnr = se == 0 ? 99 : 10 * std::log10(255.0 * 255.0 * static_cast<double>(n) / se);
    std::printf("decoded 32-bit RGB against FFmpeg's: %.2f dB\n", psnr);
    EXPECT_GT(psnr, 40.0) << "32-bit RGB pictures against FFmpeg's";
}

}  // namespace
