// SPDX-License-Identifier: LGPL-2.1-or-later
#include "input/realtime.h"

#include <algorithm>

namespace nflv {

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

double RealTimeClock::Lateness(double time, Clock::time_point now) const {
    if (!started_) return 0;
    const double elapsed = std::chrono::duration<double>(now - startWall_).count();
    return std::max(0.0, elapsed - (time - startTime_));
}

}  // namespace nflv
