// SPDX-License-Identifier: LGPL-2.1-or-later
// The video lane: pictures of the input in, video tags out. Each picture is a
// frame at its own time, as FLV's timestamps carry it; -r holds a constant rate
// instead, repeating and dropping pictures for it. Behind the wall clock, frames
// are dropped to keep up.
#ifndef NORVANE_FLV_ENCODE_VIDEO_TRACK_H
#define NORVANE_FLV_ENCODE_VIDEO_TRACK_H

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "encode/mux.h"
#include "encode/plan.h"
#include "encode/timing.h"
#include "input/input.h"
#include "library/video_encoder.h"

namespace nflv {

class VideoTrack {
public:
    VideoTrack(Mux &mux, bool quiet) : mux_(mux), quiet_(quiet) {}

    bool Open(const VideoPlan &plan, std::string &error);
    std::vector<uint8_t> SequenceHeader() const { return encoder_.SequenceHeader(); }
    // `kept`: the input keeps the picture valid until after its next one, so a
    // picture held for later slots needs no copy.
    bool Picture(const Event &e, bool kept, std::string &error);
    // The input ended: the held picture fills the slots to its end.
    bool Finish(std::string &error);

    long long Written() const { return written_; }
    double End() const { return end_; }  // seconds: where the last frame written ends
    long long Dropped() const { return dropped_; }

private:
    struct Submitted {
        uint32_t ms;
        double end;
    };
    // A picture that fills the constant rate's slots until the next one comes.
    struct Held {
        std::vector<uint8_t> copy;
        const uint8_t *picture = nullptr;
        double end = 0;
    };

    bool EncodeFrame(const uint8_t *picture, uint32_t ms, double end, bool drop, std::string &error);
    bool EncodeHeld(long long times, bool drop, std::string &error);

    Mux &mux_;
    bool quiet_;
    VideoEncoder encoder_;
    VideoSetup setup_;
    bool constantRate_ = false;
    FrameTimes times_;
    FramePacer pacer_{{25, 1}};
    Held held_;
    std::deque<Submitted> submitted_;  // frames the encoder has not handed back yet
    long long written_ = 0, dropped_ = 0;
    double end_ = 0;
};

}  // namespace nflv

#endif
