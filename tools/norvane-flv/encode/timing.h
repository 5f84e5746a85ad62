// SPDX-License-Identifier: LGPL-2.1-or-later
// Turning source times into FLV's millisecond clock, each picture at its own time
// or at a constant frame rate, and putting the two streams' tags into one
// timestamp order.
#ifndef NORVANE_FLV_ENCODE_TIMING_H
#define NORVANE_FLV_ENCODE_TIMING_H

#include <cstdint>
#include <deque>
#include <vector>

#include "common/media.h"

namespace nflv {

// Each output frame slot n (at n / rate seconds) shows the latest source picture
// that arrived for it: pictures that come too thick are dropped, gaps are filled
// by repeating the one before, as a constant-rate converter does. The first slot
// is the first picture's.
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
    long long first_ = 0, next_ = 0;
    bool held_ = false, started_ = false;
};

// Each picture a frame of its own, at its own time rounded to the millisecond, as
// FLV carries it; a picture that does not come after the frame before it (the
// same millisecond, or a time that goes back) has no frame.
class FrameTimes {
public:
    // The frame time of a picture at `time` seconds; false: it has none.
    bool Take(double time, uint32_t &ms);

private:
    bool any_ = false;
    long long last_ = 0;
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
