/*
 * Wraps the window messages that drive a Video for Windows VP6 compressor, together with the
 * arithmetic that has to hold before memory is allocated. A state record is first read with
 * ReadState, then checked by IsTunableState, and only then changed by TuneState and
 * SetStateBitRate, which write at fixed offsets without checking the length. The functions keep
 * nothing between calls: the compressor handle, formats and buffers belong to the caller.
 */
#include "vp6compressor.h"

#include <cstring>
#include <new>

namespace norvane {

namespace {

constexpr int64_t kMaxBytes = INT32_MAX;

// Word positions of the VP6 codec's state record, little-endian 32-bit words.
constexpr unsigned char kStateMagic[4] = {'V', 'P', '6', '2'};
// 48 words are 192 bytes, just enough for word 47, the highest one the tuning writes.
constexpr uint32_t kStateWords = 48;
constexpr uint32_t kWordBitRate = 5;  // kbit/s
constexpr uint32_t kWordKeyFrameInterval = 14;
constexpr uint32_t kWordFixed25 = 25, kWordFixed46 = 46, kWordFixed47 = 47;
constexpr uint32_t kDefaultKeyFrameInterval = 360;

void SetWord(unsigned char *record, uint32_t word, uint32_t value) {
    unsigned char *at = record + word * 4;
    // Writing byte by byte fixes the order as low byte first and needs no alignment: 360 (0x168)
    // is stored as 68 01 00 00.
    for (int i = 0; i < 4; ++i) at[i] = static_cast<unsigned char>(value >> (8 * i));
}

DWORD_PTR Param(void *p) { return reinterpret_cast<DWORD_PTR>(p); }

}  // namespace

Bytes AllocateBytes(uint32_t count) { return Bytes(new (std::nothrow) unsigned char[count]); }

bool AbsoluteHeight(int32_t height, int32_t *absHeight) {
    // INT32_MIN has no positive counterpart in 32 bits, so negating it would overflow.
    if (height == INT32_MIN) return false;
    *absHeight = height < 0 ? -height : height;
    return true;
}

bool ByteCount(int64_t width, int64_t rows, int64_t bytesPerPixel, uint32_t *count) {
    if (width < 0 || rows < 0 || width > kMaxBytes || rows > kMaxBytes) return false;
    const int64_t pixels = width * rows;  // both below 2^31: no overflow
    // Dividing the limit avoids a product that might overflow. With 4 bytes per pixel, at most
    // 536870911 pixels pass. bytesPerPixel must be above 0.
    if (pixels > kMaxBytes / bytesPerPixel) return false;
    *count = static_cast<uint32_t>(pixels * bytesPerPixel);
    return true;
}

bool PictureFits(int imageSize, int32_t width, int32_t absHeight) {
    // The cast applies to the first factor, so the whole product is computed in 64 bits.
    return imageSize == 0 || imageSize >= static_cast<int64_t>(width) * absHeight * 4;
}

BITMAPINFOHEADER ColourFormat(int32_t width, int32_t absHeight) {
    BITMAPINFOHEADER bi{};
    bi.biSize = sizeof(BITMAPINFOHEADER);
    bi.biWidth = width;
    bi.biHeight = absHeight;
    bi.biPlanes = 1;
    bi.biBitCount = 32;
    bi.biCompression = BI_RGB;
    bi.biSizeImage = 0;
    bi.biClrUsed = 256;
    bi.biClrImportant = 256;
    return bi;
}

uint8_t SizeAdjustment(int32_t width, int32_t absHeight) {
    const int columns = (16 - width % 16) % 16;
    // The outer remainder turns 16 into 0 for exact multiples. For 1920x1080 the columns give 0
    // and the rows 16 - 8 = 8, so the byte is 0x08.
    const int rows = (16 - absHeight % 16) % 16;
    return static_cast<uint8_t>((columns & 0x0F) << 4 | (rows & 0x0F));
}

uint32_t ReadState(HIC hic, Bytes *saved) {
    // Without a buffer the message answers with the record's size; the second call below fills the
    // record.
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

bool IsTunableState(const unsigned char *record, uint32_t size) {
    // A shorter record with the magic would be written past its end.
    return record && size >= kStateWords * 4 && std::memcmp(record, kStateMagic, sizeof kStateMagic) == 0;
}

uint32_t KeyFrameIntervalWord(int32_t keyFrameInterval) {
    if (keyFrameInterval == -1) return kDefaultKeyFrameInterval;
    // The stored word is one less than the interval, but at least 1: 30 becomes 29, while 0, 1 and
    // 2 all become 1.
    if (keyFrameInterval == 0 || keyFrameInterval == 1) return 1;
    return static_cast<uint32_t>(keyFrameInterval) - 1;
}

void TuneState(unsigned char *record, int32_t keyFrameInterval) {
    SetWord(record, kWordKeyFrameInterval, KeyFrameIntervalWord(keyFrameInterval));
    SetWord(record, kWordFixed25, 0);
    SetWord(record, kWordFixed46, 2);
    SetWord(record, kWordFixed47, 0);
}

void SetStateBitRate(unsigned char *record, uint32_t kbps) { SetWord(record, kWordBitRate, kbps); }

bool LargestFrame(HIC hic, BITMAPINFOHEADER *in, BITMAPINFOHEADER *out, int64_t *bytes) {
    const LRESULT size = ICSendMessage(hic, ICM_COMPRESS_GET_SIZE, Param(in), Param(out));
    // Error results are negative; *bytes is left alone when the size is refused.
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
