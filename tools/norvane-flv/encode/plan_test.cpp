// SPDX-License-Identifier: LGPL-2.1-or-later
// The plan, case by case: what it makes of the options and the source, and what
// the run says of it, up to the first error.
#include "encode/plan.h"

#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>
#include <vector>

namespace nflv {

// As failures show a rate.
void PrintTo(const Rational &r, std::ostream *os);
// Googletest finds this by argument-dependent lookup, so it has to stay in the namespace of
// Rational.
void PrintTo(const Rational &r, std::ostream *os) { *os << r.num << "/" << r.den; }

}  // namespace nflv

namespace {

using nflv::AudioCodec;
using nflv::EncodeOptions;
using nflv::SourceInfo;
using nflv::VideoCodec;

// Both streams are present and pixels keep their default aspect, so a case changes only the field
// it is about. The ten seconds feed the keyframe estimate: at 25 frames a second they count as 250
// frames.
SourceInfo Source(int width, int height, nflv::Rational rate = {25, 1}) {
    SourceInfo s;
    s.hasVideo = true;
    s.width = width;
    s.height = height;
    s.frameRate = rate;
    s.hasAudio = true;
    s.sampleRate = 48000;
    s.channels = 2;
    s.duration = 10;
    return s;
}

// Every step's messages in the order the run says them, "warning: " in front of a
// warning, and the error that ends the run, where one does.
std::vector<std::string> Said(const nflv::Plan &plan) {
    std::vector<std::string> said;
    // The same order as EncodeRun::Prepare: streams, then video, then audio. MakePlan still plans
    // the sound after the video step has failed, so without the break below a case would list
    // messages the run never reaches.
    for (const nflv::Step *step : {&plan.streams, &plan.video.step, &plan.audio.step}) {
        for (const auto &m : step->messages) said.push_back((m.warning ? "warning: " : "") + m.text);
        if (step->Failed()) {
            said.push_back("error: " + step->error);
            break;
        }
    }
    return said;
}

TEST(Plan, TargetAndWhatTheRunSays) {
    // The size and rate are what plan.target is left with, even after an error. A refused --size
    // is stored before ChooseSize fails, so those rows expect 65x49 or 14x14, while a source out
    // of range leaves 0x0. The rate stays 0/0 in these rows because MakePlan returns before
    // choosing one. Worked sizes: 720 * 16 / 15 gives 768, and clearing the lowest bit of 175 and
    // 143 gives 174 and 142.
    const struct Case {
        const char *what;
        std::function<void(EncodeOptions &)> ask;
        SourceInfo source;
        int width, height;
        nflv::Rational rate;
        std::vector<std::string> said;
    } cases[] = {
        {"pixels that are not square are stretched", [](EncodeOptions &) {},
         [] { auto s = Source(720, 576); s.sampleAspect = {16, 15}; return s; }(), 768, 576, {25, 1},
         {"warning: 720x576 with pixels 16:15 wide is scaled to 768x576 square pixels"}},
        {"an odd source loses a column and a row where the codec takes only even sizes",
         [](EncodeOptions &o) { o.video = VideoCodec::kH263; }, Source(175, 143), 174, 142, {25, 1},
         {"warning: 175x143 is rounded to 174x142: H.263 takes only even sizes"}},
        {"VP6 alpha takes an odd source as it is", [](EncodeOptions &o) { o.video = VideoCodec::kVp6Alpha; },
         Source(175, 143), 175, 143, {25, 1}, {}},
        {"an odd --size under the even rule is refused",
         [](EncodeOptions &o) { o.width = 65, o.height = 49; }, Source(640, 480), 65, 49, {0, 0},
         {"error: H.264 takes only even sizes, not --size 65x49"}},
        {"an odd --size for VP6 alpha",
         [](EncodeOptions &o) { o.video = VideoCodec::kVp6Alpha, o.width = 65, o.height = 49; }, Source(640, 480),
         65, 49, {25, 1}, {}},
        {"a --size past VP6's range",
         [](EncodeOptions &o) { o.video = VideoCodec::kVp6, o.width = 14, o.height = 14; }, Source(640, 480), 14,
         14, {0, 0}, {"error: VP6 takes sizes from 16x16 to 4080x4080, not --size 14x14"}},
        {"a source past VP6's range", [](EncodeOptions &o) { o.video = VideoCodec::kVp6; }, Source(4082, 100), 0, 0,
         {0, 0}, {"error: the video of 'in.mp4' is 4082x100; VP6 takes sizes from 16x16 to 4080x4080: choose one with --size"}},
        {"-r above what FLV's clock carries", [](EncodeOptions &o) { o.frameRate = {300, 1}; }, Source(640, 480),
         640, 480, {240, 1}, {"warning: -r 300 is more than FLV's millisecond clock carries; using 240"}},
        {"a source rate above it is a time base", [](EncodeOptions &) {}, Source(640, 480, {1000, 1}), 640, 480,
         {25, 1}, {"warning: 'in.mp4' gives 1000 as its frame rate, which is none; using 25 (-r sets one)"}},
        {"the test source's rate is its own", [](EncodeOptions &o) { o.testSource = true, o.frameRate = {30000, 1001}; },
         Source(640, 480), 640, 480, {30000, 1001}, {}},
        {"a stream missing", [](EncodeOptions &) {}, [] { auto s = Source(320, 240); s.hasAudio = false; return s; }(),
         320, 240, {25, 1}, {"'in.mp4' has no audio stream; writing video only"}},
        {"nothing left to encode", [](EncodeOptions &o) { o.audio = AudioCodec::kNone; },
         [] { auto s = Source(320, 240); s.hasVideo = false; return s; }(), 0, 0, {0, 0},
         {"error: 'in.mp4' has no video stream to encode"}},
        {"a rate the codec lacks, and bridge options VP6 does not read",
         [](EncodeOptions &o) { o.video = VideoCodec::kVp6, o.videoBitRate = 1500, o.preset = 7; }, Source(64, 48),
         64, 48, {25, 1},
         {"warning: -b:v 1500: VP6 has no such rate at 25 frames a second; using 2 kbit/s, the nearest",
          "warning: VP6 takes no -preset; ignored"}},
        {"a sound rate asked is said, the default's is not",
         [](EncodeOptions &o) { o.audio = AudioCodec::kMp3, o.audioBitRate = 100000, o.audioBitRateGiven = true; },
         Source(64, 48), 64, 48, {25, 1},
         {"warning: -b:a 100k: MP3 at 44100 Hz has no such rate; using 96 kbit/s, the nearest"}},
        {"tags that FLV does not carry", [](EncodeOptions &) {},
         [] { auto s = Source(64, 48); s.tags = {{"title", "t"}, {"major_brand", "isom"}, {"location", "x"}}; return s; }(),
         64, 48, {25, 1}, {"warning: tags not carried into the FLV file: location"}},
    };
    for (const Case &c : cases) {
        // Names the row in each failure; the EXPECT checks below don't stop the loop, so one bad
        // row doesn't hide the next.
        SCOPED_TRACE(c.what);
        EncodeOptions o;
        o.input = "in.mp4";
        o.output = "out.flv";
        // Runs on top of the defaults, H.264 and AAC, so a row that names no codec is held to the
        // even-size rule. The MP3 row has to set audioBitRateGiven as well, or PlanAudio would
        // keep its warning to itself.
        c.ask(o);
        const nflv::Plan plan = nflv::MakePlan(o, c.source);
        // Compares the whole list, so an empty one also proves that the plan says nothing.
        EXPECT_EQ(Said(plan), c.said);
        EXPECT_EQ(plan.target.width, c.width);
        EXPECT_EQ(plan.target.height, c.height);
        EXPECT_EQ(plan.target.frameRate, c.rate);
    }
}

// What the plan gives each part: the encoders, the writer, the output, the pacing.
TEST(Plan, SettingsOfEachPart) {
    EncodeOptions o;
    o.input = "rtmp://ingest/live/in-key";
    o.output = "rtmp://user:pw@host/live/key";
    o.video = VideoCodec::kH264;
    o.audio = AudioCodec::kAac;
    o.keyFrameInterval = 50;
    o.preset = 3;
    o.channels = 1;
    SourceInfo live = Source(640, 360, {30000, 1001});
    // This alone turns pacing on, as o.realTime is still false here.
    live.live = true;
    nflv::Plan plan = nflv::MakePlan(o, live);
    EXPECT_TRUE(plan.output.publish);
    // The sum of the default rates asked for, 928000, not of the rates the codecs settle on.
    EXPECT_EQ(plan.output.bitRate, 800000u + 128000u);
    // The user, the password and the stream key must not show up in messages.
    EXPECT_EQ(plan.output.shown, "the stream to rtmp://host/live/...");
    EXPECT_TRUE(plan.realTime) << "a live input is held to its own times";
    EXPECT_FALSE(plan.audioThread) << "paced, the sound keeps in step with the pictures";
    EXPECT_EQ(plan.video.setup.preset, 3);
    EXPECT_EQ(plan.video.setup.keyFrameInterval, 50);
    EXPECT_EQ(plan.video.setup.frameRate, (nflv::Rational{30000, 1001}));
    // No -r was given: the 30000/1001 above comes from the source, so each picture keeps its own
    // time.
    EXPECT_FALSE(plan.video.constantRate);
    EXPECT_EQ(plan.audio.setup.sampleRate, 32000) << "AAC's highest";
    // This is the rate the input has to deliver; the 32000 above is the rate asked of the encoder,
    // so the two must not be mixed up.
    EXPECT_EQ(plan.target.sampleRate, 44100) << "AAC's engine takes 44.1 kHz whatever the stream's rate";
    EXPECT_EQ(plan.target.channels, 1);
    // FLV's own codec ids: 7 is AVC, and 10 below is AAC.
    EXPECT_EQ(plan.info.videoCodec, 7);
    EXPECT_EQ(plan.info.audioCodec, 10);
    EXPECT_FALSE(plan.info.stereo);
    // 10 * 30000 / 1001 is about 299.7 frames; divided by 50 that is 5.99, plus one is 6.99, and
    // the cast cuts it to 6.
    EXPECT_EQ(plan.info.expectedKeyframes, 6) << "10 s at 29.97 in 50 frames, and the first";

    // The options are reused, so one channel, the interval of 50 and both codecs carry over into
    // this plan.
    o.output = "-";
    o.realTime = false;
    o.frameRate = {25, 1};
    // Live input and o.realTime are joined by "or", so both have to be off before the sound gets
    // its own thread.
    live.live = false;
    plan = nflv::MakePlan(o, live);
    EXPECT_FALSE(plan.output.publish);
    EXPECT_EQ(plan.output.shown, "the stream");
    EXPECT_FALSE(plan.realTime);
    EXPECT_TRUE(plan.audioThread);
    // Follows from -r being set, even though it is a plain 25.
    EXPECT_TRUE(plan.video.constantRate);

    // The rates asked add up past 32 bits without wrapping round to a tiny send buffer.
    o.output = "rtmp://host/live/key";
    // The largest 32-bit value: added in 32 bits, 128000 more would wrap round to 127999. The
    // output is planned even where the video step fails, so the check doesn't depend on what the
    // codec makes of this rate.
    o.videoBitRate = 4294967295u;
    plan = nflv::MakePlan(o, live);
    // The braces make the expected sum 64 bits wide too; with a plain 128000u it would wrap
    // itself.
    EXPECT_EQ(plan.output.bitRate, 4294967295u + uint64_t{128000});
}

}  // namespace
