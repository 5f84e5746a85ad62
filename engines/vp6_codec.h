// SPDX-License-Identifier: LGPL-2.1-or-later
// What the library and a VP6 codec behind Video for Windows agree on beyond
// the calls themselves: the FourCCs, the words of the codec's state record,
// and the size-adjustment byte that leads every FLV VP6 payload. The library,
// our VP6 driver, their tests and the benchmark all take these from here.
#ifndef NORVANE_ENGINES_VP6_CODEC_H
#define NORVANE_ENGINES_VP6_CODEC_H

#include <cstddef>
#include <cstdint>

namespace vp6codec {

// A Video for Windows FourCC: the four characters, first in the low byte.
constexpr uint32_t FourCC(char a, char b, char c, char d) {
    return static_cast<uint32_t>(static_cast<unsigned char>(a)) |
           static_cast<uint32_t>(static_cast<unsigned char>(b)) << 8 |
           static_cast<uint32_t>(static_cast<unsigned char>(c)) << 16 |
           static_cast<uint32_t>(static_cast<unsigned char>(d)) << 24;
}

constexpr uint32_t kFccVidc = FourCC('v', 'i', 'd', 'c');     // the compressor type, ICTYPE_VIDEO
constexpr uint32_t kFccHandler = FourCC('v', 'p', '6', '2');  // the handler the VP6 codec is installed as
constexpr uint32_t kFccVp62 = FourCC('V', 'P', '6', '2');     // the compression of a VP6 frame
constexpr uint32_t kFccYuy2 = FourCC('Y', 'U', 'Y', '2');     // 16-bit 4:2:2 pictures

// The quality every frame is asked for: Video for Windows' ICQUALITY_HIGH.
constexpr uint32_t kQualityHigh = 10000;

// The state record that ICM_GETSTATE hands out and ICM_SETSTATE takes back:
// little-endian 32-bit words. Only a record that begins with the magic is
// ever changed, and only in the words the library writes; the others belong
// to the codec and pass through.
namespace state {

constexpr uint32_t kMagic = kFccVp62;  // word 0, the bytes "VP62"
constexpr size_t kWordBytes = 4;
// A record with the magic holds at least this many words.
constexpr size_t kMinWords = 48;
// Our codec's record.
constexpr size_t kWords = 64;

// Our codec's defaults are its encoder's (vp6/encoder/encoder.h, written into
// the record by vp6/driver/state.cpp); out-of-range values are clamped, words
// not named are kept as given and not read.
enum WordIndex : size_t {
    kWordMagic = 0,
    kWordVersion = 1,         // layout version
    kWordFpsNum = 3,          // frame rate numerator (0: the default)
    kWordFpsDen = 4,          // frame rate denominator (0: the default)
    kWordBitRate = 5,         // target bit rate, kbit/s (0 counts as 1); the library writes it
    kWordQualityLow = 6,      // coarsest quantiser the rate control may choose, 0..63
    kWordQualityHigh = 7,     // finest quantiser, 0..63 (63 the finest); the fixed one in that rate mode
    kWordSpeed = 8,           // 0 thorough motion search, 1 normal, 2 fastest
    kWordFilter = 9,          // four-tap luma filter selection 0..15 the stream starts with
    kWordKeyDistance = 14,    // k: a key frame at least every k + 1 frames, k <= 0 every frame; the library writes it
    kWordRateMode = 25,       // the library writes kRateModeTarget
    kWordBufferSeconds = 46,  // 1..10 seconds a miss of the target is spread over; the library writes 2
    kWordBilinear = 47,       // luma interpolation; the library writes kFourTap, the only one ours codes
};

constexpr uint32_t kRateModeTarget = 0;  // word 25: aim at the bit rate of word 5
constexpr uint32_t kRateModeFixedQuantiser = 1;  // word 25: the quantiser of word 7 throughout
constexpr uint32_t kLibraryBufferSeconds = 2;
constexpr uint32_t kFourTap = 0;  // word 47: four-tap luma interpolation; 1 is bilinear

// The key-frame distance word for an FLV key-frame interval: -1 asks for the
// default of 360, 0 and 1 both give 1, any other n gives n - 1.
constexpr uint32_t kDefaultKeyDistance = 360;
constexpr uint32_t KeyDistanceWord(int32_t keyFrameInterval) {
    return keyFrameInterval == -1 ? kDefaultKeyDistance
           : keyFrameInterval == 0 || keyFrameInterval == 1 ? 1
                                                            : static_cast<uint32_t>(keyFrameInterval) - 1;
}

// The word 1 gives a key frame every second frame, yet intervals 0 and 1 mean
// every frame: the library then asks for each frame as a key frame itself.
constexpr bool EveryFrameKey(int32_t keyFrameInterval) { return keyFrameInterval == 0 || keyFrameInterval == 1; }

inline uint32_t ReadWord(const unsigned char *record, size_t word) {
    const unsigned char *at = record + word * kWordBytes;
    return static_cast<uint32_t>(at[0]) | static_cast<uint32_t>(at[1]) << 8 | static_cast<uint32_t>(at[2]) << 16 |
           static_cast<uint32_t>(at[3]) << 24;
}

inline void WriteWord(unsigned char *record, size_t word, uint32_t value) {
    unsigned char *at = record + word * kWordBytes;
    for (size_t i = 0; i < kWordBytes; ++i) at[i] = static_cast<unsigned char>(value >> (8 * i));
}

// A record the library may tune: the magic, and every word it writes.
inline bool IsTunable(const unsigned char *record, size_t bytes) {
    return record && bytes >= kMinWords * kWordBytes && ReadWord(record, kWordMagic) == kMagic;
}

}  // namespace state

// The first byte of every FLV VP6 payload: the columns (high nibble) and rows
// (low nibble) by which the coded picture, whole 16-pixel macroblocks,
// exceeds the real one.
constexpr int kMacroblock = 16;
constexpr uint8_t SizeAdjustment(int32_t width, int32_t height) {
    return static_cast<uint8_t>(((kMacroblock - width % kMacroblock) % kMacroblock) << 4 |
                                (kMacroblock - height % kMacroblock) % kMacroblock);
}

}  // namespace vp6codec

#endif
