// SPDX-License-Identifier: LGPL-2.1-or-later
#include "codecs/vp6encoder.h"

#include "common/picturesize.h"

using namespace norvane;

namespace {

constexpr uint32_t kHeaderBytes = 1;  // the size adjustment
constexpr uint32_t kBitsPerKilobit = 1000;

}  // namespace

// Closing first lets a second Open start from an empty session and frame number 0, even when the
// new settings are then refused.
int CVP6Encoder::Open(const FlvEncoderSettings *settings) {
    Close();
    int32_t absHeight = 0;
    uint32_t nPictureBytes = 0;
    if (!VideoSettingsAccepted(settings, NORVANE_VIDEO_VP6, &absHeight) ||
        !ByteCount(settings->width, absHeight, kBytesPerPixel, &nPictureBytes))
        return 0;

    // A negative height means rows stored top first; only then is room for one whole picture
    // requested for turning them over, otherwise 0 bytes.
    const bool bTopDown = settings->height < 0;
    // The session takes the rate in kilobits, so 400000 bits per second goes in as 400.
    if (!session_.Open(ColourFormat(settings->width, absHeight), settings->bitRate / kBitsPerKilobit,
                       settings->keyFrameInterval, kHeaderBytes, bTopDown ? nPictureBytes : 0)) {
        Close();
        return 0;
    }
    return 1;
}

int CVP6Encoder::EncodeVideo(const void *image, int imageSize, int forceKeyFrame, const unsigned char **outData,
                             int *outSize, int *outFrameType) {
    *outData = nullptr;
    *outSize = 0;
    if (!image || !session_.isOpen()) return 0;
    // A picture smaller than it must be would be read past its end.
    if (!session_.PictureFits(imageSize)) return 0;

    const void *picture = session_.BottomUp(image);
    DWORD dwFlags = 0;
    // Only the exact value 1 forces a key frame; other nonzero values do not.
    if (forceKeyFrame == 1 || session_.everyFrameKey()) {
        session_.Restart();
        dwFlags = ICCOMPRESS_KEYFRAME;
    }
    unsigned char *const payload = session_.payload();
    DWORD dwCompFlags = 0;
    DWORD nFrame = 0;
    // The frame goes in behind the header byte, so the room offered is one byte less than the
    // payload. An empty frame counts as failure.
    if (!session_.Compress(picture, dwFlags, frameNumber_, payload + kHeaderBytes,
                           session_.payloadSize() - kHeaderBytes, &dwCompFlags, &nFrame) ||
        nFrame == 0)
        return 0;

    *outFrameType = (dwCompFlags & AVIIF_KEYFRAME) ? NORVANE_FRAME_KEY : NORVANE_FRAME_INTER;
    payload[0] = session_.SizeAdjustment();
    *outData = payload;
    *outSize = static_cast<int>(nFrame + kHeaderBytes);
    // Reached only on success, so a failed picture leaves its number to the next one. Adding as
    // unsigned avoids signed overflow after 2147483647.
    frameNumber_ = static_cast<int32_t>(static_cast<uint32_t>(frameNumber_) + 1);
    return 1;
}

void CVP6Encoder::Close() {
    session_.Close();
    frameNumber_ = 0;
}

CVP6Encoder::~CVP6Encoder() { Close(); }
