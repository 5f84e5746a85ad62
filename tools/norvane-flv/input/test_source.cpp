// SPDX-License-Identifier: LGPL-2.1-or-later
// The built-in test source: colour bands drifting across the picture, a soft-edged
// disc that circles over them and is the only opaque part of the alpha byte, and
// a 440 Hz tone. Everything is a function of the frame number and sample index,
// so runs are repeatable.
#include <algorithm>
#include <cmath>
#include <vector>

#include "input/input.h"

namespace nflv {

namespace {

// Makes pictures and sound by calculation, with no file behind them. Start fills the gaps in the
// target and turns the duration into a number of pictures and of samples; Read then gives
// whichever stream is earlier in media time until both are used up. Draw and Tone write into
// buffers the source owns and reuses, so an event's data holds only until a later Read makes
// another of its kind. Before Start both totals are 0, and Read would end at once.
constexpr int kWidth = 640;
constexpr int kHeight = 480;
constexpr int kRate = 44100;
constexpr int kChannels = 2;
constexpr int kSamplesPerEvent = 1024;
constexpr double kToneHz = 440.0;
constexpr double kToneLevel = 0.25;  // of full scale
constexpr double kPi = 3.14159265358979323846;

// 0..255..0 over a period of 512.
inline int Triangle(int v) {
    // The mask also wraps negative values, which Draw passes for green: -1 becomes 511 and gives
    // 0. The top is held for two steps, as 255 and 256 both give 255.
    v &= 511;
    return v < 256 ? v : 511 - v;
}

class TestSource final : public Input {
public:
    explicit TestSource(double seconds) {
        info_.hasVideo = true;
        info_.width = kWidth;
        info_.height = kHeight;
        info_.frameRate = {25, 1};
        info_.hasAudio = true;
        info_.sampleRate = kRate;
        info_.channels = kChannels;
        info_.duration = seconds;
    }

    const SourceInfo &Source() const override { return info_; }

    bool Start(const Target &target, std::string &) override {
        t_ = target;
        // Width and height are replaced together, so one given side is never paired with a default
        // one.
        if (t_.width <= 0 || t_.height <= 0) {
            t_.width = kWidth;
            t_.height = kHeight;
        }
        if (t_.frameRate.den == 0) t_.frameRate = info_.frameRate;
        if (t_.sampleRate <= 0) t_.sampleRate = kRate;
        if (t_.channels <= 0) t_.channels = kChannels;
        // Wanted video has at least one picture, even for a duration of 0. Half a second at 25
        // pictures a second is 12.5, rounded to 13.
        frames_ = t_.video ? std::max<long long>(1, std::llround(info_.duration * t_.frameRate.Value())) : 0;
        samples_ = t_.audio ? std::llround(info_.duration * t_.sampleRate) : 0;
        picture_.resize(static_cast<size_t>(t_.width) * t_.height * 4);
        return true;
    }

    bool Read(Event &e, std::string &) override {
        const bool pictureLeft = frame_ < frames_;
        const bool samplesLeft = sample_ < samples_;
        if (!pictureLeft && !samplesLeft) return false;
        // Times come from the counters rather than from adding up durations, so no rounding error
        // builds up: picture 50 at 25/1 is at exactly 2 s.
        const double pictureTime = static_cast<double>(frame_) * t_.frameRate.den / t_.frameRate.num;
        const double sampleTime = static_cast<double>(sample_) / t_.sampleRate;
        // A tie goes to the picture, so with both streams wanted the first event is picture 0,
        // then the samples of time 0.
        if (pictureLeft && (!samplesLeft || pictureTime <= sampleTime)) {
            Draw(frame_);
            e.kind = Event::kPicture;
            e.bgra = picture_.data();
            e.time = pictureTime;
            e.duration = static_cast<double>(t_.frameRate.den) / t_.frameRate.num;
            ++frame_;
        } else {
            // The last block may be short: 44100 samples make 43 blocks of 1024 and one of 68.
            const int n = static_cast<int>(std::min<long long>(kSamplesPerEvent, samples_ - sample_));
            // Tone takes its phase from sample_, so the counter may move on only after the call.
            Tone(n);
            e.kind = Event::kSamples;
            e.pcm = pcm_.data();
            e.frames = n;
            e.time = sampleTime;
            sample_ += n;
        }
        return true;
    }

private:
    void Draw(long long n) {
        const int w = t_.width, h = t_.height;
        const double t = static_cast<double>(n) * t_.frameRate.den / t_.frameRate.num;
        const int shift = static_cast<int>(n * 6);
        // The disc circles once every four seconds on an ellipse inside the picture.
        const double cx = w * (0.5 + 0.3 * std::cos(2 * kPi * t / 4));
        const double cy = h * (0.5 + 0.3 * std::sin(2 * kPi * t / 4));
        // A fifth of the shorter side, but at least 2 pixels: 640x480 gives a radius of 96 and a
        // rim of 48.
        const double radius = std::max(2.0, std::min(w, h) / 5.0);
        const double soft = radius / 2;  // width of the fading rim
        uint8_t *p = picture_.data();
        for (int y = 0; y < h; ++y) {
            // Positions are scaled to 512 steps, one period of Triangle, so the bands look alike
            // at any picture size.
            const int gy = y * 512 / h;
            const double dy = y + 0.5 - cy;
            for (int x = 0; x < w; ++x, p += 4) {
                const int gx = x * 512 / w;
                int b = Triangle(gx + gy + shift);
                int g = Triangle(gy * 2 - shift);
                int r = Triangle(gx * 2 + shift / 2);
                const double dx = x + 0.5 - cx;
                const double d = std::sqrt(dx * dx + dy * dy);
                int a = 0;
                // With radius 96 and rim 48, a distance up to 48 gives 255, 72 gives 127, and 96
                // or more gives 0.
                if (d < radius) a = d <= radius - soft ? 255 : static_cast<int>(255 * (radius - d) / soft);
                // The disc lightens the bands where it is opaque, so codecs without alpha show it too.
                b += (255 - b) * a / 255;
                g += (255 - g) * a / 255;
                // Red goes only half way to white, which tints the disc: where it is opaque, a red
                // of 0 becomes 127 while blue and green reach 255.
                r += (255 - r) * a / 510;
                p[0] = static_cast<uint8_t>(b);
                p[1] = static_cast<uint8_t>(g);
                p[2] = static_cast<uint8_t>(r);
                p[3] = static_cast<uint8_t>(a);
            }
        }
    }

    void Tone(int n) {
        pcm_.resize(static_cast<size_t>(n) * t_.channels);
        const double step = 2 * kPi * kToneHz / t_.sampleRate;
        for (int i = 0; i < n; ++i) {
            // The phase follows the index in the whole run, not in the block, so the wave runs on
            // unbroken from one block to the next.
            const double phase = std::fmod(static_cast<double>(sample_ + i) * step, 2 * kPi);
            const auto v = static_cast<int16_t>(std::lround(kToneLevel * 32767 * std::sin(phase)));
            for (int c = 0; c < t_.channels; ++c) pcm_[static_cast<size_t>(i) * t_.channels + c] = v;
        }
    }

    SourceInfo info_;
    Target t_;
    // Totals set by Start, each with the index of the next one to hand out; a sample here covers
    // all channels at one instant.
    long long frames_ = 0, frame_ = 0;
    long long samples_ = 0, sample_ = 0;
    std::vector<uint8_t> picture_;
    std::vector<int16_t> pcm_;
};

}  // namespace

std::unique_ptr<Input> OpenTestSource(double seconds) { return std::make_unique<TestSource>(seconds); }

}  // namespace nflv
