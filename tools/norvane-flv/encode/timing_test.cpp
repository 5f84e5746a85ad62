// SPDX-License-Identifier: LGPL-2.1-or-later
// Frame times, each picture's own or at a constant rate, and the order of tags.
#include "encode/timing.h"

#include <gtest/gtest.h>

namespace {

using nflv::FramePacer;
using nflv::Interleaver;
using nflv::PendingTag;
using nflv::Rational;

// Feeds pictures at the given times and returns how often each one is shown.
std::vector<long long> Pace(Rational rate, const std::vector<double> &times, double end) {
    FramePacer pacer(rate);
    std::vector<long long> shown;
    for (double t : times) {
        const long long n = pacer.Arrive(t);
        // Arrive's count belongs to the picture before the one just given, so it goes into the
        // previous entry. The new entry stays 0 until the next picture or Finish settles it.
        if (!shown.empty()) shown.back() = n;
        shown.push_back(0);
    }
    if (!shown.empty()) shown.back() = pacer.Finish(end);
    return shown;
}

std::vector<double> Steps(int count, double step, double start = 0) {
    std::vector<double> t;
    // Each time comes from its index instead of a running sum, so rounding errors do not build up
    // over the steps.
    for (int i = 0; i < count; ++i) t.push_back(start + i * step);
    return t;
}

// At half the rate, the times 0.01, 0.03, 0.05 and 0.07 s fall at 0.25, 0.75, 1.25 and 1.75 slots
// and round to 0, 1, 1 and 2. Two pictures in one slot leave nothing for the earlier one to fill,
// which gives the 1, 0, 1, 0 pattern.
TEST(FramePacer, FillsEverySlotFromTheLatestPicture) {
    const struct {
        const char *what;
        Rational rate;
        std::vector<double> times;
        double end;
        std::vector<long long> shown;
    } cases[] = {
        {"same rate", {25, 1}, Steps(4, 0.04), 0.16, {1, 1, 1, 1}},
        {"half the rate: every other picture goes", {25, 1}, Steps(6, 0.02, 0.01), 0.12, {1, 0, 1, 0, 1, 0}},
        {"twice the rate: each picture twice", {25, 1}, Steps(3, 0.08), 0.24, {2, 2, 2}},
        {"a late first picture starts the frames at its time", {10, 1}, {0.3, 0.4}, 0.5, {1, 1}},
        {"a gap repeats the picture before it", {10, 1}, {0.0, 0.1, 0.5}, 0.6, {1, 4, 1}},
        {"a picture out of order replaces the held one", {10, 1}, {0.0, 0.2, 0.1, 0.3}, 0.4, {2, 0, 1, 1}},
        {"one picture still makes a frame", {25, 1}, {0.0}, 0.001, {1}},
        {"NTSC rate over 1 s", {30000, 1001}, Steps(30, 1001.0 / 30000), 1.001, std::vector<long long>(30, 1)},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(Pace(c.rate, c.times, c.end), c.shown) << c.what;
    }
}

TEST(FramePacer, KeepsTheDurationWithinHalfAFrame) {
    // 29.97 frames/s of source into 25: the output ends where the source ends.
    const Rational rate{25, 1};
    FramePacer pacer(rate);
    const double step = 1001.0 / 30000;
    long long total = 0;
    for (int i = 0; i < 300; ++i) total += pacer.Arrive(i * step);
    // The source ends at 10.01 s, which is slot 250.25 and rounds to 250. The output then lasts
    // 10.0 s, 0.01 s off and inside the 0.02 s allowed.
    total += pacer.Finish(300 * step);
    // The two agree because the first picture is in slot 0; with a later start, Slots() would be
    // larger by the first slot's number.
    EXPECT_EQ(total, pacer.Slots());
    EXPECT_NEAR(static_cast<double>(total) / 25, 300 * step, 0.5 / 25);
}

TEST(FramePacer, TheFirstSlotIsTheFirstPictures) {
    FramePacer pacer(Rational{25, 1});
    EXPECT_EQ(pacer.Arrive(0.48), 0);
    // Slots() is a position counted from time 0, not a count of frames made: 0.48 s at 25 frames/s
    // is slot 12, and no slot has been filled yet.
    EXPECT_EQ(pacer.Slots(), 12) << "nothing before the first picture";
    EXPECT_EQ(pacer.Arrive(0.52), 1);
    EXPECT_EQ(pacer.Finish(0.56), 1);
    EXPECT_EQ(pacer.SlotMs(12), 480u);
}

// Times are compared after rounding: 0.0104 and 0.0101 s both become 10 ms, so the second is
// refused even before its going back matters. A refused picture leaves the last time as it was, so
// the next one is measured against the last accepted frame.
TEST(FrameTimes, EachPictureAtItsOwnMillisecond) {
    const struct {
        const char *what;
        std::vector<double> times;
        std::vector<long long> ms;  // -1: no frame
    } cases[] = {
        {"variable gaps keep their times", {0.0, 0.04, 0.1, 0.1333, 1.5}, {0, 40, 100, 133, 1500}},
        {"the first at its own time", {0.4996, 0.54}, {500, 540}},
        {"the same millisecond twice: the second has none", {0.0, 0.0104, 0.0101, 0.02}, {0, 10, -1, 20}},
        {"a time that goes back has none", {0.0, 0.5, 0.3, 0.6}, {0, 500, -1, 600}},
        {"before the start counts from 0", {-0.2, -0.1, 0.04}, {0, -1, 40}},
    };
    for (const auto &c : cases) {
        nflv::FrameTimes times;
        std::vector<long long> got;
        for (double t : c.times) {
            uint32_t ms = 0;
            got.push_back(times.Take(t, ms) ? static_cast<long long>(ms) : -1);
        }
        EXPECT_EQ(got, c.ms) << c.what;
    }
}

TEST(FramePacer, SlotTimesInMilliseconds) {
    // One slot lasts 33.37 ms, so slot 1 rounds to 33 and slot 2, at 66.73, to 67. Each time is
    // worked out from the slot number, so the rounding does not add up and slot 30000 is exact.
    const FramePacer ntsc(Rational{30000, 1001});
    EXPECT_EQ(ntsc.SlotMs(0), 0u);
    EXPECT_EQ(ntsc.SlotMs(1), 33u);
    EXPECT_EQ(ntsc.SlotMs(2), 67u);
    EXPECT_EQ(ntsc.SlotMs(30000), 1001000u);
    EXPECT_EQ(nflv::SamplesMs(1024, 44100), 23u);
    // Ten hours of samples times 1000 is far beyond 32 bits, so this also checks that the product
    // is formed in a wide enough type.
    EXPECT_EQ(nflv::SamplesMs(44100LL * 3600 * 10, 44100), 36000000u);
}

// The key flag and payload keep their defaults, since the order depends only on the stream and the
// timestamp.
PendingTag Tag(bool video, uint32_t ts) {
    PendingTag t;
    t.video = video;
    t.timestamp = ts;
    return t;
}

// Stops at the first refusal, so the string holds just what can leave at this moment; tags still
// waiting show up in a later call.
std::string Drain(Interleaver &mux) {
    std::string order;
    PendingTag t;
    while (mux.Pop(t)) order += (t.video ? "v" : "a") + std::to_string(t.timestamp) + " ";
    return order;
}

TEST(Interleaver, HandsOutTagsInTimeOrderOnceBothStreamsHaveSpoken) {
    Interleaver mux(true, true);
    mux.Push(Tag(true, 0));
    mux.Push(Tag(true, 40));
    mux.Push(Tag(true, 80));
    EXPECT_EQ(Drain(mux), "") << "audio may still come earlier";
    mux.Push(Tag(false, 0));
    mux.Push(Tag(false, 23));
    // Once a23 is out the audio queue is empty but still open, so v40 stays back: audio at 30 ms
    // could still come.
    EXPECT_EQ(Drain(mux), "v0 a0 a23 ") << "equal times put video first";
    mux.Push(Tag(false, 46));
    mux.Push(Tag(false, 70));
    EXPECT_EQ(Drain(mux), "v40 a46 a70 ");
    mux.EndAudio();
    // Ending audio releases v80, which had no audio tag to be compared with.
    EXPECT_EQ(Drain(mux), "v80 ");
    mux.Push(Tag(true, 120));
    EXPECT_EQ(Drain(mux), "v120 ") << "with audio ended, video goes straight out";
}

// A stream declared absent in the constructor counts as already ended, so its empty queue never
// holds the other one back.
TEST(Interleaver, OneStreamAloneNeverWaits) {
    Interleaver audioOnly(false, true);
    audioOnly.Push(Tag(false, 0));
    audioOnly.Push(Tag(false, 26));
    EXPECT_EQ(Drain(audioOnly), "a0 a26 ");
    Interleaver videoOnly(true, false);
    videoOnly.Push(Tag(true, 0));
    EXPECT_EQ(Drain(videoOnly), "v0 ");
}

}  // namespace
