// SPDX-License-Identifier: LGPL-2.1-or-later
// Holding a run to the wall clock, the publishing URL's forms and the progress line.
#include "input/realtime.h"

#include <gtest/gtest.h>

#include "common/progress.h"
#include "output/publish.h"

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

TEST(Publish, UrlsThatPublish) {
    for (const char *yes : {"rtmp://h/app/name", "rtmps://h:443/app/key", "rtmpt://h/a/b", "rtmpe://h/a/b",
                            "rtmpte://h/a/b", "rtmpts://h/a/b"})
        EXPECT_TRUE(nflv::IsPublishUrl(yes)) << yes;
    for (const char *no : {"out.flv", "rtmp.flv", "RTMP://h/a/b", "http://h/a", "rtmp:/h/a", "-", "./rtmp://x"})
        EXPECT_FALSE(nflv::IsPublishUrl(no)) << no;
}

TEST(Publish, MessagesShowNoStreamKeyNorPassword) {
    struct { const char *url, *shown; } cases[] = {
        {"rtmp://127.0.0.1:1935/live/NAME", "rtmp://127.0.0.1:1935/live/..."},
        {"rtmps://ingest.example:443/app/sk_12345?auth=abc", "rtmps://ingest.example:443/app/..."},
        {"rtmp://user:secret@host/live/key", "rtmp://host/live/..."},
        {"rtmp://host/live", "rtmp://host/live"},
        {"rtmp://host/live?key=1", "rtmp://host/live"},
        {"rtmp://host", "rtmp://host"},
        {"rtmp://host/app/inst/stream", "rtmp://host/app/..."},
    };
    for (const auto &c : cases) EXPECT_EQ(nflv::RedactedUrl(c.url), c.shown) << c.url;
}

TEST(Publish, InputNamesInMessagesShowNoSecret) {
    struct { const char *name, *shown; } cases[] = {
        {"rtmp://host/live/KEY", "rtmp://host/live/..."},
        {"http://user:pw@host/a/b.flv", "http://host/a/b.flv"},
        {"https://host/a@b.flv", "https://host/a@b.flv"},
        {"srt://host:9000", "srt://host:9000"},
        {"in@home.mp4", "in@home.mp4"},
        {"-", "-"},
    };
    for (const auto &c : cases) EXPECT_EQ(nflv::ShownAddress(c.name), c.shown) << c.name;
}

TEST(Progress, LineShowsSpeedAndDroppedFrames) {
    EXPECT_EQ(nflv::Progress::Line(50, 2.0, 2.0, 0), "frame 50  25.0 fps  0:02 elapsed  speed 1.00x");
    EXPECT_EQ(nflv::Progress::Line(500, 2.0, 20.0, 40.0),
              "frame 500  250.0 fps  0:02 elapsed  speed 10.00x  0:02 left   50%");
    EXPECT_EQ(nflv::Progress::Line(60, 3.0, 2.96, 3.0, 13),
              "frame 60  20.0 fps  0:03 elapsed  speed 0.99x  drop 13  0:00 left   99%");
    EXPECT_EQ(nflv::Progress::Line(0, 0, 0, 5.0), "frame 0  0.0 fps  0:00 elapsed");
}

}  // namespace
