// SPDX-License-Identifier: LGPL-2.1-or-later
// What the H.263 and H.264 encoders share: the settings checks, the bridge
// encoder with its reopening for forced key frames, and an output buffer
// sized for two 32-bit pictures.
#ifndef NORVANE_SRC_COMMON_BRIDGEVIDEO_H
#define NORVANE_SRC_COMMON_BRIDGEVIDEO_H

#include <cstddef>
#include <cstdint>

#include "common/bytes.h"
#include "norvane.h"
#include "vantor.h"

namespace norvane {

class BridgeVideoStream {
public:
    BridgeVideoStream() = default;
    BridgeVideoStream(const BridgeVideoStream &) = delete;
    BridgeVideoStream &operator=(const BridgeVideoStream &) = delete;
    ~BridgeVideoStream() { Cleanup(); }

    // Releases what an earlier Open left, checks the record, opens the
    // bridge encoder `bridgeCodecId` and allocates the output buffer.
    int Open(const FlvEncoderSettings *settings, int ownCodec, int bridgeCodecId);

    // Checks the picture, reopens the bridge when `forceKeyFrame` is 1 and
    // has the bridge write behind `offset` bytes of the buffer. On success
    // `*written` holds the bridge's byte count and `*isKey` its key flag.
    int Encode(const void *image, int imageSize, int forceKeyFrame, uint32_t offset, int *written, int *isKey);

    void Cleanup();

    VantorHandle handle() const { return handle_; }
    unsigned char *buffer() const { return buffer_.get(); }
    uint32_t capacity() const { return capacity_; }

    // Replaces the buffer with a larger one, keeping its first `keep` bytes.
    bool Grow(uint32_t newCapacity, uint32_t keep);

private:
    VantorHandle OpenBridge() const;

    VantorHandle handle_ = nullptr;
    Bytes buffer_;
    FlvEncoderSettings settings_{};
    uint32_t capacity_ = 0;
    int bridgeCodecId_ = 0;
};

}  // namespace norvane

#endif
