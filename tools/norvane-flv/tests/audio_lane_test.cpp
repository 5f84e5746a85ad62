// SPDX-License-Identifier: LGPL-2.1-or-later
// The audio lane: every block encoded, in order, on a thread of its own; a
// failure stops it and comes back to the caller.
#include "audio_lane.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {

TEST(AudioLane, EncodesEveryBlockInOrderOnItsOwnThreadAndPassesAFailureOn) {
    // Block values run from 0 to 199, so -1 matches none and gives the clean run, while 40 makes
    // the encoder fail on the block with that value.
    for (const int failAt : {-1, 40}) {
        SCOPED_TRACE(failAt);
        // The callback fills these from the lane's thread. They are declared before the lane, so
        // they outlive it.
        std::vector<int16_t> seen;
        std::thread::id where;
        nflv::AudioLane lane;
        lane.Start(
            [&](const int16_t *pcm, int frames, std::string &error) {
                where = std::this_thread::get_id();
                if (frames == 2 && pcm[0] == failAt) {
                    error = "the MP3 encoder failed";
                    return false;
                }
                seen.insert(seen.end(), pcm, pcm + frames * 2);
                return true;
            },
            2);
        std::string error;
        bool ok = true;
        int given = 0;
        for (int16_t n = 0; n < 200 && ok; ++n) {
            const int16_t block[4] = {n, n, n, n};
            ok = lane.Submit(block, 2, error);
            if (ok) ++given;
        }
        // A failure may surface in a later Submit or only in Wait, depending on how far the lane's
        // thread has got. Wait is skipped once a Submit has failed, which keeps that first error.
        ok = ok && lane.Wait(error);
        EXPECT_NE(where, std::this_thread::get_id());
        if (failAt < 0) {
            EXPECT_TRUE(ok) << error;
            ASSERT_EQ(seen.size(), 800u);
            for (size_t i = 0; i < seen.size(); ++i) EXPECT_EQ(seen[i], static_cast<int16_t>(i / 4));
        } else {
            EXPECT_FALSE(ok);
            EXPECT_EQ(error, "the MP3 encoder failed");
            // Blocks 0 to 39 hold four samples each, so exactly 160 arrive and nothing after the
            // failed block is encoded.
            EXPECT_EQ(seen.size(), static_cast<size_t>(failAt) * 4);
            // Block 40 itself must have been accepted, since its failure happens later on the
            // other thread, so at least 41 submissions succeed.
            EXPECT_GT(given, failAt);
        }
    }
}

}  // namespace
