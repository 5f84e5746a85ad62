/*
 * Prepares a Video for Windows compressor for 32-bit pictures through free functions that keep
 * nothing between calls. The caller owns the compressor handle, both formats and the state record,
 * and passes them in each time. ReadState fetches the record, TuneState and SetStateBitRate edit
 * it in place, and sending it back to the compressor is left to the caller. Compression must have
 * begun before RestartCompression is of use.
 */
#include "common/vp6compressor.h"

#include <cstring>
#include <new>

namespace norvane {

namespace {

constexpr int64_t kMaxBytes = INT32_MAX;
// What the colour format declares in biClrUsed and biClrImportant, where a
// 32-bit format would usually say 0: the VP6 codec has always been handed 256.
constexpr DWORD kColourFormatColours = 256;

DWORD_PTR Param(void *p) { return reinterpret_cast<DWORD_PTR>(p); }

}  // namespace

Bytes AllocateBytes(uint32_t count) { return Bytes(new (std::nothrow) unsigned char[count]); }

bool AbsoluteHeight(int32_t height, int32_t *absHeight) {
    if (height == INT32_MIN) return false;
    *absHeight = height < 0 ? -height : height;
    return true;
}

bool ByteCount(int64_t width, int64_t rows, int64_t bytesPerPixel, uint32_t *count) {
    if (width < 0 || rows < 0 || width > kMaxBytes || rows > kMaxBytes) return false;
    const int64_t pixels = width * rows;  // both below 2^31: no overflow
    if (pixels > kMaxBytes / bytesPerPixel) return false;
    *count = static_cast<uint32_t>(pixels * bytesPerPixel);
    return true;
}

bool PictureFits(int imageSize, int32_t width, int32_t absHeight) {
    // The product is formed in 64 bits, and a buffer larger than the picture is accepted.
    return imageSize == 0 || imageSize >= static_cast<int64_t>(width) * absHeight * 4;
}

BITMAPINFOHEADER ColourFormat(int32_t width, int32_t absHeight) {
    BITMAPINFOHEADER bi{};
    bi.biSize = sizeof(BITMAPINFOHEADER);
    bi.biWidth = width;
    // In an uncompressed bitmap a positive height means that the bottom row comes first.
    bi.biHeight = absHeight;
    bi.biPlanes = 1;
    bi.biBitCount = 32;
    bi.biCompression = BI_RGB;
    bi.biSizeImage = 0;
    bi.biClrUsed = kColourFormatColours;
    bi.biClrImportant = kColourFormatColours;
    return bi;
}

uint32_t ReadState(HIC hic, Bytes *saved) {
    // Without a buffer the message only asks for the record's size; the second message below fills
    // the buffer. `*saved` is replaced only when a size above 0 is returned.
    const LRESULT size = ICSendMessage(hic, ICM_GETSTATE, 0, 0);
    // An error result is no size.
    if (size <= 0 || size > kMaxBytes) return 0;
    const auto bytes = static_cast<uint32_t>(size);
    Bytes record = AllocateBytes(bytes);
    if (!record) return 0;
    ICSendMessage(hic, ICM_GETSTATE, Param(record.get()), bytes);
    *saved = std::move(record);
    return bytes;
}

// Takes no size and checks none, so the record must first have passed IsTunableState.
void TuneState(unsigned char *record, int32_t keyFrameInterval) {
    using namespace vp6codec::state;
    WriteWord(record, kWordKeyDistance, KeyDistanceWord(keyFrameInterval));
    WriteWord(record, kWordRateMode, kRateModeTarget);
    WriteWord(record, kWordBufferSeconds, kLibraryBufferSeconds);
    WriteWord(record, kWordBilinear, kFourTap);
}

// Kept apart from TuneState so that one tuned record can be given another rate without rewriting
// its other words.
void SetStateBitRate(unsigned char *record, uint32_t kbps) {
    vp6codec::state::WriteWord(record, vp6codec::state::kWordBitRate, kbps);
}

bool LargestFrame(HIC hic, BITMAPINFOHEADER *in, BITMAPINFOHEADER *out, int64_t *bytes) {
    const LRESULT size = ICSendMessage(hic, ICM_COMPRESS_GET_SIZE, Param(in), Param(out));
    // A size of 0 is accepted; `*bytes` is written only on success.
    if (size < 0 || size > kMaxBytes) return false;
    *bytes = size;
    return true;
}

LRESULT BeginCompression(HIC hic, BITMAPINFOHEADER *in, BITMAPINFOHEADER *out) {
    return ICSendMessage(hic, ICM_COMPRESS_BEGIN, Param(in), Param(out));
}

void RestartCompression(HIC hic, BITMAPINFOHEADER *in, BITMAPINFOHEADER *out) {
    ICSendMessage(hic, ICM_COMPRESS_END, 0, 0);
    BeginCompression(hic, in, out);
}

}  // namespace norvane
