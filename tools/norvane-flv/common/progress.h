// SPDX-License-Identifier: LGPL-2.1-or-later
// The progress line on stderr: only on a terminal, and not with --quiet.
#ifndef NORVANE_FLV_COMMON_PROGRESS_H
#define NORVANE_FLV_COMMON_PROGRESS_H

#include <chrono>
#include <string>

namespace nflv {

class Progress {
public:
    // `total` in seconds of media, 0 when unknown.
    Progress(bool quiet, double total);
    ~Progress();
    // `done`: seconds of media written so far; `dropped`: pictures left out to keep up with real time.
    void Update(long long frames, double done, long long dropped = 0);
    void Finish();

    // The line itself, for a given state; no terminal codes. The speed is media
    // time made per wall-clock second: 1.0x keeps up with real time.
    static std::string Line(long long frames, double elapsed, double done, double total, long long dropped = 0);

private:
    using Clock = std::chrono::steady_clock;
    bool enabled_;
    double total_;
    Clock::time_point start_, last_;
    long long frames_ = 0;
    double done_ = 0;
    long long dropped_ = 0;
    bool shown_ = false;
};

}  // namespace nflv

#endif
