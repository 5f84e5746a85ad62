// SPDX-License-Identifier: LGPL-2.1-or-later
// Holding a run to the wall clock.
#include "input/realtime.h"

#include <gtest/gtest.h>

namespace {

using nflv::RealTimeClock;
using Clock = RealTimeClock::Clock;

Clock::time_point At(double seconds) {
    return Clock::time_point{} + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
}

TEST(RealTimeClock, StartsAtTheFirstEventWhereverItsTimesStart) {
    RealTimeClock clock;
    // A live feed whose times start at an hour: the first event is due at once.
    EXPECT_DOUBLE_EQ(clock.Wait(3600.0, At(100)), 0);
    EXPECT_NEAR(clock.Wait(3600.4, At(100.1)), 0.3, 1e-9);
    EXPECT_NEAR(clock.Wait(3601.0, At(100.5)), 0.5, 1e-9);
    EXPECT_DOUBLE_EQ(clock.Wait(3600.2, At(100.5)), 0);  // due already
}

TEST(RealTimeClock, LatenessAgainstTheLimit) {
    RealTimeClock clock(0.5);
    EXPECT_FALSE(clock.TooLate(0, At(10)));  // nothing is late before the start
    clock.Wait(0, At(10));
    struct { double time, wall, lateness; bool tooLate; } cases[] = {
        {1.0, 10.9, 0.0, false},  // early
        {1.0, 11.0, 0.0, false},  // on time
        {1.0, 11.5, 0.5, false},  // at the limit
        {1.0, 11.6, 0.6, true},
        {2.0, 14.0, 2.0, true},
    };
    for (const auto &c : cases) {
        EXPECT_NEAR(clock.Lateness(c.time, At(c.wall)), c.lateness, 1e-9) << c.time << " at " << c.wall;
        EXPECT_EQ(clock.TooLate(c.time, At(c.wall)), c.tooLate) << c.time << " at " << c.wall;
    }
}

}  // namespace
