// SPDX-License-Identifier: LGPL-2.1-or-later
// The encoders' wrapper over the library's own H.263 class and the recording
// bridge: what a refused setting, an encoder that will not open and a failed
// frame tell the user.
#include "library/audio_encoder.h"
#include "library/codec_table.h"
#include "library/rates.h"
#include "library/video_encoder.h"

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "vantor_double.h"

namespace {

using nflv::VideoCodec;
using nflv::VideoEncoder;
using nflv::VideoSetup;
using testdouble::VantorDouble;

VideoSetup H263(uint32_t bitRate, int keyFrameInterval, int width = 64, int height = 48) {
    VideoSetup s;
    s.codec = VideoCodec::kH263;
    s.width = width;
    s.height = height;
    s.bitRate = bitRate;
    s.keyFrameInterval = keyFrameInterval;
    return s;
}

VideoSetup WithBridge(VideoSetup s, int preset, int threads, uint32_t bufferBits) {
    s.preset = preset;
    s.threads = threads;
    s.bufferBits = bufferBits;
    return s;
}

class CodecsTest : public ::testing::Test {
protected:
    void SetUp() override { bridge().Reset(); }
    void TearDown() override { EXPECT_EQ(bridge().BadCloses(), 0); }
    static VantorDouble &bridge() { return VantorDouble::Get(); }
    // The bridge opens that an encoder opened on `s` makes, recorded afresh.
    static std::vector<testdouble::VantorCall> OpensFor(const VideoSetup &s) {
        bridge().Reset();
        VideoEncoder enc;
        std::string error;
        EXPECT_TRUE(enc.Open(s, error)) << error;
        return bridge().CallsTo("VideoEncoder_Open");
    }
};

TEST_F(CodecsTest, ARefusalNamesTheCodecAndTheSettingThatAWorkingValueCures) {
    struct Case {
        const char *what;
        VideoSetup setup;
        std::deque<bool> accepts;  // the bridge's answers to each open, in order
        std::string message;
        size_t opens;
    } cases[] = {
        {"accepted", H263(300000, 50), {true}, "", 1},
        {"bit rate", H263(1, 50), {false, true}, "the H.263 encoder refuses -b:v 1 (the video bit rate)", 2},
        {"key-frame interval", H263(800000, 7), {false, true},
         "the H.263 encoder refuses -g 7 (the key-frame interval)", 2},
        // A size in range that opens only smaller is the memory it needs, not a refusal.
        {"size", H263(800000, 250, 1000, 500), {false, true},
         "not enough memory to open the H.263 encoder for 1000x500 pictures", 2},
        // A setting refused whatever the size is tried on a small picture.
        {"preset", WithBridge(H263(800000, 250, 320, 240), 9, 0, 0), {false, false, true},
         "the H.263 encoder refuses -preset 9", 3},
        {"threads", WithBridge(H263(800000, 250, 320, 240), 0, 64, 0), {false, false, true},
         "the H.263 encoder refuses -threads 64", 3},
        {"buffer", WithBridge(H263(800000, 250, 320, 240), 0, 0, 100000000), {false, false, true},
         "the H.263 encoder refuses -bufsize 100000000 (the rate-control buffer, at most 60 s of -b:v)", 3},
        // Values that equal the working ones are not tried again.
        {"nothing cures it", H263(1, 7), {false, false, false},
         "the H.263 encoder failed to open (64x48, 1 bit/s, a key frame every 7 frames)", 3},
        {"only the key frames to try", H263(800000, -1, 320, 240), {false, false, false},
         "the H.263 encoder failed to open (320x240, 800 kbit/s, the default key-frame interval)", 3},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        bridge().Reset();
        bridge().videoOpenAccepts = c.accepts;
        std::string error;
        {
            VideoEncoder enc;
            EXPECT_EQ(enc.Open(c.setup, error), c.message.empty());
            EXPECT_EQ(error, c.message);
            EXPECT_EQ(bridge().CallsTo("VideoEncoder_Open").size(), c.opens);
            // A refused encoder keeps nothing open, not even the open that the probe got.
            if (!c.message.empty()) {
                EXPECT_EQ(bridge().OpenHandles(), 0);
            }
        }
        EXPECT_EQ(bridge().OpenHandles(), 0);
    }
}

// A rate of 0 is a refusal, whose message holds `says`; another the rate chosen, whose
// warning holds `says` (none where it is empty).
void ExpectChoice(bool ok, const nflv::RateChoice &choice, const std::string &error, uint32_t rate, const char *says) {
    EXPECT_EQ(ok, rate != 0);
    EXPECT_EQ(choice.rate, rate);
    const std::string &said = rate ? choice.warning : error;
    if (*says == 0) {
        EXPECT_EQ(said, "");
    } else {
        EXPECT_NE(said.find(says), std::string::npos) << said;
    }
}

// Every rate is one the codec gives, or the run says which it gives instead; a rate
// under any a codec gives (a forgotten k) is refused alike by every codec.
TEST_F(CodecsTest, ARateTheCodecLacksIsRefusedOrSaysWhichItGives) {
    using nflv::AudioCodec;
    const struct {
        VideoCodec codec;
        nflv::Rational fps;
        uint32_t asked, rate;
        const char *says;  // in the warning, or with rate 0 in the refusal; empty: nothing
    } video[] = {
        {VideoCodec::kH263, {25, 1}, 800, 0, "the H.263 encoder refuses -b:v 800 (the video bit rate): it gives 1 kbit/s at the least at 25 frames a second; 800k is 800 kbit/s"},
        {VideoCodec::kVp6, {25, 1}, 800, 0, "the VP6 encoder refuses -b:v 800"},
        {VideoCodec::kH264, {25, 1}, 800, 0, "the H.264 encoder refuses -b:v 800"},
        {VideoCodec::kH264, {50, 1}, 1500, 0, "it gives 2 kbit/s at the least at 50 frames a second"},
        {VideoCodec::kH264, {10, 1}, 800, 800, ""},
        {VideoCodec::kH264, {25, 1}, 1500, 1500, "-b:v 1500: H.264 has no such rate at 25 frames a second; using 2 kbit/s, the nearest"},
        {VideoCodec::kVp6Alpha, {25, 1}, 1000, 1000, "using 2 kbit/s, the nearest"},
        {VideoCodec::kH264, {30000, 1001}, 800000, 800000, ""},
        {VideoCodec::kVp6, {25, 1}, 4000000000u, 1000000000, "-b:v 4000M is more than VP6 gives; using 1000000 kbit/s"},
        {VideoCodec::kH264, {25, 1}, 4000000000u, 2000000000, "more than H.264 gives; using 2000000 kbit/s"},
        {VideoCodec::kH263, {25, 1}, 4000000000u, 4000000000u, ""},
    };
    for (const auto &c : video) {
        SCOPED_TRACE(std::string(nflv::VideoCodecName(c.codec)) + " " + std::to_string(c.asked));
        nflv::RateChoice choice;
        std::string error;
        const bool ok = nflv::ChooseVideoRate(c.codec, c.asked, c.fps, choice, error);
        ExpectChoice(ok, choice, error, c.rate, c.says);
    }
    const struct {
        AudioCodec codec;
        int sampleRate, channels;
        uint32_t asked, rate;
        const char *says;
    } audio[] = {
        {AudioCodec::kMp3, 44100, 2, 128000, 128000, ""},
        {AudioCodec::kMp3, 44100, 2, 8000, 32000, "-b:a 8k: MP3 at 44100 Hz gives 32 kbit/s at the least; using 32 kbit/s"},
        {AudioCodec::kMp3, 44100, 1, 500000, 320000, "gives 320 kbit/s at the most; using 320 kbit/s"},
        {AudioCodec::kMp3, 44100, 2, 100000, 96000, "-b:a 100k: MP3 at 44100 Hz has no such rate; using 96 kbit/s, the nearest"},
        // Between two, LAME takes the lower.
        {AudioCodec::kMp3, 44100, 2, 144000, 128000, "using 128 kbit/s"},
        {AudioCodec::kMp3, 22050, 2, 20000, 16000, "using 16 kbit/s"},
        {AudioCodec::kMp3, 11025, 2, 128000, 64000, "at 11025 Hz gives 64 kbit/s at the most"},
        {AudioCodec::kMp3, 44100, 2, 999, 0, "the MP3 encoder refuses -b:a 999 (the audio bit rate): it gives 32 kbit/s at the least at 44100 Hz"},
        {AudioCodec::kAac, 32000, 2, 4000000000u, 384000, "-b:a 4000M: AAC at 32000 Hz in stereo gives 384 kbit/s at the most"},
        {AudioCodec::kAac, 32000, 2, 8000, 20000, "gives 20 kbit/s at the least; using 20 kbit/s"},
        {AudioCodec::kAac, 11025, 1, 128000, 66150, "using 66150 bit/s"},
        {AudioCodec::kAac, 22050, 1, 96000, 96000, ""},
        {AudioCodec::kAac, 32000, 2, 96, 0, "the AAC encoder refuses -b:a 96 (the audio bit rate)"},
    };
    for (const auto &c : audio) {
        SCOPED_TRACE(std::string(nflv::AudioCodecName(c.codec)) + " " + std::to_string(c.sampleRate) + " " +
                     std::to_string(c.asked));
        nflv::RateChoice choice;
        std::string error;
        const bool ok = nflv::ChooseAudioRate(c.codec, c.sampleRate, c.channels, c.asked, choice, error);
        ExpectChoice(ok, choice, error, c.rate, c.says);
    }
    // x264 is handed the whole kbit/s the warning named.
    VideoSetup h264 = H263(1500, 50);
    h264.codec = VideoCodec::kH264;
    const auto opens = OpensFor(h264);
    ASSERT_EQ(opens.size(), 1u);
    EXPECT_EQ(opens[0].args[3], 2000);
}

// Memory that runs out inside the library is said as such, and no other setting is
// blamed for it.
TEST_F(CodecsTest, AFailureForWantOfMemorySaysMemory) {
    bridge().faults["VideoEncoder_Open"] = testdouble::Fault::Throw;
    std::string error;
    {
        VideoEncoder enc;
        EXPECT_FALSE(enc.Open(WithBridge(H263(1, 7, 1280, 720), 9, 0, 0), error));
        EXPECT_EQ(error, "not enough memory to open the H.263 encoder for 1280x720 pictures");
        EXPECT_EQ(bridge().CallsTo("VideoEncoder_Open").size(), 1u);
    }
    bridge().Reset();
    bridge().faults["VideoEncoder_Encode"] = testdouble::Fault::Throw;
    {
        VideoEncoder enc;
        ASSERT_TRUE(enc.Open(H263(800000, 25), error)) << error;
        const std::vector<uint8_t> picture(64 * 48 * 4);
        const unsigned char *payload;
        int size;
        bool key;
        EXPECT_FALSE(enc.Encode(picture.data(), payload, size, key, error));
        EXPECT_EQ(error, "the H.263 encoder failed on frame 1: not enough memory");
    }

    bridge().Reset();
    bridge().faults["AudioEncoder_Open"] = testdouble::Fault::Throw;
    nflv::AudioEncoder audio;
    nflv::AudioSetup mp3;
    mp3.codec = nflv::AudioCodec::kMp3;
    mp3.sampleRate = 44100;
    mp3.bitRate = 1;
    EXPECT_FALSE(audio.Open(mp3, error));
    EXPECT_EQ(error, "not enough memory to open the MP3 encoder");
    EXPECT_EQ(bridge().CallsTo("AudioEncoder_Open").size(), 1u);
}

// The library budgets a frame as 1/25 s of its rate, so the rate it gets is scaled by 25 / fps.
TEST_F(CodecsTest, TheBitRateIsScaledToTheLibrarysTwentyFiveFramesASecond) {
    const struct {
        nflv::Rational fps;
        uint32_t asked, handed;
    } cases[] = {
        {{25, 1}, 800000, 800000},     {{10, 1}, 800000, 2000000},     {{50, 1}, 800000, 400000},
        {{60, 1}, 600000, 250000},     {{30000, 1001}, 300000, 250250}, {{1, 1}, 4000000000u, UINT32_MAX},
        {{240, 1}, 1, 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.fps.num) + "/" + std::to_string(c.fps.den));
        EXPECT_EQ(nflv::LibraryBitRate(c.asked, c.fps), c.handed);
        VideoSetup s = H263(c.asked, 50);
        s.frameRate = c.fps;
        const auto opens = OpensFor(s);
        ASSERT_EQ(opens.size(), 1u);
        EXPECT_EQ(opens[0].args[3], c.handed);
        EXPECT_EQ(opens[0].frameRate, 25.0);
    }
}

