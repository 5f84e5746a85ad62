// SPDX-License-Identifier: LGPL-2.1-or-later
#include "common/bridgevideo.h"

#include <cstring>

#include "common/diag.h"
#include "common/picturesize.h"

namespace norvane {

namespace {

constexpr double kBridgeFrameRate = 25.0;
constexpr uint64_t kMinCapacity = 50000;

// Two 32-bit pictures, or 0 when the product does not fit the bridge's
// signed 32-bit room (a negative width as well).
constexpr int64_t kPicturesOfRoom = 2;
// A 320 x 240 picture gives 320 * 240 * 8 = 614400 bytes. A 64 x 64 one gives 32768, which is
// raised to the minimum of 50000.
uint64_t CapacityFor(int32_t width, int32_t absHeight) {
    uint32_t nPictureBytes = 0;
    if (width <= 0 || !ByteCount(width, absHeight, kPicturesOfRoom * kBytesPerPixel, &nPictureBytes)) return 0;
    return nPictureBytes < kMinCapacity ? kMinCapacity : nPictureBytes;
}

}  // namespace

int BridgeVideoStream::Open(const FlvEncoderSettings *settings, int ownCodec, int bridgeCodecId) {
    Cleanup();
    int32_t absHeight = 0;
    if (!VideoSettingsAccepted(settings, ownCodec, &absHeight)) return 0;
    // A negative even width passes the settings check and is turned away here, through the 0 that
    // CapacityFor returns.
    const uint64_t nCapacity = CapacityFor(settings->width, absHeight);
    if (nCapacity == 0) return 0;

    // OpenBridge reads these members, not the caller's record, so they must be set first. The copy
    // also lets Encode reopen the bridge later with the same settings.
    settings_ = *settings;
    bridgeCodecId_ = bridgeCodecId;
    handle_ = OpenBridge();
    if (!handle_) return 0;

    buffer_ = AllocateBytes(nCapacity);
    if (!buffer_) {
        Cleanup();
        return 0;
    }
    capacity_ = static_cast<uint32_t>(nCapacity);
    return 1;
}

VantorHandle BridgeVideoStream::OpenBridge() const {
    return VideoEncoder_Open(bridgeCodecId_, settings_.width, settings_.height, kBridgeFrameRate, settings_.bitRate,
                             settings_.bridgeParam1, settings_.keyFrameInterval, settings_.bridgeParam2,
                             settings_.bridgeParam3);
}

int BridgeVideoStream::Encode(const void *image, int imageSize, int forceKeyFrame, uint32_t offset, int *written,
                              int *isKey) {
    NV_VALIDATE_OR_RETURN(handle_, 0);
    // A null image skips the size check and is handed to the bridge as it is.
    if (image) {
        int32_t absHeight = 0;
        AbsoluteHeight(settings_.height, &absHeight);  // Open took no height without one
        // Widened before multiplying, so the product is formed in 64 bits. The match must be
        // exact: 320 x 240 asks for 307200 bytes.
        const int64_t nExpected = static_cast<int64_t>(settings_.width) * absHeight * kBytesPerPixel;
        NV_VALIDATE_OR_RETURN(imageSize == nExpected, 0);
    }
    int nSize = static_cast<int>(capacity_ - offset);
    int bIsKey = 0;
    // Only the value 1 reopens the encoder; other nonzero values encode normally. If the reopen
    // fails, the handle stays null and later calls are refused until Open succeeds again.
    if (forceKeyFrame == 1) {
        VideoEncoder_Close(handle_);
        // Let go of the closed handle before the reopen, which may not return.
        handle_ = nullptr;
        handle_ = OpenBridge();
        if (!handle_) return 0;
    }
    if (!VideoEncoder_Encode(handle_, image, VANTOR_PIX_BGRA32, buffer_.get() + offset, &nSize, &bIsKey)) return 0;
    *written = nSize;
    *isKey = bIsKey;
    return 1;
}

// Allocates before letting go of the old buffer, so a failure leaves the stream as it was. `keep`
// must not exceed the old or the new capacity, and pointers taken from buffer() earlier are
// invalid after success.
bool BridgeVideoStream::Grow(uint32_t newCapacity, uint32_t keep) {
    Bytes grown = AllocateBytes(newCapacity);
    if (!grown) return false;
    if (keep) std::memcpy(grown.get(), buffer_.get(), keep);
    buffer_ = std::move(grown);
    capacity_ = newCapacity;
    return true;
}

void BridgeVideoStream::Cleanup() {
    if (handle_) {
        VideoEncoder_Close(handle_);
        handle_ = nullptr;
    }
    buffer_.reset();
    capacity_ = 0;
}

}  // namespace norvane
