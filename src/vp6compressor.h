// What the VP6 codecs share about driving a Video for Windows VP6 codec:
// its FourCCs, the colour picture format, the size-adjustment byte, the
// tuning of its state record, and byte counts that are checked before
// anything is allocated.
#ifndef NORVANE_SRC_VP6COMPRESSOR_H
#define NORVANE_SRC_VP6COMPRESSOR_H

#include <cstdint>
#include <memory>

#include "vfw_calls.h"

namespace norvane {

// Video for Windows FourCCs, built without the header's C casts.
constexpr DWORD FourCC(char a, char b, char c, char d) {
    return static_cast<DWORD>(static_cast<unsigned char>(a)) |
           static_cast<DWORD>(static_cast<unsigned char>(b)) << 8 |
           static_cast<DWORD>(static_cast<unsigned char>(c)) << 16 |
           static_cast<DWORD>(static_cast<unsigned char>(d)) << 24;
}
constexpr DWORD kFccVidc = FourCC('v', 'i', 'd', 'c');     // compressor type
constexpr DWORD kFccVp62Codec = FourCC('v', 'p', '6', '2');  // handler of the VP6 codec
constexpr DWORD kFccVp62 = FourCC('V', 'P', '6', '2');     // compression of a VP6 frame
constexpr DWORD kFccYuy2 = FourCC('Y', 'U', 'Y', '2');

constexpr DWORD kVp6Quality = 10000;

using Bytes = std::unique_ptr<unsigned char[]>;

// Null when memory runs out.
Bytes AllocateBytes(uint32_t count);

// Byte counts are handed on as int (payload sizes, the row routine's
// arguments), so every count must fit one. Both return false when it does not.
bool AbsoluteHeight(int32_t height, int32_t *absHeight);
bool ByteCount(int64_t width, int64_t rows, int64_t bytesPerPixel, uint32_t *count);

// Whether a picture of width x absHeight 32-bit pixels fits the byte count
// the host stated; 0 states nothing, and hosts pass it.
bool PictureFits(int imageSize, int32_t width, int32_t absHeight);

// 32-bit pictures, bottom row first.
BITMAPINFOHEADER ColourFormat(int32_t width, int32_t absHeight);

// First byte of every payload: the columns (high nibble) and rows (low
// nibble) by which the coded picture, whole 16-pixel blocks, exceeds it.
uint8_t SizeAdjustment(int32_t width, int32_t absHeight);

// Asks the compressor for its state record: null and 0 when it has none or
// memory runs out.
uint32_t ReadState(HIC hic, Bytes *saved);

// A record that begins with the magic and holds every word the tuning writes.
bool IsTunableState(const unsigned char *record, uint32_t size);

// The key-frame interval, the fixed words and (apart) the bit rate of a
// tunable record.
void TuneState(unsigned char *record, int32_t keyFrameInterval);
void SetStateBitRate(unsigned char *record, uint32_t kbps);
uint32_t KeyFrameIntervalWord(int32_t keyFrameInterval);

// The compressor's largest frame for these formats; false for an error
// result or one beyond what a payload size can hold.
bool LargestFrame(HIC hic, BITMAPINFOHEADER *in, BITMAPINFOHEADER *out, int64_t *bytes);

LRESULT BeginCompression(HIC hic, BITMAPINFOHEADER *in, BITMAPINFOHEADER *out);

// Ends and begins compression again, so that the next frame may be a key
// frame; the results do not matter.
void RestartCompression(HIC hic, BITMAPINFOHEADER *in, BITMAPINFOHEADER *out);

}  // namespace norvane

#endif
