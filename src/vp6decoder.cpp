/*
 * Decodes VP6 frames through a Video for Windows decompressor into one picture buffer that is
 * reused for each frame. Open settles both formats, finds a codec and allocates the buffer;
 * DecodeVideo then hands out a pointer into that buffer, so a picture lasts only until the next
 * decode, Open or Close. The two format headers are members because every decode passes them to
 * the codec again.
 */
#include "vp6decoder.h"

#include "norvane.h"

using namespace norvane;

int CVP6Decoder::Open(int outputFormat, int width, int height) {
    // Closing first lets an open decoder be opened again without leaking its codec, and a refused
    // Open leaves it closed.
    Close();
    // A negative height asks for top-down rows, as in a Windows bitmap; the
    // sizes count its rows.
    int32_t rows = 0;
    uint32_t streamBytes = 0;
    uint32_t pictureBytes = 0;
    if (width <= 0 || height == 0 || !AbsoluteHeight(height, &rows)) return 0;
    // This check also covers streamBytes, which at 12 bits per pixel is smaller. For 320x240 the
    // picture takes 307200 bytes and the stream size is 115200.
    if (!ByteCount(width, rows, 4, &pictureBytes)) return 0;
    // Whole bytes of a 12-bit picture, the remainder dropped.
    streamBytes = static_cast<uint32_t>(static_cast<uint64_t>(width) * static_cast<uint64_t>(rows) * 12 / 8);

    BITMAPINFOHEADER biIn{};
    biIn.biSize = sizeof(BITMAPINFOHEADER);
    biIn.biWidth = width;
    // The sign is kept here and copied into biOut, so the codec learns the row order; only the
    // byte counts use the absolute height.
    biIn.biHeight = height;
    biIn.biPlanes = 1;
    biIn.biBitCount = 12;
    biIn.biCompression = kFccVp62;
    biIn.biSizeImage = streamBytes;

    BITMAPINFOHEADER biOut = biIn;
    switch (outputFormat) {
    case NORVANE_PIXEL_RGB32:
    case NORVANE_PIXEL_RGB32_ALT:
        biOut.biBitCount = 32;
        biOut.biCompression = BI_RGB;
        biOut.biSizeImage = pictureBytes;
        break;
    case NORVANE_PIXEL_YUY2:
        biOut.biBitCount = 16;
        biOut.biCompression = kFccYuy2;
        // YUY2 takes 2 bytes per pixel, half of the 4 counted above.
        biOut.biSizeImage = pictureBytes / 2;
        break;
    default:
        return 0;
    }
    biIn_ = biIn;
    biOut_ = biOut;

    HIC hic = ICLocate(kFccVidc, 0, &biIn_, &biOut_, ICMODE_DECOMPRESS);
    if (!hic) return 0;
    if (ICSendMessage(hic, ICM_DECOMPRESS_BEGIN, reinterpret_cast<DWORD_PTR>(&biIn_),
                      reinterpret_cast<DWORD_PTR>(&biOut_)) != ICERR_OK) {
        // hic_ is not set yet, so Close would not find this handle; compression messages never
        // began, so no end message is due.
        ICClose(hic);
        return 0;
    }
    // Storing the handle before the allocation lets Close end decompression and release the codec
    // if memory runs out.
    hic_ = hic;
    picture_ = AllocateBytes(biOut_.biSizeImage);
    if (!picture_) {
        Close();
        return 0;
    }
    pictureSize_ = biOut_.biSizeImage;
    return 1;
}

int CVP6Decoder::DecodeVideo(const void *data, int size, const unsigned char **outData, int *outSize, int *outWidth,
                             int *outHeight) {
    if (!hic_) return 0;
    biIn_.biSizeImage = static_cast<DWORD>(size);
    // The codec may have written the last frame's size here, so the full capacity is restored
    // before each call.
    biOut_.biSizeImage = pictureSize_;
    const DWORD result = ICDecompress(hic_, 0, &biIn_, const_cast<void *>(data), &biOut_, picture_.get());
    // A size beyond the buffer would send the host past its end.
    if (result != ICERR_OK || biOut_.biSizeImage > pictureSize_) {
        *outData = nullptr;
        *outSize = 0;
        *outWidth = 0;
        *outHeight = 0;
        return 0;
    }
    *outData = picture_.get();
    *outSize = static_cast<int>(biOut_.biSizeImage);
    *outWidth = biOut_.biWidth;
    *outHeight = biOut_.biHeight;
    return 1;
}

int CVP6Decoder::DecodeAudio(int32_t, int32_t, int32_t, int32_t) { return 0; }

void CVP6Decoder::Close() {
    if (hic_) {
        // Decompression has to end while the handle is still open. Nulling the handle afterwards
        // makes a second Close harmless.
        ICSendMessage(hic_, ICM_DECOMPRESS_END, 0, 0);
        ICClose(hic_);
        hic_ = nullptr;
    }
    picture_.reset();
    pictureSize_ = 0;
}

CVP6Decoder::~CVP6Decoder() { Close(); }
