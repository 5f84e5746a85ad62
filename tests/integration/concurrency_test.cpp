// SPDX-License-Identifier: LGPL-2.1-or-later
// Distinct objects share nothing: every codec and the decoder, run from
// several threads at once, give the payloads and pictures of a run on one
// thread. Built apart so that the ThreadSanitizer build runs just this.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "norvane.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Output = std::vector<Bytes>;

// Runs encoders and a decoder first on one thread and then on four at once, and compares the
// results byte for byte. EncodeVideo, EncodeAudio and Decode each create, use and free their own
// handle and return a list of byte blocks. Their input is computed from frame, block and sample
// numbers alone, so a difference comes from the library and not from the data. A single 0xEE byte
// stands for a failed open, 0xEF for a refused call. The VP6 output is made before the threads
// start and is the decoder's input.
constexpr int kWidth = 96, kHeight = 64, kFrames = 6;

// Sums wrap at 256: at x 95, y 63 the third byte is 316 - 256 = 60. The fourth byte is 255 in the
// left half and rises from 0 to 252 down the right half, so an alpha codec has something to
// encode.
Bytes Picture(int frame) {
    Bytes p(static_cast<size_t>(kWidth) * kHeight * 4);
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            uint8_t *px = &p[(static_cast<size_t>(y) * kWidth + static_cast<size_t>(x)) * 4];
            px[0] = static_cast<uint8_t>(x * 2 + frame * 3);
            px[1] = static_cast<uint8_t>(y * 3 + frame);
            px[2] = static_cast<uint8_t>((x + y) * 2);
            px[3] = static_cast<uint8_t>(x < kWidth / 2 ? 255 : y * 4);
        }
    return p;
}

Output EncodeVideo(int codec) {
    Output out;
    FlvEncoderHandle h = FlvEncoder_Create(1, codec);
    FlvEncoderSettings s{};
    s.codec = codec;
    s.bitRate = 400000;
    s.width = kWidth;
    s.height = kHeight;
    s.keyFrameInterval = 4;
    s.bridgeParam2 = 1;  // one x264 thread: slices would not change what is compared, but cost
    if (FlvEncoder_Open(h, &s) != 1) {
        FlvEncoder_Free(h);
        // One block alone cannot pass the test's check for more than one.
        return {Bytes{0xEE}};
    }
    const unsigned char *data = nullptr;
    int size = 0, type = 0;
    if (FlvEncoder_GetCodecExtraData(h, &data, &size)) out.emplace_back(data, data + size);
    for (int f = 0; f < kFrames; ++f) {
        const Bytes p = Picture(f);
        if (!FlvEncoder_EncodeVideo(h, p.data(), static_cast<int>(p.size()), f == 3 ? 1 : 0, &data, &size, &type)) {
            // The marker holds the frame's place, so the blocks after it still line up with the
            // reference.
            out.push_back(Bytes{0xEF});
            continue;
        }
        out.emplace_back(data, data + size);
        // Appending the type makes a different choice of key frame count as a difference. Decode
        // has to drop this byte again.
        out.back().push_back(static_cast<uint8_t>(type));
    }
    FlvEncoder_Free(h);
    return out;
}

Output EncodeAudio(int codec) {
    Output out;
    FlvEncoderHandle h = FlvEncoder_Create(0, codec);
    FlvEncoderSettings s{};
    s.codec = codec;
    s.bitRate = 64000;
    s.soundRate = 2;
    s.soundType = 1;
    if (FlvEncoder_Open(h, &s) != 1) {
        FlvEncoder_Free(h);
        return {Bytes{0xEE}};
    }
    // 2048 samples for each of the two channels that soundType 1 asks for.
    std::vector<int16_t> block(2 * 2048);
    const unsigned char *data = nullptr;
    int size = 0;
    if (FlvEncoder_GetCodecExtraData(h, &data, &size)) out.emplace_back(data, data + size);
    for (int b = 0; b < 8; ++b) {
        // Values run from -2000 to 1999, and the factor 37 + b makes each block different. The
        // subtraction is unsigned, but the cast to 16 bits brings the negative values back: i = 0
        // gives -2000.
        for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<int16_t>((i * (37 + b)) % 4000 - 2000);
        const int ok = FlvEncoder_EncodeAudio(h, block.data(), static_cast<int>(block.size() * 2), &data, &size, 0, 0);
        // A call that succeeds without output adds an empty block, so there is still one entry for
        // each call.
        out.push_back(ok ? Bytes(data, data + size) : Bytes{0xEF});
    }
    FlvEncoder_Free(h);
    return out;
}

