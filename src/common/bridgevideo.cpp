#include "common/bridgevideo.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "common/diag.h"

namespace norvane {

namespace {

constexpr double kBridgeFrameRate = 25.0;
constexpr uint64_t kMinCapacity = 50000;

uint64_t AbsHeight(int32_t height) {
    return height < 0 ? static_cast<uint64_t>(-static_cast<int64_t>(height)) : static_cast<uint64_t>(height);
}

// Two 32-bit pictures, or 0 when the product does not fit the bridge's
// signed 32-bit room (a negative width wraps as well).
uint64_t CapacityFor(int32_t width, int32_t height) {
    const int64_t pixels = static_cast<int64_t>(width) * static_cast<int64_t>(AbsHeight(height));
    if (pixels <= 0 || pixels > INT32_MAX / 8) return 0;
    const uint64_t bytes = static_cast<uint64_t>(pixels) * 8;
    return bytes < kMinCapacity ? kMinCapacity : bytes;
}

}  // namespace

int BridgeVideoStream::Open(const FlvEncoderSettings *settings, int ownCodec, int bridgeCodecId) {
    Cleanup();
    if (settings->codec != ownCodec) {
        NV_ASSERT(FALSE);
        return 0;
    }
    const int32_t width = settings->width;
    const int32_t height = settings->height;
    if (width == 0 || height == 0 || width % 2 != 0 || height % 2 != 0) return 0;
    const uint64_t capacity = CapacityFor(width, height);
    if (capacity == 0) return 0;

    settings_ = *settings;
    bridgeCodecId_ = bridgeCodecId;
    handle_ = OpenBridge();
    if (!handle_) return 0;

    buffer_ = static_cast<unsigned char *>(std::malloc(capacity));
    if (!buffer_) {
        Cleanup();
        return 0;
    }
    capacity_ = static_cast<uint32_t>(capacity);
    return 1;
}

VantorHandle BridgeVideoStream::OpenBridge() const {
    return VideoEncoder_Open(bridgeCodecId_, settings_.width, settings_.height, kBridgeFrameRate, settings_.bitRate,
                             settings_.bridgeParam1, settings_.keyFrameInterval, settings_.bridgeParam2,
                             settings_.bridgeParam3);
}

int BridgeVideoStream::Encode(const void *image, int imageSize, int forceKeyFrame, uint32_t offset, int *written,
                              int *isKey) {
    if (!handle_) {
        NV_ASSERT(FALSE);
        return 0;
    }
    if (image) {
        const int64_t expected = static_cast<int64_t>(settings_.width) * static_cast<int64_t>(AbsHeight(settings_.height)) * 4;
        if (imageSize != expected) {
            NV_ASSERT(FALSE);
            return 0;
        }
    }
    int nSize = static_cast<int>(capacity_ - offset);
    int bIsKey = 0;
    if (forceKeyFrame == 1) {
        VideoEncoder_Close(handle_);
        // Let go of the closed handle before the reopen, which may not return.
        handle_ = nullptr;
        handle_ = OpenBridge();
        if (!handle_) return 0;
    }
    if (!VideoEncoder_Encode(handle_, image, VANTOR_PIX_BGRA32, buffer_ + offset, &nSize, &bIsKey)) return 0;
    *written = nSize;
    *isKey = bIsKey;
    return 1;
}

bool BridgeVideoStream::Grow(uint32_t newCapacity, uint32_t keep) {
    auto *grown = static_cast<unsigned char *>(std::malloc(newCapacity));
    if (!grown) return false;
    if (keep) std::memcpy(grown, buffer_, keep);
    std::free(buffer_);
    buffer_ = grown;
    capacity_ = newCapacity;
    return true;
}

void BridgeVideoStream::Cleanup() {
    if (handle_) {
        VideoEncoder_Close(handle_);
        handle_ = nullptr;
    }
    std::free(buffer_);
    buffer_ = nullptr;
    capacity_ = 0;
}

}  // namespace norvane
