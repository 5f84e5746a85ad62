// SPDX-License-Identifier: LGPL-2.1-or-later
// Turning source times into FLV's constant frame rate and millisecond clock, and
// putting the two streams' tags into one timestamp order.
#ifndef NORVANE_FLV_TIMING_H
#define NORVANE_FLV_TIMING_H

#include <cstdint>
#include <deque>
#include <vector>

#include "options.h"

namespace nflv {

// Each output frame slot n (at n / rate seconds) shows the latest source picture
// that arrived for it: pictures that come too thick are dropped, gaps are filled
// by repeating the one before, as a constant-rate converter does.
class FramePacer {
public:
    explicit FramePacer(Rational rate) : rate_(rate) {}
    // A picture at `time` arrives: returns how many slots the picture held until now fills.
    long long Arrive(double time);
    // The source ends at `time`: returns how many slots the last picture fills.
    long long Finish(double time);
    long long Slots() const { return next_; }
    uint32_t SlotMs(long long slot) const;

private:
    long long SlotOf(double time) const;

    Rational rate_;
    long long next_ = 0;
    bool held_ = false;
};

// Milliseconds of `samples` at `rate`, rounded.
uint32_t SamplesMs(long long samples, int rate);

struct PendingTag {
    bool video = false;
    uint32_t timestamp = 0;
    bool key = false;
    std::vector<uint8_t> payload;
};

// Holds each stream's tags until the other stream has caught up, then hands them
// out earliest first; at equal times video goes first.
class Interleaver {
public:
    Interleaver(bool video, bool audio) : videoOpen_(video), audioOpen_(audio) {}
    void Push(PendingTag tag);
    void EndVideo() { videoOpen_ = false; }
    void EndAudio() { audioOpen_ = false; }
    bool Pop(PendingTag &tag);

private:
    std::deque<PendingTag> video_, audio_;
    bool videoOpen_, audioOpen_;
};

}  // namespace nflv

#endif