// The decoder over the VP6 payloads (without their size-adjustment byte).
Output Decode(const Output &vp6) {
    Output out;
    FlvDecoderHandle d = FlvDecoder_Create(1, NORVANE_VIDEO_VP6);
    if (FlvDecoder_Open(d, 0, kWidth, kHeight) != 1) {
        FlvDecoder_Free(d);
        return {Bytes{0xEE}};
    }
    for (const Bytes &payload : vp6) {
        // One byte at each end is cut off, so at least three are needed to leave any data; this
        // also skips the 0xEF markers. A payload of 100 bytes passes 98 to the decoder.
        if (payload.size() < 3) continue;
        const unsigned char *data = nullptr;
        int size = 0, w = 0, h = 0;
        // The last byte is the frame type the test appended.
        const int ok = FlvDecoder_DecodeVideo(d, payload.data() + 1, static_cast<int>(payload.size() - 2), &data,
                                              &size, &w, &h);
        out.push_back(ok ? Bytes(data, data + size) : Bytes{0xEF});
    }
    FlvDecoder_Free(d);
    return out;
}

// The threads share one list of jobs and call the same run at the same time, so a job must not
// change anything it captures.
struct Job {
    std::string name;
    std::function<Output()> run;
};

TEST(Concurrency, EveryCodecFromManyThreadsGivesWhatOneThreadGives) {
    const Output vp6 = EncodeVideo(NORVANE_VIDEO_VP6);
    const std::vector<Job> jobs = {
        {"H.263", [] { return EncodeVideo(NORVANE_VIDEO_H263); }},
        {"VP6", [] { return EncodeVideo(NORVANE_VIDEO_VP6); }},
        {"VP6 alpha", [] { return EncodeVideo(NORVANE_VIDEO_VP6_ALPHA); }},
        {"H.264", [] { return EncodeVideo(NORVANE_VIDEO_H264); }},
        {"MP3", [] { return EncodeAudio(NORVANE_AUDIO_MP3); }},
        {"AAC", [] { return EncodeAudio(NORVANE_AUDIO_AAC); }},
        {"VP6 decoder", [&vp6] { return Decode(vp6); }},
    };
    std::vector<Output> reference;
    for (const Job &j : jobs) {
        // These runs finish before any thread starts; afterwards the threads only read reference.
        reference.push_back(j.run());
        ASSERT_GT(reference.back().size(), 1u) << j.name << " did not run";
        for (const Bytes &b : reference.back()) ASSERT_NE(b, Bytes{0xEE}) << j.name << " did not open";
    }

    constexpr int kThreads = 4, kRounds = 2;
    // One list for each thread, sized beforehand, so the threads add names without a lock.
    std::vector<std::vector<std::string>> differences(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // t is captured by value, because the loop changes it while the thread runs.
        threads.emplace_back([&, t] {
            for (int r = 0; r < kRounds; ++r)
                for (size_t i = 0; i < jobs.size(); ++i) {
                    // Each thread starts elsewhere in the list, so that different codecs overlap.
                    const size_t j = (i + static_cast<size_t>(t)) % jobs.size();
                    // With seven jobs, thread 3 starts at H.264 and wraps round to H.263 after the
                    // decoder. Mismatches are only noted here and reported after the join.
                    if (jobs[j].run() != reference[j]) differences[t].push_back(jobs[j].name);
                }
        });
    }
    // All threads must end before differences is read and before jobs, reference and vp6, which
    // they use by reference, go out of scope.
    for (auto &t : threads) t.join();
    for (int t = 0; t < kThreads; ++t)
        EXPECT_TRUE(differences[t].empty()) << "thread " << t << ": " << testing::PrintToString(differences[t])
                                            << " differ from one thread's run";
}

}  // namespace
