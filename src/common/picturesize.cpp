// SPDX-License-Identifier: LGPL-2.1-or-later
#include "common/picturesize.h"

#include "common/diag.h"

namespace norvane {

namespace {

constexpr int64_t kMaxBytes = INT32_MAX;

}  // namespace

bool AbsoluteHeight(int32_t height, int32_t *absHeight) {
    // The one height whose negation does not fit 32 bits; `*absHeight` is left unwritten for it.
    if (height == INT32_MIN) return false;
    *absHeight = height < 0 ? -height : height;
    return true;
}

bool ByteCount(int64_t width, int64_t rows, int64_t bytesPerPixel, uint32_t *count) {
    if (width < 0 || rows < 0 || width > kMaxBytes || rows > kMaxBytes) return false;
    const int64_t nPixels = width * rows;  // both below 2^31: no overflow
    // Dividing the limit avoids an overflowing product. At 4 bytes per pixel the most is 536870911
    // pixels, so 32768 x 16384 is refused by one pixel. `bytesPerPixel` must be above 0.
    if (nPixels > kMaxBytes / bytesPerPixel) return false;
    *count = static_cast<uint32_t>(nPixels * bytesPerPixel);
    return true;
}

bool PictureFits(int imageSize, int32_t width, int32_t absHeight) {
    return imageSize == 0 || imageSize >= static_cast<int64_t>(width) * absHeight * kBytesPerPixel;
}

bool VideoSettingsAccepted(const FlvEncoderSettings *settings, int ownCodec, int32_t *absHeight) {
    NV_VALIDATE_OR_RETURN(settings->codec == ownCodec, false);
    const int32_t width = settings->width;
    const int32_t height = settings->height;
    // Comparing the remainder with 0 also catches negative odd values, since -3 % 2 is -1.
    // Negative even widths pass.
    if (width == 0 || height == 0 || width % 2 != 0 || height % 2 != 0) return false;
    return AbsoluteHeight(height, absHeight);
}

}  // namespace norvane
