// SPDX-License-Identifier: LGPL-2.1-or-later
// What holds for every encoder at once: the bridge prints nothing, and
// handles used from several threads do not disturb each other.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "media.h"
#include "vantor.h"

namespace {

using media::Bytes;

// A short stream through one encoder; the bytes it gave, in order.
Bytes RunVideo(int codecId, int frames) {
    Bytes all;
    // The negative height says that the top row comes first, the order MovingPicture() writes.
    // With a key-frame interval of 10, the 12-frame runs should hold a second key frame.
    VantorHandle h = VideoEncoder_Open(codecId, 96, -64, 25.0, 800000, 0, 10, 1, 0);
    if (!h) return all;
    Bytes out(96 * 64 * 8);
    for (int n = 0; n < frames; ++n) {
        const Bytes picture = media::MovingPicture(96, 64, n, true);
        // `size` carries the room in and the byte count out, so it is set afresh for each frame;
        // otherwise the length of the last frame would become the limit.
        int size = static_cast<int>(out.size());
        int key = 0;
        if (VideoEncoder_Encode(h, picture.data(), VANTOR_PIX_BGRA32, out.data(), &size, &key))
            all.insert(all.end(), out.begin(), out.begin() + size);
    }
    VideoEncoder_Close(h);
    return all;
}

Bytes RunAudio(int codecId, int blocks, bool flush) {
    Bytes all;
    VantorHandle h = AudioEncoder_Open(codecId, 96000, codecId == VANTOR_CODEC_AAC ? 32000 : 44100, 2,
                                       codecId == VANTOR_CODEC_AAC ? VANTOR_AUDIO_FLAG_AAC : VANTOR_AUDIO_FLAG_MP3);
    if (!h) return all;
    Bytes out(819200);
    // Takes one turn more than there are blocks. That turn passes a null pointer and 0 bytes to
    // flush, or is skipped so that the encoder closes without a flush.
    for (int b = 0; b <= blocks; ++b) {
        const bool last = b == blocks;
        if (last && !flush) break;
        // Blocks start 1500 samples apart, so the tone runs on without a jump. Each holds 3000
        // values for two channels, or 6000 bytes.
        const auto pcm = last ? std::vector<int16_t>() : media::Tone(440, 44100, 2, b * 1500, 1500);
        int size = static_cast<int>(out.size());
        int duration = 0;
        if (AudioEncoder_Encode(h, pcm.empty() ? nullptr : pcm.data(), static_cast<int>(pcm.size() * 2), 44100, 2,
                                out.data(), &size, &duration, 0, 0))
            all.insert(all.end(), out.begin(), out.begin() + size);
    }
    AudioEncoder_Close(h);
    return all;
}

TEST(Bridge, PrintsNothing) {
    // Installed before the first handle opens, so it also catches what opening and closing print;
    // both happen inside the two helpers.
    media::StderrCapture capture;
    EXPECT_FALSE(RunVideo(VANTOR_CODEC_H263, 5).empty());
    EXPECT_FALSE(RunVideo(VANTOR_CODEC_H264, 5).empty());  // x264 reports its settings and statistics
    EXPECT_FALSE(RunAudio(VANTOR_CODEC_MP3, 20, true).empty());
    EXPECT_FALSE(RunAudio(VANTOR_CODEC_AAC, 20, false).empty());  // closed with frames still queued
    // Refusals that only FFmpeg finds.
    EXPECT_EQ(VideoEncoder_Open(VANTOR_CODEC_H264, 16384, 16384, 25.0, 500000, 0, -1, 0, 0), nullptr);
    // At 500000 bit/s a buffer of 1 ms is just 500 bits.
    EXPECT_EQ(VideoEncoder_Open(VANTOR_CODEC_H263, 96, 64, 25.0, 500000, 0, -1, 0, 1), nullptr);
    EXPECT_EQ(AudioEncoder_Open(VANTOR_CODEC_AAC, 1, 44100, 2, VANTOR_AUDIO_FLAG_AAC), nullptr);
    EXPECT_EQ(capture.Take(), "");
}

TEST(Bridge, HandlesWorkFromSeveralThreadsAtOnce) {
    const Bytes h263 = RunVideo(VANTOR_CODEC_H263, 12);
    const Bytes h264 = RunVideo(VANTOR_CODEC_H264, 12);
    const Bytes mp3 = RunAudio(VANTOR_CODEC_MP3, 40, true);
    const Bytes aac = RunAudio(VANTOR_CODEC_AAC, 40, true);
    // Sized before the threads start, so no element moves and each thread writes its own one
    // without a lock.
    std::vector<Bytes> got(8);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < got.size(); ++i) {
        threads.emplace_back([i, &got] {
            switch (i % 4) {
                case 0: got[i] = RunVideo(VANTOR_CODEC_H263, 12); break;
                case 1: got[i] = RunVideo(VANTOR_CODEC_H264, 12); break;
                case 2: got[i] = RunAudio(VANTOR_CODEC_MP3, 40, true); break;
                default: got[i] = RunAudio(VANTOR_CODEC_AAC, 40, true); break;
            }
        });
    }
    for (auto &t : threads) t.join();
    for (size_t i = 0; i < got.size(); ++i) {
        const Bytes &alone = i % 4 == 0 ? h263 : i % 4 == 1 ? h264 : i % 4 == 2 ? mp3 : aac;
        // Two failed runs would give equal, empty streams, so the comparison below means little
        // without this check.
        EXPECT_FALSE(alone.empty());
        EXPECT_EQ(got[i], alone) << "stream " << i << " differs from the same stream encoded alone";
    }
}

}  // namespace
