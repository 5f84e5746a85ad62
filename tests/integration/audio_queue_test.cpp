// SPDX-License-Identifier: LGPL-2.1-or-later
// A host that hands the AAC encoder one second of audio a call. AAC gives
// out one frame a call, so the frames that wait are bounded: a block that
// would make more wait is refused, and calls without samples take them out.
// Over an hour of input memory stays flat and every sample comes out.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "norvane.h"

#include "../support/sanitizers.h"

namespace {

// AddressSanitizer holds freed memory back for a while, so resident memory
// tells nothing there.
#if defined(NORVANE_ASAN)
constexpr bool kResidentMeansSomething = false;
#else
constexpr bool kResidentMeansSomething = true;
#endif

int64_t ResidentKiB() {
    FILE *f = std::fopen("/proc/self/status", "r");
    if (!f) return -1;
    char line[256];
    int64_t value = -1;
    while (std::fgets(line, sizeof line, f))
        if (std::strncmp(line, "VmRSS:", 6) == 0) value = std::atoll(line + 6);
    std::fclose(f);
    return value;
}

TEST(AudioQueue, AnHourOfOneSecondBlocksKeepsMemoryFlatAndLosesNoSample) {
    constexpr int kInputRate = 44100;  // the rate the library hands the bridge with every block
    constexpr int kStreamRate = 11025;
    constexpr int kFrameSamples = 1024;  // one AAC frame
    constexpr int kSeconds = 3600;
    // At most one second of frames waits, so no block needs more calls than that to go in.
    constexpr int kMostCallsPerBlock = kStreamRate / kFrameSamples + 2;

    FlvEncoderHandle h = FlvEncoder_Create(0, NORVANE_AUDIO_AAC);
    ASSERT_NE(h, nullptr);
    FlvEncoderSettings s{};
    s.codec = NORVANE_AUDIO_AAC;
    s.bitRate = 32000;
    s.soundRate = 1;
    s.soundType = 0;
    ASSERT_EQ(FlvEncoder_Open(h, &s), 1);

    std::vector<int16_t> block(kInputRate);
    for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<int16_t>((i * 37) % 2000 - 1000);
    const int blockBytes = static_cast<int>(block.size() * sizeof(int16_t));

    const unsigned char *data = nullptr;
    int size = 0;
    int64_t frames = 0;
    int64_t residentAfterWarmUp = 0;
    auto take = [&] {
        if (size > 0) ++frames;
    };
    for (int second = 0; second < kSeconds; ++second) {
        int calls = 0;
        while (!FlvEncoder_EncodeAudio(h, block.data(), blockBytes, &data, &size, 0, 0)) {
            // Refused: frames wait, so a call without samples hands one out.
            ASSERT_LT(++calls, kMostCallsPerBlock) << "second " << second << " is never taken";
            ASSERT_EQ(FlvEncoder_EncodeAudio(h, block.data(), 0, &data, &size, 0, 0), 1);
            ASSERT_GT(size, 0) << "a refused block, yet no frame waits";
            take();
        }
        take();
        if (second == 60) residentAfterWarmUp = ResidentKiB();
    }
    const int64_t resident = ResidentKiB();
    // The end of the stream: what waits, the encoder's delay, the last partial frame.
    for (int i = 0; i < 1000; ++i) {
        ASSERT_EQ(FlvEncoder_EncodeAudio(h, block.data(), 0, &data, &size, 0, 0), 1);
        if (size == 0) break;
        take();
    }
    FlvEncoder_Free(h);

    const int64_t streamSamples = static_cast<int64_t>(kSeconds) * kStreamRate;
    EXPECT_GE(frames * kFrameSamples, streamSamples) << "samples were lost";
    // The encoder's start-up delay and the padded last frame; nothing more.
    EXPECT_LE(frames * kFrameSamples, streamSamples + 3 * kFrameSamples) << "samples came out twice";
    if (kResidentMeansSomething) {
        EXPECT_LT(resident - residentAfterWarmUp, 4 * 1024)
            << "memory grew from " << residentAfterWarmUp << " to " << resident << " KiB";
    }
}

}  // namespace
