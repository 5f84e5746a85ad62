#include "codecs/vp6encoder.h"

#include <cstring>

#include "common/diag.h"
#include "vantor.h"

using namespace norvane;

int CVP6Encoder::Open(const FlvEncoderSettings *settings) {
    Close();
    if (settings->codec != NORVANE_VIDEO_VP6) {
        NV_ASSERT(FALSE);
        return 0;
    }
    const int32_t width = settings->width;
    const int32_t height = settings->height;
    if (width == 0 || height == 0 || width % 2 != 0 || height % 2 != 0) return 0;
    int32_t absHeight = 0;
    uint32_t pictureBytes = 0;
    if (!AbsoluteHeight(height, &absHeight) || !ByteCount(width, absHeight, 4, &pictureBytes)) return 0;

    biIn_ = ColourFormat(width, absHeight);
    biOut_ = biIn_;
    topDown_ = height < 0;

    hic_ = ICLocate(kFccVidc, kFccVp62Codec, &biIn_, nullptr, ICMODE_COMPRESS);
    if (!hic_) return 0;

    savedStateSize_ = ReadState(hic_, &savedState_);
    if (IsTunableState(savedState_.get(), savedStateSize_)) {
        // The bit rate and interval would be lost without the copy.
        Bytes tuned = AllocateBytes(savedStateSize_);
        if (!tuned) {
            Close();
            return 0;
        }
        std::memcpy(tuned.get(), savedState_.get(), savedStateSize_);
        SetStateBitRate(tuned.get(), settings->bitRate / 1000);
        TuneState(tuned.get(), settings->keyFrameInterval);
        ICSendMessage(hic_, ICM_SETSTATE, reinterpret_cast<DWORD_PTR>(tuned.get()), savedStateSize_);
    }

    int64_t largest = 0;
    if (!LargestFrame(hic_, &biIn_, &biOut_, &largest) || largest + 1 > INT32_MAX) {
        Close();
        return 0;
    }
    payload_ = AllocateBytes(static_cast<uint32_t>(largest + 1));
    if (!payload_) {
        Close();
        return 0;
    }
    payloadSize_ = static_cast<uint32_t>(largest + 1);

    if (BeginCompression(hic_, &biIn_, &biOut_) != ICERR_OK) {
        Close();
        return 0;
    }
    frameNumber_ = 0;
    width_ = width;
    height_ = absHeight;
    sizeAdjustment_ = SizeAdjustment(width_, height_);
    if (topDown_) {
        flip_ = AllocateBytes(pictureBytes);
        if (!flip_) {
            Close();
            return 0;
        }
    }
    return 1;
}

int CVP6Encoder::EncodeVideo(const void *image, int imageSize, int forceKeyFrame, const unsigned char **outData,
                             int *outSize, int *outFrameType) {
    *outData = nullptr;
    *outSize = 0;
    if (!image || !hic_) return 0;
    // A picture smaller than it must be would be read past its end.
    if (!PictureFits(imageSize, width_, height_)) return 0;

    const void *picture = image;
    if (topDown_) {
        VideoEncoder_SwapImageRowOrder(flip_.get(), image, width_ * 4, height_);
        picture = flip_.get();
    }
    DWORD flags = 0;
    if (forceKeyFrame == 1) {
        RestartCompression(hic_, &biIn_, &biOut_);
        flags = ICCOMPRESS_KEYFRAME;
    }
    DWORD dwCkID = 0;
    DWORD dwCompFlags = 0;
    const DWORD result = ICCompress(hic_, flags, &biOut_, payload_.get() + 1, &biIn_, const_cast<void *>(picture),
                                    &dwCkID, &dwCompFlags, frameNumber_, 0, kVp6Quality, nullptr, nullptr);
    const DWORD n = biOut_.biSizeImage;
    // A frame beyond the compressor's own largest size would be read past the buffer's end.
    if (result != ICERR_OK || n == 0 || n > payloadSize_ - 1) return 0;

    *outFrameType = (dwCompFlags & AVIIF_KEYFRAME) ? NORVANE_FRAME_KEY : NORVANE_FRAME_INTER;
    payload_[0] = sizeAdjustment_;
    *outData = payload_.get();
    *outSize = static_cast<int>(n + 1);
    frameNumber_ = static_cast<int32_t>(static_cast<uint32_t>(frameNumber_) + 1);
    return 1;
}

int CVP6Encoder::EncodeAudio(const void *, int, const unsigned char **, int *, int32_t, int32_t) { return 0; }

void CVP6Encoder::Close() {
    if (hic_) ICSendMessage(hic_, ICM_COMPRESS_END, 0, 0);
    if (savedState_) {
        // The compressor gets back the record it had before Open changed it.
        if (hic_) ICSendMessage(hic_, ICM_SETSTATE, reinterpret_cast<DWORD_PTR>(savedState_.get()), savedStateSize_);
        savedState_.reset();
    }
    savedStateSize_ = 0;
    if (hic_) {
        ICClose(hic_);
        hic_ = nullptr;
    }
    payload_.reset();
    payloadSize_ = 0;
    frameNumber_ = 0;
    flip_.reset();
}

const unsigned char *CVP6Encoder::GetCodecExtraData(int *outSize) {
    *outSize = 0;
    return nullptr;
}

CVP6Encoder::~CVP6Encoder() { Close(); }
