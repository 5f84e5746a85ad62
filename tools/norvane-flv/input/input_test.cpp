// SPDX-License-Identifier: LGPL-2.1-or-later
// The two inputs: what they hand out, and when.
#include "input/input.h"

extern "C" {
#include <libavutil/log.h>
}

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

#include "tests/temp_dir.h"

namespace {

using nflv::Event;
using nflv::Target;

// `eventTimes` holds the times of both kinds in the order they were read, which is what lets a
// test check how pictures and sound interleave.
struct Collected {
    std::vector<double> pictureTimes;
    std::vector<std::vector<uint8_t>> pictures;
    std::vector<int16_t> pcm;
    std::vector<double> eventTimes;
    std::string error;
};

// Pictures and samples are copied out of each event, because its pointers are valid only until the
// next Read. A failed Start or Read leaves its message in `error`, which callers check before
// anything else.
Collected ReadAll(nflv::Input &in, const Target &t) {
    Collected c;
    EXPECT_TRUE(in.Start(t, c.error)) << c.error;
    Event e;
    // Four bytes a pixel with no gaps between rows: 64 by 48 gives 12288 bytes.
    const size_t pictureBytes = static_cast<size_t>(t.width) * t.height * 4;
    while (in.Read(e, c.error)) {
        if (e.kind == Event::kPicture) {
            c.pictureTimes.push_back(e.time);
            c.pictures.emplace_back(e.bgra, e.bgra + pictureBytes);
            c.eventTimes.push_back(e.time);
        } else {
            c.eventTimes.push_back(e.time);
            c.pcm.insert(c.pcm.end(), e.pcm, e.pcm + static_cast<size_t>(e.frames) * t.channels);
        }
    }
    return c;
}

// A width or rate of 0 means that stream is not wanted.
Target Wants(int w, int h, nflv::Rational fps, int rate, int channels) {
    Target t;
    t.video = w > 0;
    t.width = w;
    t.height = h;
    t.frameRate = fps;
    t.audio = rate > 0;
    t.sampleRate = rate;
    t.channels = channels;
    return t;
}

// Each sample is compared with the one before it on the same channel, `channels` places back; zero
// counts as positive. For stereo {5, 5, -3, -3, 2, 2} and channel 0, indices 2 and 4 each differ
// in sign from their forerunner, giving 2.
int SignChanges(const std::vector<int16_t> &pcm, int channels, int channel) {
    int changes = 0;
    for (size_t i = static_cast<size_t>(channels + channel); i < pcm.size(); i += channels) {
        if ((pcm[i - channels] < 0) != (pcm[i] < 0)) ++changes;
    }
    return changes;
}

TEST(TestSource, PacesPicturesAndToneOverItsLength) {
    auto in = nflv::OpenTestSource(1.0);
    EXPECT_EQ(in->Source().duration, 1.0);
    // One second at 10 pictures a second and 8000 samples a second, so 10 pictures and 8000 stereo
    // frames are due.
    const Collected c = ReadAll(*in, Wants(64, 48, {10, 1}, 8000, 2));
    ASSERT_EQ(c.error, "");
    ASSERT_EQ(c.pictureTimes.size(), 10u);
    for (size_t i = 0; i < c.pictureTimes.size(); ++i) EXPECT_DOUBLE_EQ(c.pictureTimes[i], i / 10.0);
    // Equal times pass, so a picture and a block of sound may start together.
    EXPECT_TRUE(std::is_sorted(c.eventTimes.begin(), c.eventTimes.end())) << "events must come in time order";
    ASSERT_EQ(c.pcm.size(), 8000u * 2);
    // A 440 Hz tone crosses zero 880 times a second, on both channels alike.
    EXPECT_NEAR(SignChanges(c.pcm, 2, 0), 880, 2);
    EXPECT_EQ(SignChanges(c.pcm, 2, 1), SignChanges(c.pcm, 2, 0));
    const auto peak = *std::max_element(c.pcm.begin(), c.pcm.end());
    // The tone's peak is a quarter of full scale, 32768 / 4.
    EXPECT_NEAR(peak, 8192, 50);
}

TEST(TestSource, HasASoftMovingShapeInTheAlphaByte) {
    auto in = nflv::OpenTestSource(0.2);
    // 0.2 s at 25 pictures a second makes 5. The rate of 0 turns the sound off.
    const Collected c = ReadAll(*in, Wants(160, 120, {25, 1}, 0, 0));
    ASSERT_EQ(c.pictures.size(), 5u);
    EXPECT_TRUE(c.pcm.empty()) << "audio was not asked for";
    for (const auto &p : c.pictures) {
        int clear = 0, soft = 0, opaque = 0;
        // Alpha is the last of the four BGRA bytes, so the walk starts at 3 and steps by 4.
        for (size_t i = 3; i < p.size(); i += 4) {
            if (p[i] == 0) ++clear;
            else if (p[i] == 255) ++opaque;
            else ++soft;
        }
        EXPECT_GT(clear, 0);
        EXPECT_GT(opaque, 0);
        EXPECT_GT(soft, 0) << "the shape's rim must fade";
    }
    // Colour and alpha are counted apart, so a shape that moves over a frozen background, or the
    // reverse, fails on its own line.
    for (size_t f = 1; f < c.pictures.size(); ++f) {
        size_t alphaMoved = 0, colourMoved = 0;
        for (size_t i = 0; i < c.pictures[f].size(); ++i) {
            if (c.pictures[f][i] == c.pictures[f - 1][i]) continue;
            (i % 4 == 3 ? alphaMoved : colourMoved)++;
        }
        EXPECT_GT(alphaMoved, 0u) << "frame " << f;
        EXPECT_GT(colourMoved, 0u) << "frame " << f;
    }
}

TEST(TestSource, DefaultsToItsOwnSizeAndRate) {
    auto in = nflv::OpenTestSource(0.1);
    // Size, picture rate and sample rate stay at 0 or unset, which leaves the choice to the
    // source. The counts below show which rates it took.
    Target t;
    t.video = true;
    t.audio = true;
    t.channels = 1;
    std::string error;
    ASSERT_TRUE(in->Start(t, error));
    Event e;
    size_t pictures = 0, frames = 0;
    while (in->Read(e, error)) (e.kind == Event::kPicture ? pictures : frames) += e.kind == Event::kPicture ? 1 : e.frames;
    EXPECT_EQ(pictures, 3u);  // 0.1 s at 25 frames/s, rounded
    // 0.1 s at 44100 samples a second.
    EXPECT_EQ(frames, 4410u);
}

// Makes a small media file with FFmpeg's own tool; `extra` goes before the output name.
std::string MakeMedia(const TempDir &dir, const std::string &name, const std::string &extra) {
    const std::string path = dir / name;
    // `extra` comes after the first input and before the output's codec options, so it can add a
    // second input with options of its own. The ffmpeg program must be on the PATH. Raw video and
    // PCM keep the decoded content predictable.
    const std::string cmd = "ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=96x64:rate=10:duration=1 " + extra +
                            " -c:v rawvideo -pix_fmt yuv420p -c:a pcm_s16le " + path;
    EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
    return path;
}

// The target differs from the file in size, sample rate and channel count, so one pass goes
// through the scaler, the resampler and the mixing of channels.
TEST(MediaFile, DecodesScalesAndResamples) {
    TempDir dir;
    const std::string path =
        MakeMedia(dir, "in.nut", "-f lavfi -i sine=frequency=1000:sample_rate=8000:duration=1");
    std::string error;
    auto in = nflv::OpenMediaFile(path, error);
    ASSERT_NE(in, nullptr) << error;
    const auto &s = in->Source();
    EXPECT_TRUE(s.hasVideo);
    EXPECT_EQ(s.width, 96);
    EXPECT_EQ(s.height, 64);
    EXPECT_EQ(s.frameRate, (nflv::Rational{10, 1}));
    EXPECT_TRUE(s.hasAudio);
    EXPECT_EQ(s.sampleRate, 8000);
    EXPECT_EQ(s.channels, 1);
    EXPECT_NEAR(s.duration, 1.0, 0.1);  // NUT counts to the last picture's start

    // The picture rate is left unset because a file keeps its own times, which the check for steps
    // of 0.1 s relies on.
    const Collected c = ReadAll(*in, Wants(48, 32, {}, 22050, 2));
    ASSERT_EQ(c.error, "");
    ASSERT_EQ(c.pictureTimes.size(), 10u);
    for (size_t i = 0; i < c.pictureTimes.size(); ++i) EXPECT_NEAR(c.pictureTimes[i], i / 10.0, 1e-9);
    for (const auto &p : c.pictures) {
        for (size_t i = 3; i < p.size(); i += 4) ASSERT_EQ(p[i], 255) << "pictures without alpha are opaque";
    }
    // Guards against one picture being handed out again and again.
    EXPECT_NE(c.pictures[0], c.pictures[5]);
    // Halved because two samples make a stereo frame. The slack of 64 frames allows for the
    // resampler's rounding and delay at the ends.
    EXPECT_NEAR(static_cast<double>(c.pcm.size()) / 2, 22050, 64);
    // 1000 Hz for one second crosses zero 2000 times, so the pitch must survive the change of
    // rate.
    EXPECT_NEAR(SignChanges(c.pcm, 2, 0), 2000, 4);
    for (size_t i = 0; i + 1 < c.pcm.size(); i += 2) ASSERT_EQ(c.pcm[i], c.pcm[i + 1]) << "mono goes to both channels";
}

// The sound is shifted by 0.5 s and lasts 0.5 s. At 8000 samples a second that is 4000 frames of
// silence and then 4000 of tone, 8000 in all.
TEST(MediaFile, LateAudioStartsWithSilence) {
    TempDir dir;
    const std::string path =
        MakeMedia(dir, "late.nut", "-itsoffset 0.5 -f lavfi -i sine=frequency=1000:sample_rate=8000:duration=0.5");
    std::string error;
    auto in = nflv::OpenMediaFile(path, error);
    ASSERT_NE(in, nullptr) << error;
    const Collected c = ReadAll(*in, Wants(0, 0, {}, 8000, 1));
    ASSERT_EQ(c.error, "");
    EXPECT_TRUE(c.pictures.empty()) << "video was not asked for";
    ASSERT_NEAR(static_cast<double>(c.pcm.size()), 8000, 16);
    // If nothing is louder than 100, the search stops at the end, near 8000, and the check for
    // 4000 fails as it should.
    const auto loud = std::find_if(c.pcm.begin(), c.pcm.end(), [](int16_t v) { return std::abs(v) > 100; });
    EXPECT_NEAR(static_cast<double>(loud - c.pcm.begin()), 4000, 16);
}

// One path does not exist and the other holds bytes that are no media at all. Both must give a
// null input and a message that names the file.
TEST(MediaFile, SaysWhyItCannotRead) {
    av_log_set_level(AV_LOG_QUIET);  // FFmpeg's own complaints are not what is tested
    TempDir dir;
    WriteBytes(dir / "text.mp4", std::vector<uint8_t>(100, 'x'));
    const struct {
        std::string path;
        const char *says;
    } cases[] = {
        {dir / "missing.mp4", "missing.mp4"},
        {dir / "text.mp4", "text.mp4"},
    };
    for (const auto &c : cases) {
        std::string error;
        EXPECT_EQ(nflv::OpenMediaFile(c.path, error), nullptr) << c.path;
        EXPECT_NE(error.find(c.says), std::string::npos) << error;
    }
}

}  // namespace
