// SPDX-License-Identifier: LGPL-2.1-or-later
#include "codecs/vp6decoder.h"

#include "common/picturesize.h"
#include "common/vp6session.h"
#include "norvane.h"
#include "vp6_codec.h"

using namespace norvane;

namespace {

// What the compressed format declares: 4:2:0 pictures, 12 bits a pixel.
constexpr WORD kCodedBitsPerPixel = 12;

}  // namespace

int CVP6Decoder::Open(int outputFormat, int width, int height) {
    Close();
    WORD nBitCount = 0;
    DWORD dwCompression = 0;
    switch (outputFormat) {
    case NORVANE_PIXEL_RGB32:
    case NORVANE_PIXEL_RGB32_ALT:
        nBitCount = 32;
        dwCompression = BI_RGB;
        break;
    case NORVANE_PIXEL_YUY2:
        nBitCount = 16;
        dwCompression = vp6codec::kFccYuy2;
        break;
    default:
        return 0;
    }
    // A negative height asks for top-down rows, as in a Windows bitmap; the
    // sizes count its rows.
    int32_t rows = 0;
    uint32_t nPictureBytes = 0;
    if (width <= 0 || height == 0 || !AbsoluteHeight(height, &rows) ||
        !ByteCount(width, rows, nBitCount / 8, &nPictureBytes))
        return 0;

    BITMAPINFOHEADER biIn{};
    biIn.biSize = sizeof(BITMAPINFOHEADER);
    biIn.biWidth = width;
    biIn.biHeight = height;
    biIn.biPlanes = 1;
    biIn.biBitCount = kCodedBitsPerPixel;
    biIn.biCompression = vp6codec::kFccVp62;
    // Whole bytes of such a picture, the remainder dropped.
    biIn.biSizeImage =
        static_cast<DWORD>(static_cast<uint64_t>(width) * static_cast<uint64_t>(rows) * kCodedBitsPerPixel / 8);

    BITMAPINFOHEADER biOut = biIn;
    biOut.biBitCount = nBitCount;
    biOut.biCompression = dwCompression;
    biOut.biSizeImage = nPictureBytes;
    biIn_ = biIn;
    biOut_ = biOut;

    // Kept at once, so that a begin that never returns still leaves it to Close.
    hic_ = ICLocate(vp6codec::kFccVidc, 0, &biIn_, &biOut_, ICMODE_DECOMPRESS);
    if (!hic_) {
        CheckVp6CodecInstalled();
        return 0;
    }
    if (ICSendMessage(hic_, ICM_DECOMPRESS_BEGIN, reinterpret_cast<DWORD_PTR>(&biIn_),
                      reinterpret_cast<DWORD_PTR>(&biOut_)) != ICERR_OK) {
        ICClose(hic_);
        hic_ = nullptr;
        return 0;
    }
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
    biOut_.biSizeImage = pictureSize_;
    const DWORD dwResult = ICDecompress(hic_, 0, &biIn_, const_cast<void *>(data), &biOut_, picture_.get());
    // A size beyond the buffer would send the host past its end.
    if (dwResult != ICERR_OK || biOut_.biSizeImage > pictureSize_) {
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
        ICSendMessage(hic_, ICM_DECOMPRESS_END, 0, 0);
        ICClose(hic_);
        hic_ = nullptr;
    }
    picture_.reset();
    pictureSize_ = 0;
}

CVP6Decoder::~CVP6Decoder() { Close(); }
