// The compressor's state record: what ICM_GETSTATE hands out and
// ICM_SETSTATE takes back. Words not listed are reserved: kept, not read.
#ifndef NORVANE_VP6_DRIVER_STATE_H
#define NORVANE_VP6_DRIVER_STATE_H

#include <cstddef>
#include <cstdint>

#include "encoder/encoder.h"

namespace vp6 {

struct StateRecord {
    static constexpr int kWords = 64;
    enum Word {
        kMagic = 0,         // "VP62"
        kVersion = 1,       // layout version, 1
        kFpsNum = 3,        // frame rate numerator (25)
        kFpsDen = 4,        // frame rate denominator (1)
        kBitRate = 5,       // target, kbit/s (1000)
        kQualityLow = 6,    // coarsest quantiser allowed, 0..63 (0)
        kQualityHigh = 7,   // finest quantiser allowed, 0..63 (63)
        kSpeed = 8,         // 0 thorough .. 2 fastest (1)
        kFilter = 9,        // four-tap luma filter selection 0..15 (8)
        kKeyDistance = 14,  // k: a key frame at least every k + 1 frames; k <= 0: every frame (360)
        kRateMode = 25,     // 0: target bit rate; 1: fixed quantiser (word 7) (0)
        kBufferSeconds = 46,  // rate control evens out errors over this many seconds, 1..10 (2)
        kBilinear = 47,     // 0: four-tap luma interpolation; 1: bilinear (0)
    };
    uint32_t w[kWords];

    StateRecord();
    static constexpr size_t bytes() { return sizeof(uint32_t) * kWords; }
    bool has_magic() const;
    // Encoder settings for a picture of the given size.
    EncoderSettings settings(int width, int height, bool luma_only) const;
};

}  // namespace vp6

#endif
