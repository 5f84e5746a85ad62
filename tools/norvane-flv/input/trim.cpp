// SPDX-License-Identifier: LGPL-2.1-or-later
// -ss, -t and -to over any input: pictures by their times, audio by its samples,
// which every input starts at time 0 (or at the point a Seek went to).
#include <algorithm>
#include <cmath>

#include "input/input.h"

namespace nflv {

namespace {

// Times this close count as equal: a picture that starts right at -ss is kept.
constexpr double kEpsilon = 1e-6;

class Trimmed final : public Input {
public:
    Trimmed(std::unique_ptr<Input> inner, double start, double length)
        : inner_(std::move(inner)), start_(start), length_(length) {
        info_ = inner_->Source();
        if (info_.duration > 0) {
            info_.duration = std::max(0.0, info_.duration - start_);
            if (length_ > 0) info_.duration = std::min(info_.duration, length_);
        } else if (length_ > 0) {
            info_.duration = length_;
        }
    }

    const SourceInfo &Source() const override { return info_; }
    std::string EndedEarly() const override { return inner_->EndedEarly(); }

    bool Start(const Target &target, std::string &error) override {
        if (!inner_->Start(target, error)) return false;
        channels_ = target.channels;
        const bool seeked = start_ > 0 && inner_->Seek(start_);
        skip_ = seeked ? 0 : std::llround(start_ * target.sampleRate);
        limit_ = length_ > 0 ? std::llround(length_ * target.sampleRate) : -1;
        videoDone_ = !target.video;
        audioDone_ = !target.audio || limit_ == 0;
        return true;
    }

    bool Read(Event &e, std::string &error) override {
        while (!videoDone_ || !audioDone_) {
            if (!inner_->Read(e, error)) return false;
            if (e.kind == Event::kPicture ? Picture(e) : Samples(e)) return true;
        }
        return false;
    }

private:
    bool Picture(Event &e) {
        if (videoDone_) return false;
        double t = e.time - start_;
        if (length_ > 0 && t >= length_ - kEpsilon) {
            videoDone_ = true;
            return false;
        }
        if (t < -kEpsilon) {
            // Only the part from the start on shows; a picture of unknown length has none.
            const double end = e.duration > 0 ? t + e.duration : t;
            if (end <= kEpsilon) return false;
            e.duration = end;
            t = 0;
        }
        t = std::max(t, 0.0);
        if (length_ > 0 && e.duration > 0 && t + e.duration > length_) e.duration = length_ - t;
        e.time = t;
        return true;
    }

    bool Samples(Event &e) {
        if (audioDone_) return false;
        const long long drop = std::min<long long>(skip_, e.frames);
        skip_ -= drop;
        long long frames = e.frames - drop;
        if (limit_ >= 0) {
            frames = std::min(frames, limit_ - emitted_);
            if (emitted_ + frames >= limit_) audioDone_ = true;
        }
        if (frames <= 0) return false;
        e.pcm += static_cast<size_t>(drop) * channels_;
        e.frames = static_cast<int>(frames);
        emitted_ += frames;
        return true;
    }

    std::unique_ptr<Input> inner_;
    double start_, length_;
    SourceInfo info_;
    int channels_ = 0;
    long long skip_ = 0;      // samples still to drop before the start
    long long limit_ = -1;    // samples to hand out; -1: all
    long long emitted_ = 0;
    bool videoDone_ = false, audioDone_ = false;
};

}  // namespace

std::unique_ptr<Input> Trim(std::unique_ptr<Input> inner, double start, double length) {
    return std::make_unique<Trimmed>(std::move(inner), start, length);
}

}  // namespace nflv
