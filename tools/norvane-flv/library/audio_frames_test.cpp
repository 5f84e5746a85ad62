// SPDX-License-Identifier: LGPL-2.1-or-later
// Timing what the audio encoders hand back.
#include "library/audio_frames.h"

#include <gtest/gtest.h>

namespace {

using nflv::AacConfig;
using nflv::Mp3Frame;

// A Layer III frame of `size` bytes behind the given header.
std::vector<uint8_t> Frame(std::vector<uint8_t> header, size_t size) {
    // The padding is zeros, so no second sync word turns up behind the header.
    header.resize(size, 0);
    return header;
}

// The sizes are worked out by hand from the header. In 0xE8 the bit rate index is 14 (320 kbit/s)
// and the rate index 2 (32000 Hz), so the frame has 144 * 320000 / 32000 = 1440 bytes.
TEST(Mp3Frames, ReadsLayerThreeHeaders) {
    const struct {
        const char *what;
        std::vector<uint8_t> header;
        size_t size;
        int samples, rate, channels;
    } cases[] = {
        {"MPEG-1 128k 44100 stereo", {0xFF, 0xFB, 0x90, 0x00}, 417, 1152, 44100, 2},
        {"MPEG-1 128k 44100 padded", {0xFF, 0xFB, 0x92, 0x00}, 418, 1152, 44100, 2},
        {"MPEG-1 320k 32000 mono", {0xFF, 0xFB, 0xE8, 0xC0}, 1440, 1152, 32000, 1},
        {"MPEG-2 64k 22050 mono", {0xFF, 0xF3, 0x80, 0xC0}, 208, 576, 22050, 1},
        {"MPEG-2.5 32k 11025 stereo", {0xFF, 0xE3, 0x40, 0x00}, 208, 576, 11025, 2},
        {"no CRC bit changes nothing", {0xFF, 0xFA, 0x90, 0x00}, 417, 1152, 44100, 2},
    };
    for (const auto &c : cases) {
        const auto bytes = Frame(c.header, c.size);
        Mp3Frame f;
        ASSERT_TRUE(nflv::ParseMp3Frame(bytes.data(), bytes.size(), f)) << c.what;
        EXPECT_EQ(f.size, c.size) << c.what;
        EXPECT_EQ(f.samples, c.samples) << c.what;
        EXPECT_EQ(f.sampleRate, c.rate) << c.what;
        EXPECT_EQ(f.channels, c.channels) << c.what;
        // One byte less than the header promises must be refused, which pins the size from the
        // other side.
        EXPECT_FALSE(nflv::ParseMp3Frame(bytes.data(), bytes.size() - 1, f)) << c.what << ": cut short";
    }
}

// The four-byte headers each change one field of the valid FF FB 90 00, so a refusal points to
// that field.
TEST(Mp3Frames, RefusesWhatIsNotLayerThree) {
    const struct {
        const char *what;
        std::vector<uint8_t> header;
    } cases[] = {
        {"no sync", {0xFE, 0xFB, 0x90, 0x00}},
        {"Layer II", {0xFF, 0xFD, 0x90, 0x00}},
        {"reserved version", {0xFF, 0xEB, 0x90, 0x00}},
        {"free format", {0xFF, 0xFB, 0x00, 0x00}},
        {"bad bit rate", {0xFF, 0xFB, 0xF0, 0x00}},
        {"reserved rate", {0xFF, 0xFB, 0x9C, 0x00}},
        {"too short for a header", {0xFF, 0xFB, 0x90}},
    };
    for (const auto &c : cases) {
        // 2000 bytes is more than the largest Layer III frame here (1441), so these headers cannot
        // be refused merely for missing data.
        const auto bytes = Frame(c.header, c.header.size() < 4 ? 3 : 2000);
        Mp3Frame f;
        EXPECT_FALSE(nflv::ParseMp3Frame(bytes.data(), bytes.size(), f)) << c.what;
    }
}

// Two frames of different size, 417 bytes and a padded 418, show that each step uses the size of
// the frame just read.
TEST(Mp3Frames, SplitsRunsOfWholeFramesOnly) {
    auto run = Frame({0xFF, 0xFB, 0x90, 0x00}, 417);
    const auto second = Frame({0xFF, 0xFB, 0x92, 0x00}, 418);
    run.insert(run.end(), second.begin(), second.end());
    std::vector<Mp3Frame> frames;
    ASSERT_TRUE(nflv::SplitMp3Frames(run.data(), run.size(), frames));
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[1].offset, 417u);
    EXPECT_EQ(frames[1].size, 418u);

    // The list still holds the two frames from above, so this also checks that it is cleared.
    EXPECT_TRUE(nflv::SplitMp3Frames(run.data(), 0, frames));
    EXPECT_TRUE(frames.empty());
    // The first frame is whole but the second has 417 of its 418 bytes, and that fails the whole
    // run.
    EXPECT_FALSE(nflv::SplitMp3Frames(run.data(), run.size() - 1, frames)) << "a cut last frame";
    // After both frames one byte remains, too few for a header.
    run.push_back(0);
    EXPECT_FALSE(nflv::SplitMp3Frames(run.data(), run.size(), frames)) << "a stray byte";
}

// The bytes are packed bit fields: 5 bits of object type, 4 of rate index, 4 of channels, then the
// frame-length flag. 0x12 0x14 differs from 0x12 0x10 in that flag alone. For 7000 Hz the index is
// 15 and the next 24 bits hold the rate. Object type 33 is written as 31 followed by 1 in six
// bits.
TEST(AacConfig, ReadsRateChannelsAndFrameLength) {
    const struct {
        const char *what;
        std::vector<uint8_t> bytes;
        bool ok;
        int objectType, rate, channels, frameLength;
    } cases[] = {
        {"LC 44100 stereo", {0x12, 0x10}, true, 2, 44100, 2, 1024},
        {"LC 32000 mono", {0x12, 0x88}, true, 2, 32000, 1, 1024},
        {"LC 22050 stereo", {0x13, 0x90}, true, 2, 22050, 2, 1024},
        {"LC 11025 mono", {0x15, 0x08}, true, 2, 11025, 1, 1024},
        {"960-sample frames", {0x12, 0x14}, true, 2, 44100, 2, 960},
        {"explicit rate 7000", {0x17, 0x80, 0x0D, 0xAC, 0x10}, true, 2, 7000, 2, 1024},
        {"escaped object type 33", {0xF8, 0x28, 0x40}, true, 33, 44100, 2, 1024},
        {"reserved rate index", {0x16, 0x90}, false, 0, 0, 0, 0},
        {"cut short", {0x12}, false, 0, 0, 0, 0},
    };
    for (const auto &c : cases) {
        AacConfig config;
        ASSERT_EQ(nflv::ParseAudioSpecificConfig(c.bytes.data(), c.bytes.size(), config), c.ok) << c.what;
        // A refused config may be partly filled in, so its fields are not compared.
        if (!c.ok) continue;
        EXPECT_EQ(config.objectType, c.objectType) << c.what;
        EXPECT_EQ(config.sampleRate, c.rate) << c.what;
        EXPECT_EQ(config.channels, c.channels) << c.what;
        EXPECT_EQ(config.frameLength, c.frameLength) << c.what;
    }
}

}  // namespace
