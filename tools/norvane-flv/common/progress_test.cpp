// SPDX-License-Identifier: LGPL-2.1-or-later
// The progress line.
#include "common/progress.h"

#include <gtest/gtest.h>

namespace {

// Checks the exact text of the line for given states: with no time elapsed, speed, time left and
// percentage are left out, and 2.96 of 3 seconds rounds to 99%.
TEST(Progress, LineShowsSpeedAndDroppedFrames) {
    EXPECT_EQ(nflv::Progress::Line(50, 2.0, 2.0, 0), "frame 50  25.0 fps  0:02 elapsed  speed 1.00x");
    EXPECT_EQ(nflv::Progress::Line(500, 2.0, 20.0, 40.0),
              "frame 500  250.0 fps  0:02 elapsed  speed 10.00x  0:02 left   50%");
    EXPECT_EQ(nflv::Progress::Line(60, 3.0, 2.96, 3.0, 13),
              "frame 60  20.0 fps  0:03 elapsed  speed 0.99x  drop 13  0:00 left   99%");
    EXPECT_EQ(nflv::Progress::Line(0, 0, 0, 5.0), "frame 0  0.0 fps  0:00 elapsed");
}

}  // namespace
