// The progress line on stderr: only on a terminal, and not with --quiet.
#ifndef NORVANE_FLV_PROGRESS_H
#define NORVANE_FLV_PROGRESS_H

#include <chrono>
#include <string>

namespace nflv {

class Progress {
public:
    // `total` in seconds of media, 0 when unknown.
    Progress(bool quiet, double total);
    ~Progress();
    // `done`: seconds of media written so far.
    void Update(long long frames, double done);
    void Finish();

    // The line itself, for a given state; no terminal codes.
    static std::string Line(long long frames, double elapsed, double done, double total);

private:
    using Clock = std::chrono::steady_clock;
    bool enabled_;
    double total_;
    Clock::time_point start_, last_;
    long long frames_ = 0;
    double done_ = 0;
    bool shown_ = false;
};

}  // namespace nflv

#endif