// -preset, -threads and -bufsize become the bridge's three parameters; the buffer
// is milliseconds of the rate the bridge is handed, so it holds -bufsize bits at any frame rate.
TEST_F(CodecsTest, PresetThreadsAndBufferReachTheBridge) {
    const struct {
        int preset, threads;
        uint32_t bufferBits;
        nflv::Rational fps;
        uint32_t param1, param2, param3;
    } cases[] = {
        {0, 0, 0, {25, 1}, 0, 0, 0},
        {9, 4, 1600000, {25, 1}, 9, 4, 2000},
        {1, 64, 1600000, {50, 1}, 1, 64, 4000},
        {6, 0, 1, {25, 1}, 6, 0, 1},  // a buffer never rounds down to none
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.preset) + " " + std::to_string(c.threads) + " " + std::to_string(c.bufferBits));
        VideoSetup s = WithBridge(H263(800000, 50), c.preset, c.threads, c.bufferBits);
        s.frameRate = c.fps;
        const auto opens = OpensFor(s);
        ASSERT_EQ(opens.size(), 1u);
        EXPECT_EQ(opens[0].args[4], c.param1);
        EXPECT_EQ(opens[0].args[6], c.param2);
        EXPECT_EQ(opens[0].args[7], c.param3);
    }
}

TEST_F(CodecsTest, AFailedFrameSaysWhichFrame) {
    VideoEncoder enc;
    std::string error;
    ASSERT_TRUE(enc.Open(H263(300000, 50), error)) << error;
    std::vector<uint8_t> picture(64 * 48 * 4, 0x80);
    testdouble::EncodeReply ok;
    ok.bytes = {1, 2, 3};
    ok.isKey = 1;
    testdouble::EncodeReply failed;
    failed.result = 0;
    bridge().videoReplies = {ok, failed};

    const unsigned char *payload = nullptr;
    int size = 0;
    bool key = false;
    ASSERT_TRUE(enc.Encode(picture.data(), payload, size, key, error)) << error;
    EXPECT_EQ(std::vector<uint8_t>(payload, payload + size), ok.bytes);
    EXPECT_TRUE(key);
    EXPECT_FALSE(enc.Encode(picture.data(), payload, size, key, error));
    EXPECT_EQ(error, "the H.263 encoder failed on frame 2");
}

}  // namespace
