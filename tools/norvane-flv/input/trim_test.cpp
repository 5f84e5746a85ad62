// SPDX-License-Identifier: LGPL-2.1-or-later
// -ss, -t and -to over a scripted input: which pictures and samples come out, at what times.
#include <gtest/gtest.h>

#include <cmath>
#include <deque>

#include "input/input.h"

namespace {

using nflv::Event;

constexpr int kRate = 100;  // samples a second, so that sample n is at n / 100 s

// Pictures every 0.4 s for 3 s, with 30-sample blocks of audio between them; sample n holds n.
class Script final : public nflv::Input {
public:
    explicit Script(bool seekable) : seekable_(seekable) {
        info_.hasVideo = info_.hasAudio = true;
        info_.duration = 3;
    }
    const nflv::SourceInfo &Source() const override { return info_; }
    bool Start(const nflv::Target &, std::string &) override { return true; }
    bool Seek(double seconds) override {
        if (!seekable_) return false;
        sought = seconds;
        picture_ = static_cast<int>(std::floor(seconds / 0.4));  // from the picture before, as a key frame would
        sample_ = static_cast<int>(std::lround(seconds * kRate));
        return true;
    }
    bool Read(Event &e, std::string &) override {
        ++reads;
        const double pictureTime = picture_ * 0.4;
        if (pictureTime < 3 && pictureTime <= static_cast<double>(sample_) / kRate) {
            e.kind = Event::kPicture;
            e.bgra = pixel_;
            e.time = pictureTime;
            e.duration = 0.4;
            ++picture_;
            return true;
        }
        if (sample_ >= 3 * kRate) return false;
        pcm_.clear();
        for (int i = 0; i < 30; ++i) pcm_.push_back(static_cast<int16_t>(sample_ + i));
        sample_ += 30;
        e.kind = Event::kSamples;
        e.pcm = pcm_.data();
        e.frames = 30;
        return true;
    }

    double sought = -1;
    int reads = 0;

private:
    bool seekable_;
    nflv::SourceInfo info_;
    int picture_ = 0, sample_ = 0;
    uint8_t pixel_[4] = {};
    std::vector<int16_t> pcm_;
};

struct Out {
    std::vector<double> times, durations;
    std::vector<int16_t> samples;
};

TEST(Trim, KeepsWhatFallsBetweenStartAndEndWithTimesFromTheStart) {
    const struct {
        const char *what;
        bool seekable;
        double start, length;
        std::vector<double> times, durations;
        int firstSample, samples;  // the value of the first sample kept (-1: none), how many
        double duration;           // what Source() says
    } cases[] = {
        // The picture that shows at -ss is kept from there, shortened.
        {"-ss 1 -t 1", false, 1, 1, {0, 0.2, 0.6}, {0.2, 0.4, 0.4}, 100, 100, 1},
        {"-ss 1 -t 1 after a seek", true, 1, 1, {0, 0.2, 0.6}, {0.2, 0.4, 0.4}, 100, 100, 1},
        {"-t 0.5", false, 0, 0.5, {0, 0.4}, {0.4, 0.1}, 0, 50, 0.5},
        {"-ss 2.5", false, 2.5, 0, {0, 0.3}, {0.3, 0.4}, 250, 50, 0.5},
        {"-ss on a picture's start", false, 0.8, 0.4, {0}, {0.4}, 80, 40, 0.4},
        {"-ss past the end", false, 5, 0, {}, {}, -1, 0, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        auto script = std::make_unique<Script>(c.seekable);
        Script *inner = script.get();
        auto in = nflv::Trim(std::move(script), c.start, c.length);
        EXPECT_NEAR(in->Source().duration, c.duration, 1e-9);
        nflv::Target t;
        t.video = t.audio = true;
        t.sampleRate = kRate;
        t.channels = 1;
        std::string error;
        ASSERT_TRUE(in->Start(t, error));
        EXPECT_EQ(inner->sought, c.seekable ? c.start : -1);
        Out out;
        Event e;
        while (in->Read(e, error)) {
            if (e.kind == Event::kPicture) {
                out.times.push_back(e.time);
                out.durations.push_back(e.duration);
            } else {
                out.samples.insert(out.samples.end(), e.pcm, e.pcm + e.frames);
            }
        }
        EXPECT_EQ(error, "");
        ASSERT_EQ(out.times.size(), c.times.size());
        for (size_t i = 0; i < c.times.size(); ++i) {
            EXPECT_NEAR(out.times[i], c.times[i], 1e-9) << i;
            EXPECT_NEAR(out.durations[i], c.durations[i], 1e-9) << i;
        }
        ASSERT_EQ(out.samples.size(), static_cast<size_t>(c.samples));
        if (c.samples > 0) {
            EXPECT_EQ(out.samples.front(), c.firstSample);
            EXPECT_EQ(out.samples.back(), c.firstSample + c.samples - 1) << "no sample lost or repeated";
        }
    }
}

// Once both streams reached -t, the rest of the input is not read.
TEST(Trim, StopsReadingAtTheEnd) {
    auto script = std::make_unique<Script>(false);
    Script *inner = script.get();
    auto in = nflv::Trim(std::move(script), 0, 0.5);
    nflv::Target t;
    t.video = t.audio = true;
    t.sampleRate = kRate;
    t.channels = 1;
    std::string error;
    ASSERT_TRUE(in->Start(t, error));
    Event e;
    while (in->Read(e, error)) {
    }
    EXPECT_LT(inner->reads, 10);
}

}  // namespace
