#include "codecs/vp6encoder.h"

#include "common/diag.h"
#include "common/picturesize.h"
#include "vp6_codec.h"

using namespace norvane;

namespace {

constexpr uint32_t kHeaderBytes = 1;  // the size adjustment
constexpr uint32_t kBitsPerKilobit = 1000;

}  // namespace

int CVP6Encoder::Open(const FlvEncoderSettings *settings) {
    Close();
    NV_VALIDATE_OR_RETURN(settings->codec == NORVANE_VIDEO_VP6, 0);
    const int32_t width = settings->width;
    const int32_t height = settings->height;
    if (width == 0 || height == 0 || width % 2 != 0 || height % 2 != 0) return 0;
    int32_t absHeight = 0;
    uint32_t nPictureBytes = 0;
    if (!AbsoluteHeight(height, &absHeight) || !ByteCount(width, absHeight, kBytesPerPixel, &nPictureBytes)) return 0;

    const bool bTopDown = height < 0;
    if (!session_.Open(ColourFormat(width, absHeight), settings->bitRate / kBitsPerKilobit,
                       settings->keyFrameInterval, kHeaderBytes, bTopDown ? nPictureBytes : 0)) {
        Close();
        return 0;
    }
    frameNumber_ = 0;
    width_ = width;
    height_ = absHeight;
    sizeAdjustment_ = vp6codec::SizeAdjustment(width_, height_);
    return 1;
}

int CVP6Encoder::EncodeVideo(const void *image, int imageSize, int forceKeyFrame, const unsigned char **outData,
                             int *outSize, int *outFrameType) {
    *outData = nullptr;
    *outSize = 0;
    if (!image || !session_.IsOpen()) return 0;
    // A picture smaller than it must be would be read past its end.
    if (!PictureFits(imageSize, width_, height_)) return 0;

    const void *picture = session_.BottomUp(image);
    DWORD dwFlags = 0;
    if (forceKeyFrame == 1) {
        session_.Restart();
        dwFlags = ICCOMPRESS_KEYFRAME;
    }
    unsigned char *const payload = session_.Payload();
    DWORD dwCompFlags = 0;
    DWORD nFrame = 0;
    if (!session_.Compress(picture, dwFlags, frameNumber_, payload + kHeaderBytes,
                           session_.PayloadSize() - kHeaderBytes, &dwCompFlags, &nFrame) ||
        nFrame == 0)
        return 0;

    *outFrameType = (dwCompFlags & AVIIF_KEYFRAME) ? NORVANE_FRAME_KEY : NORVANE_FRAME_INTER;
    payload[0] = sizeAdjustment_;
    *outData = payload;
    *outSize = static_cast<int>(nFrame + kHeaderBytes);
    frameNumber_ = static_cast<int32_t>(static_cast<uint32_t>(frameNumber_) + 1);
    return 1;
}

void CVP6Encoder::Close() {
    session_.Close();
    frameNumber_ = 0;
}

CVP6Encoder::~CVP6Encoder() { Close(); }
