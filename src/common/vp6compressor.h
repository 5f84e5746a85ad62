// What the VP6 codecs share about driving a Video for Windows VP6 codec:
// its FourCCs, the colour picture format, the size-adjustment byte, the
// tuning of its state record, and byte counts that are checked before
// anything is allocated.
#ifndef NORVANE_SRC_COMMON_VP6COMPRESSOR_H
#define NORVANE_SRC_COMMON_VP6COMPRESSOR_H

#include <cstdint>
#include <memory>

#include "vfw_calls.h"
#include "vp6_codec.h"

namespace norvane {

using vp6codec::kFccVidc;
using vp6codec::kFccVp62;
using vp6codec::kFccYuy2;
constexpr uint32_t kFccVp62Codec = vp6codec::kFccHandler;
constexpr uint32_t kVp6Quality = vp6codec::kQualityHigh;
using vp6codec::SizeAdjustment;
inline bool IsTunableState(const unsigned char *record, uint32_t size) {
    return vp6codec::state::IsTunable(record, size);
}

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

// Asks the compressor for its state record: null and 0 when it has none or
// memory runs out.
uint32_t ReadState(HIC hic, Bytes *saved);

// The key-frame interval, the fixed words and (apart) the bit rate of a
// tunable record.
void TuneState(unsigned char *record, int32_t keyFrameInterval);
void SetStateBitRate(unsigned char *record, uint32_t kbps);

// The compressor's largest frame for these formats; false for an error
// result or one beyond what a payload size can hold.
bool LargestFrame(HIC hic, BITMAPINFOHEADER *in, BITMAPINFOHEADER *out, int64_t *bytes);

LRESULT BeginCompression(HIC hic, BITMAPINFOHEADER *in, BITMAPINFOHEADER *out);

// Ends and begins compression again, so that the next frame may be a key
// frame; the results do not matter.
void RestartCompression(HIC hic, BITMAPINFOHEADER *in, BITMAPINFOHEADER *out);

}  // namespace norvane

#endif
