// SPDX-License-Identifier: LGPL-2.1-or-later
#include "input/realtime.h"

#include <algorithm>
#include <thread>

namespace nflv {

// Turns media times into sleeps. Wait pins the first event's media time to the wall clock and says
// how long later ones must be held; PacedInput's Read sleeps on that answer before passing the
// event on. Pictures and samples run on separate clocks, and a picture that is still behind is
// marked late but returned all the same.
double RealTimeClock::Wait(double time, Clock::time_point now) {
    if (!started_) {
        started_ = true;
        startTime_ = time;
        startWall_ = now;
        return 0;
    }
    const double elapsed = std::chrono::duration<double>(now - startWall_).count();
    return std::max(0.0, (time - startTime_) - elapsed);
}

// Gives 0 until Wait has set the start. With media time 0 pinned at wall second 10, time 1 seen at
// 11.6 is 1.6 - 1 = 0.6 s late.
double RealTimeClock::Lateness(double time, Clock::time_point now) const {
    if (!started_) return 0;
    const double elapsed = std::chrono::duration<double>(now - startWall_).count();
    return std::max(0.0, elapsed - (time - startTime_));
}

namespace {

// Sleeps are cut into steps, so that a stop is noticed at once.
constexpr double kSleepStepSeconds = 0.05;

class PacedInput final : public Input {
public:
    PacedInput(std::unique_ptr<Input> inner, const volatile std::sig_atomic_t &stop)
        : inner_(std::move(inner)), stop_(stop) {}

    const SourceInfo &Source() const override { return inner_->Source(); }
    bool KeepsLastPicture() const override { return inner_->KeepsLastPicture(); }
    std::string EndedEarly() const override { return inner_->EndedEarly(); }

    bool Start(const Target &target, std::string &error) override {
        sampleRate_ = target.sampleRate;
        return inner_->Start(target, error);
    }

    bool Read(Event &e, std::string &error) override {
        if (!inner_->Read(e, error)) return false;
        const bool picture = e.kind == Event::kPicture;
        RealTimeClock &clock = picture ? video_ : audio_;
        // Samples are timed by the count handed out before this event, not by e.time: after 44100
        // frames at 44100 Hz the next block is due at 1 s.
        const double time = picture ? e.time : static_cast<double>(samples_) / sampleRate_;
        for (;;) {
            const double wait = clock.Wait(time, RealTimeClock::Clock::now());
            // The wait is worked out afresh after each step, so oversleeping does not add up; 0.12
            // s takes steps of about 0.05, 0.05 and 0.02.
            if (wait <= 0) break;
            if (stop_) return false;
            std::this_thread::sleep_for(std::chrono::duration<double>(std::min(wait, kSleepStepSeconds)));
        }
        // Written for samples too, so an Event the caller reuses does not carry the flag of an
        // earlier picture.
        e.late = picture && clock.TooLate(time, RealTimeClock::Clock::now());
        if (!picture) samples_ += e.frames;
        return true;
    }

private:
    std::unique_ptr<Input> inner_;
    const volatile std::sig_atomic_t &stop_;
    RealTimeClock video_, audio_;
    int sampleRate_ = 0;
    long long samples_ = 0;  // handed out, at the input's rate
};

}  // namespace

std::unique_ptr<Input> Paced(std::unique_ptr<Input> inner, const volatile std::sig_atomic_t &stop) {
    return std::make_unique<PacedInput>(std::move(inner), stop);
}

}  // namespace nflv
