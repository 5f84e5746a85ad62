// SPDX-License-Identifier: LGPL-2.1-or-later
#include "library/audio_frames.h"

namespace nflv {

namespace {

// Layer III bit rates in kbit/s by bitrate_index; index 0 is free format, 15 is forbidden.
constexpr int kMpeg1Kbps[15] = {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320};
// Used for MPEG-2.5 as well as MPEG-2.
constexpr int kMpeg2Kbps[15] = {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160};
// Sampling frequencies by sampling_frequency index: MPEG-1, MPEG-2, MPEG-2.5.
constexpr int kMpegRates[3][3] = {{44100, 48000, 32000}, {22050, 24000, 16000}, {11025, 12000, 8000}};
// AAC sampling frequencies by samplingFrequencyIndex.
constexpr int kAacRates[13] = {96000, 88200, 64000, 48000, 44100, 32000, 24000,
                               22050, 16000, 12000, 11025, 8000,  7350};

// Reads bit fields, highest bit first. The bytes 0x12 0x10 read as 5, 4 and 4 bits give 2, 4 and
// 2. The data is not copied and must outlive the reader.
class Bits {
public:
    Bits(const uint8_t *data, size_t size) : data_(data), size_(size) {}
    // Running out of data returns false with the bits so far in v. Fields may be up to 32 bits
    // wide.
    bool Get(int n, uint32_t &v) {
        v = 0;
        for (int i = 0; i < n; ++i) {
            if (pos_ >= size_ * 8) return false;
            v = v << 1 | ((data_[pos_ / 8] >> (7 - pos_ % 8)) & 1);
            ++pos_;
        }
        return true;
    }

private:
    const uint8_t *data_;
    size_t size_;
    size_t pos_ = 0;
};

}  // namespace

bool ParseMp3Frame(const uint8_t *p, size_t size, Mp3Frame &f) {
    // The sync word is eleven set bits: the whole first byte and the top three bits of the second.
    if (size < 4 || p[0] != 0xFF || (p[1] & 0xE0) != 0xE0) return false;
    const int version = (p[1] >> 3) & 3;  // 0: MPEG-2.5, 2: MPEG-2, 3: MPEG-1
    const int layer = (p[1] >> 1) & 3;    // 1: Layer III
    const int bitrateIndex = p[2] >> 4;
    const int rateIndex = (p[2] >> 2) & 3;
    const int padding = (p[2] >> 1) & 1;
    // This also keeps the table lookups below in range: the bit rate index is now 1 to 14 and the
    // rate index 0 to 2.
    if (version == 1 || layer != 1 || bitrateIndex == 0 || bitrateIndex == 15 || rateIndex == 3) return false;
    const bool mpeg1 = version == 3;
    const int kbps = mpeg1 ? kMpeg1Kbps[bitrateIndex] : kMpeg2Kbps[bitrateIndex];
    f.sampleRate = kMpegRates[mpeg1 ? 0 : version == 2 ? 1 : 2][rateIndex];
    f.samples = mpeg1 ? 1152 : 576;
    // Samples divided by 8 give the factors 144 and 72. The division rounds down before padding is
    // added: 128 kbit/s at 44100 Hz gives 417 bytes, or 418 with padding.
    f.size = static_cast<size_t>((mpeg1 ? 144 : 72) * kbps * 1000 / f.sampleRate + padding);
    f.channels = (p[3] >> 6) == 3 ? 1 : 2;
    // A frame cut short returns false, though its fields are already filled in.
    return f.size <= size;
}

// An empty run succeeds with no frames. On failure the list keeps the frames found before the bad
// spot.
bool SplitMp3Frames(const uint8_t *data, size_t size, std::vector<Mp3Frame> &frames) {
    frames.clear();
    size_t pos = 0;
    while (pos < size) {
        Mp3Frame f;
        if (!ParseMp3Frame(data + pos, size - pos, f)) return false;
        f.offset = pos;
        frames.push_back(f);
        pos += f.size;
    }
    return true;
}

bool ParseAudioSpecificConfig(const uint8_t *data, size_t size, AacConfig &c) {
    Bits bits(data, size);
    uint32_t v;
    if (!bits.Get(5, v)) return false;
    c.objectType = static_cast<int>(v);
    // 31 is an escape: six more bits follow, counted from 32.
    if (v == 31) {
        if (!bits.Get(6, v)) return false;
        c.objectType = 32 + static_cast<int>(v);
    }
    if (!bits.Get(4, v)) return false;
    // 15 means the rate itself follows in 24 bits; 13 and 14 are refused.
    if (v == 15) {
        if (!bits.Get(24, v)) return false;
        c.sampleRate = static_cast<int>(v);
    } else if (v < 13) {
        c.sampleRate = kAacRates[v];
    } else {
        return false;
    }
    if (!bits.Get(4, v)) return false;
    // Configuration 7 stands for eight channels; values above 7 are reported as 0.
    c.channels = v == 7 ? 8 : v < 7 ? static_cast<int>(v) : 0;
    // GASpecificConfig of the plain AAC object types starts with the frame-length flag.
    c.frameLength = 1024;
    // For other object types, or when the data ends here, the length stays 1024.
    if (c.objectType >= 1 && c.objectType <= 4 && bits.Get(1, v) && v) c.frameLength = 960;
    // A rate written out in full can be 0, which would make timing impossible.
    return c.sampleRate > 0;
}

}  // namespace nflv
