// SPDX-License-Identifier: LGPL-2.1-or-later
// Holding a run to the wall clock, for live output: an event waits until its media
// time is due, and a run that falls behind drops pictures instead of sending its
// stream ever later. The clock starts at the first event, so a source whose times
// start far from zero (a live feed) is paced all the same.
#ifndef NORVANE_FLV_INPUT_REALTIME_H
#define NORVANE_FLV_INPUT_REALTIME_H

#include <chrono>
#include <csignal>
#include <memory>

#include "input/input.h"

namespace nflv {

class RealTimeClock {
public:
    using Clock = std::chrono::steady_clock;

    // Pictures due more than `lateLimit` seconds ago are dropped.
    explicit RealTimeClock(double lateLimit = kDefaultLateLimit) : lateLimit_(lateLimit) {}

    // Seconds from `now` until media time `time` is due; 0 when it is due or late.
    // The first call sets where the clock starts.
    double Wait(double time, Clock::time_point now);
    // How far behind the wall clock media time `time` is at `now`, in seconds (0 when not behind).
    double Lateness(double time, Clock::time_point now) const;
    bool TooLate(double time, Clock::time_point now) const { return Lateness(time, now) > lateLimit_; }
    bool Started() const { return started_; }

    static constexpr double kDefaultLateLimit = 0.5;

private:
    double lateLimit_;
    bool started_ = false;
    double startTime_ = 0;
    Clock::time_point startWall_;
};

// Holds each event of `inner` until it is due, each stream on a clock of its own:
// a decoder's delay (a frame-threaded one holds a picture per thread) puts the
// first picture after the sound of the same time, and that is not falling behind.
// A picture due more than the late limit ago comes with Event::late set. Once
// `stop` is set, a Read that waits returns false, with no error.
std::unique_ptr<Input> Paced(std::unique_ptr<Input> inner, const volatile std::sig_atomic_t &stop);

}  // namespace nflv

#endif
