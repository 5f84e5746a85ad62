// SPDX-License-Identifier: LGPL-2.1-or-later
// The audio lane: every block encoded, in order, on a thread of its own; a
// failure stops it and comes back to the caller.
#include "encode/audio_lane.h"

#include <gtest/gtest.h>

#include <new>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

// A block that fails, by its answer or by what it throws, stops the lane; the
// exception never leaves the lane's thread.
TEST(AudioLane, EncodesEveryBlockInOrderOnItsOwnThreadAndPassesAFailureOn) {
    enum How { kNone, kAnswer, kOutOfMemory, kThrow };
    const struct {
        How how;
        const char *error;
    } cases[] = {{kNone, ""},
                 {kAnswer, "the MP3 encoder failed"},
                 {kOutOfMemory, "not enough memory to encode the audio"},
                 {kThrow, "something else"}};
    constexpr int16_t kFailAt = 40;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.error);
        std::vector<int16_t> seen;
        std::thread::id where;
        nflv::AudioLane lane;
        std::string error;
        ASSERT_TRUE(lane.Start(
            [&](const int16_t *pcm, int frames, std::string &why) {
                where = std::this_thread::get_id();
                if (frames == 2 && pcm[0] == kFailAt) {
                    if (c.how == kAnswer) {
                        why = "the MP3 encoder failed";
                        return false;
                    }
                    if (c.how == kOutOfMemory) throw std::bad_alloc();
                    if (c.how == kThrow) throw std::runtime_error("something else");
                }
                seen.insert(seen.end(), pcm, pcm + frames * 2);
                return true;
            },
            2, error)) << error;
        bool ok = true;
        int given = 0;
        for (int16_t n = 0; n < 200 && ok; ++n) {
            const int16_t block[4] = {n, n, n, n};
            ok = lane.Submit(block, 2, error);
            if (ok) ++given;
        }
        ok = ok && lane.Wait(error);
        EXPECT_NE(where, std::this_thread::get_id());
        if (c.how == kNone) {
            EXPECT_TRUE(ok) << error;
            ASSERT_EQ(seen.size(), 800u);
            for (size_t i = 0; i < seen.size(); ++i) EXPECT_EQ(seen[i], static_cast<int16_t>(i / 4));
        } else {
            EXPECT_FALSE(ok);
            EXPECT_EQ(error, c.error);
            EXPECT_EQ(seen.size(), static_cast<size_t>(kFailAt) * 4);
            EXPECT_GT(given, kFailAt);
        }
    }
}

}  // namespace
