// SPDX-License-Identifier: LGPL-2.1-or-later
// Long runs through the public functions, printing how resident memory grows:
// every codec opened, fed and closed many times over (the decoder with VP6
// frames), H.264 refused as many times, and each audio codec fed an hour of
// one-second blocks the way a host that takes refusals does. Growth is shown
// against the memory after a warm-up, measured in the same run.
//   norvane_bench_soak [CYCLES [SECONDS]]   (10000 cycles, 3600 seconds)
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "norvane.h"

namespace {

// Scans the process status for the VmRSS line, whose figure Linux gives in kB. It returns 0 when
// the file can't be opened, which Report shows as 0.0 % growth.
long ResidentKiB() {
    FILE *f = std::fopen("/proc/self/status", "r");
    if (!f) return 0;
    char line[256];
    long value = 0;
    // The number starts after the six characters of "VmRSS:"; atol skips the blanks before it and
    // stops at the unit.
    while (std::fgets(line, sizeof line, f))
        if (std::strncmp(line, "VmRSS:", 6) == 0) value = std::atol(line + 6);
    std::fclose(f);
    return value;
}

// Encoder and decoder are opened with this same size, and a picture of it takes 160 * 120 * 4 =
// 76800 bytes.
constexpr int kWidth = 160, kHeight = 120;

// Byte i is (7i + 13n) mod 256, so picture 1 differs from picture 0 in every byte: byte 40 is 280
// - 256 = 24 in the first and 37 in the second.
std::vector<unsigned char> Picture(int n) {
    std::vector<unsigned char> p(static_cast<size_t>(kWidth) * kHeight * 4);
    for (size_t i = 0; i < p.size(); ++i) p[i] = static_cast<unsigned char>(i * 7 + static_cast<size_t>(n) * 13);
    return p;
}

// Growth is relative to the first reading: 20000 to 20500 KiB prints +2.5 %. A first reading of 0
// prints 0.0 instead of dividing by zero.
void Report(const char *what, long before, long after, long count, const char *unit) {
    std::printf("%-34s %8ld %-7s  RSS %7ld -> %7ld KiB  growth %+6.1f %%\n", what, count, unit, before, after,
                before ? 100.0 * static_cast<double>(after - before) / static_cast<double>(before) : 0.0);
    std::fflush(stdout);
}

// One cycle: Create, Open, a key frame and an inter frame (or two blocks), the
// sequence header, Close, Free.
bool Cycle(int isVideo, int codec, const std::vector<unsigned char> &a, const std::vector<unsigned char> &b) {
    FlvEncoderHandle h = FlvEncoder_Create(isVideo, codec);
    FlvEncoderSettings s{};
    s.codec = codec;
    s.bitRate = isVideo ? 500000 : 64000;
    s.width = kWidth;
    s.height = kHeight;
    s.keyFrameInterval = -1;
    s.bridgeParam2 = 1;
    s.soundRate = 2;
    s.soundType = 1;
    // Failures are only gathered in ok, without an early return, so that Close and Free run on
    // every path and a failed cycle leaves no handle behind.
    bool ok = FlvEncoder_Open(h, &s) == 1;
    const unsigned char *data = nullptr;
    int size = 0, type = 0;
    for (const auto *input : {&a, &b}) {
        if (isVideo)
            ok &= FlvEncoder_EncodeVideo(h, input->data(), static_cast<int>(input->size()), 0, &data, &size, &type) == 1;
        else
            ok &= FlvEncoder_EncodeAudio(h, input->data(), static_cast<int>(input->size()), &data, &size, 0, 0) == 1;
    }
    // The result is not looked at, so this call can't make a cycle count as failed.
    FlvEncoder_GetCodecExtraData(h, &data, &size);
    FlvEncoder_Close(h);
    FlvEncoder_Free(h);
    return ok;
}

// Runs `cycle` a hundredth of `cycles` times to warm up, then `cycles` times
// between two readings of resident memory; how many runs returned false.
template <class F>
long Measured(const char *name, long cycles, const char *unit, F &&cycle) {
    long failed = 0;
    for (long i = 0; i < cycles / 100 + 1; ++i) failed += !cycle();
    const long before = ResidentKiB();
    for (long i = 0; i < cycles; ++i) failed += !cycle();
    Report(name, before, ResidentKiB(), cycles, unit);
    return failed;
}

void Cycles(const char *name, int isVideo, int codec, long cycles) {
    std::vector<unsigned char> a, b;
    if (isVideo) {
        a = Picture(0);
        b = Picture(1);
    } else {
        a.assign(4 * 4096, 0x11);
        b.assign(4 * 4096, 0x22);
    }
    const long failed = Measured(name, cycles, "cycles", [&] { return Cycle(isVideo, codec, a, b); });
    if (failed) std::printf("  %ld cycles failed\n", failed);
}

// Opens the codec refuses, each on a new encoder: a refusal must give back
// whatever the engine took for it.
void RefusedOpens(const char *name, int codec, uint32_t bitRate, long cycles) {
    const long accepted = Measured(name, cycles, "opens", [&] {
        FlvEncoderHandle h = FlvEncoder_Create(1, codec);
        FlvEncoderSettings s{};
        s.codec = codec;
        s.bitRate = bitRate;
        s.width = kWidth;
        s.height = kHeight;
        s.keyFrameInterval = -1;
        s.bridgeParam2 = 1;
        const bool refused = FlvEncoder_Open(h, &s) == 0;
        FlvEncoder_Free(h);
        return refused;
    });
    if (accepted) std::printf("  %ld opens were not refused\n", accepted);
}

void DecoderCycles(long cycles) {
    // VP6 frames to decode, from the encoder.
    std::vector<std::vector<unsigned char>> frames;
    FlvEncoderHandle e = FlvEncoder_Create(1, NORVANE_VIDEO_VP6);
    FlvEncoderSettings s{};
    s.codec = NORVANE_VIDEO_VP6;
    s.bitRate = 500000;
    s.width = kWidth;
    s.height = kHeight;
    s.keyFrameInterval = -1;
    FlvEncoder_Open(e, &s);
    for (int n = 0; n < 2; ++n) {
        const auto p = Picture(n);
        const unsigned char *data = nullptr;
        int size = 0, type = 0;
        if (FlvEncoder_EncodeVideo(e, p.data(), static_cast<int>(p.size()), 0, &data, &size, &type))
            frames.emplace_back(data + 1, data + size);
    }
    FlvEncoder_Free(e);
    auto cycle = [&] {
        FlvDecoderHandle d = FlvDecoder_Create(1, NORVANE_VIDEO_VP6);
        bool ok = FlvDecoder_Open(d, 0, kWidth, kHeight) == 1;
        for (const auto &f : frames) {
            const unsigned char *data = nullptr;
            int size = 0, w = 0, h = 0;
            ok &= FlvDecoder_DecodeVideo(d, f.data(), static_cast<int>(f.size()), &data, &size, &w, &h) == 1;
        }
        FlvDecoder_Free(d);
        return ok;
    };
    const long failed = Measured("VP6 decoder open/decode/close", cycles, "cycles", cycle);
    if (failed) std::printf("  %ld cycles failed\n", failed);
}

// An hour of input in one-second blocks at 44100 Hz stereo; a refused block is
// given again after a call without samples has taken a frame out.
void Hour(const char *name, int codec, long seconds) {
    FlvEncoderHandle h = FlvEncoder_Create(0, codec);
    FlvEncoderSettings s{};
    s.codec = codec;
    s.bitRate = 128000;
    s.soundRate = 3;
    s.soundType = 1;
    if (FlvEncoder_Open(h, &s) != 1) {
        std::printf("%s: does not open\n", name);
        return;
    }
    std::vector<short> block(2 * 44100);
    // A sawtooth from -1500 to 1499. The subtraction is unsigned and wraps for small values, and
    // the cast to short brings the negative back: i = 100 gives 3100 % 3000 - 1500 = -1400.
    for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<short>((i * 31) % 3000 - 1500);
    const int bytes = static_cast<int>(block.size() * sizeof(short));
    const unsigned char *data = nullptr;
    int size = 0;
    long packets = 0, refusals = 0, before = 0;
    for (long second = 0; second < seconds; ++second) {
        while (!FlvEncoder_EncodeAudio(h, block.data(), bytes, &data, &size, 0, 0)) {
            // Counts attempts, so a block refused twice adds two.
            ++refusals;
            // A call with zero bytes takes one waiting packet out to make room. If it fails or
            // yields nothing, the run ends, because offering the block again could loop forever.
            if (!FlvEncoder_EncodeAudio(h, block.data(), 0, &data, &size, 0, 0) || size == 0) {
                std::printf("%s: a refused block and nothing waits\n", name);
                FlvEncoder_Free(h);
                return;
            }
            ++packets;
        }
        // An accepted block may return no packet yet.
        packets += size > 0;
        // The warm-up here is 61 blocks, seconds 0 to 60. A run of 60 seconds or fewer keeps
        // before at 0.
        if (second == 60) before = ResidentKiB();
    }
    Report(name, before, ResidentKiB(), seconds, "seconds");
    std::printf("  %ld packets, %ld blocks refused first\n", packets, refusals);
    FlvEncoder_Free(h);
}

}  // namespace

int main(int argc, char **argv) {
    const long cycles = argc > 1 ? std::atol(argv[1]) : 10000;
    const long seconds = argc > 2 ? std::atol(argv[2]) : 3600;
    // First, while the heap has no room left by other runs to hide a loss in.
    RefusedOpens("H.264 refused open, 999 bit/s", NORVANE_VIDEO_H264, 999, cycles);
    Cycles("H.263 open/encode/close", 1, NORVANE_VIDEO_H263, cycles);
    Cycles("VP6 open/encode/close", 1, NORVANE_VIDEO_VP6, cycles);
    Cycles("VP6 alpha open/encode/close", 1, NORVANE_VIDEO_VP6_ALPHA, cycles);
    Cycles("H.264 open/encode/close", 1, NORVANE_VIDEO_H264, cycles);
    Cycles("MP3 open/encode/close", 0, NORVANE_AUDIO_MP3, cycles);
    Cycles("AAC open/encode/close", 0, NORVANE_AUDIO_AAC, cycles);
    DecoderCycles(cycles);
    Hour("MP3, one-second blocks", NORVANE_AUDIO_MP3, seconds);
    Hour("AAC, one-second blocks", NORVANE_AUDIO_AAC, seconds);
    return 0;
}
