#include "codecs/avp6encoder.h"

#include <cstring>

#include "common/diag.h"
#include "vantor.h"

using namespace norvane;

namespace {

// The 3-byte size field of the payload header.
constexpr DWORD kMaxColourFrame = 0xFFFFFF;
constexpr uint32_t kHeaderBytes = 4;

// The alpha picture is coded in whole 16-pixel blocks.
int64_t RaiseToBlock(int64_t n) { return (n + 15) / 16 * 16; }

// Colour and alpha shares of the bit rate, in kbit/s.
uint32_t ShareKbps(uint32_t bitRate, double share) {
    return static_cast<uint32_t>(static_cast<double>(bitRate) * share) / 1000;
}

}  // namespace

void CAVP6Encoder::ExtractAlphaPlane(const void *image, int32_t width, int32_t height, int32_t alphaWidth,
                                     int32_t alphaHeight, unsigned char *alphaPicture, BOOL reverseRows) {
    const auto *source = static_cast<const unsigned char *>(image);
    const size_t rowBytes = static_cast<size_t>(width) * 4;
    const size_t padBytes = static_cast<size_t>(alphaWidth - width) * 2;
    unsigned char *out = alphaPicture;
    for (int32_t row = 0; row < height; ++row) {
        const int32_t stored = reverseRows ? height - 1 - row : row;
        const unsigned char *pixel = source + static_cast<size_t>(stored) * rowBytes;
        for (int32_t x = 0; x < width; ++x, pixel += 4) {
            *out++ = pixel[3];
            *out++ = 0;
        }
        std::memset(out, 0, padBytes);
        out += padBytes;
    }
    // The padding rows go below the picture: decoders crop the bottom rows
    // off, so zero rows on top would push the alpha down against the colour.
    if (alphaHeight > height)
        std::memset(out, 0, static_cast<size_t>(alphaHeight - height) * static_cast<size_t>(alphaWidth) * 2);
}

int CAVP6Encoder::Open(const FlvEncoderSettings *settings) {
    Close();
    const int32_t width = settings->width;
    const int32_t height = settings->height;
    int32_t absHeight = 0;
    uint32_t pictureBytes = 0;
    uint32_t alphaBytes = 0;
    if (!AbsoluteHeight(height, &absHeight) || !ByteCount(width, absHeight, 4, &pictureBytes)) return 0;
    const int64_t alphaWidth = RaiseToBlock(width);
    const int64_t alphaHeight = RaiseToBlock(absHeight);
    if (!ByteCount(alphaWidth, alphaHeight, 2, &alphaBytes)) return 0;

    biIn_ = ColourFormat(width, absHeight);
    biOut_ = biIn_;
    biAlphaIn_ = biIn_;
    biAlphaIn_.biWidth = static_cast<LONG>(alphaWidth);
    biAlphaIn_.biHeight = static_cast<LONG>(alphaHeight);
    biAlphaIn_.biBitCount = 16;
    biAlphaIn_.biCompression = kFccYuy2;
    biAlphaIn_.biSizeImage = alphaBytes;
    biAlphaOut_ = biAlphaIn_;
    topDown_ = height < 0;

    colourHic_ = ICLocate(kFccVidc, kFccVp62Codec, &biIn_, nullptr, ICMODE_COMPRESS);
    if (!colourHic_) return 0;
    alphaHic_ = ICLocate(kFccVidc, kFccVp62Codec, &biAlphaIn_, nullptr, ICMODE_COMPRESS);
    if (!alphaHic_) {
        Close();
        return 0;
    }

    savedStateSize_ = ReadState(colourHic_, &savedState_);
    if (IsTunableState(savedState_.get(), savedStateSize_)) {
        Bytes tuned = AllocateBytes(savedStateSize_);
        if (!tuned) {
            Close();
            return 0;
        }
        std::memcpy(tuned.get(), savedState_.get(), savedStateSize_);
        TuneState(tuned.get(), settings->keyFrameInterval);
        SetStateBitRate(tuned.get(), ShareKbps(settings->bitRate, 0.85));
        ICSendMessage(colourHic_, ICM_SETSTATE, reinterpret_cast<DWORD_PTR>(tuned.get()), savedStateSize_);
        SetStateBitRate(tuned.get(), ShareKbps(settings->bitRate, 0.15));
        ICSendMessage(alphaHic_, ICM_SETSTATE, reinterpret_cast<DWORD_PTR>(tuned.get()), savedStateSize_);
    }

    int64_t colourLargest = 0;
    int64_t alphaLargest = 0;
    if (!LargestFrame(colourHic_, &biIn_, &biOut_, &colourLargest) ||
        !LargestFrame(alphaHic_, &biAlphaIn_, &biAlphaOut_, &alphaLargest) ||
        colourLargest + alphaLargest + kHeaderBytes > INT32_MAX) {
        Close();
        return 0;
    }
    const auto payloadSize = static_cast<uint32_t>(colourLargest + alphaLargest + kHeaderBytes);
    payload_ = AllocateBytes(payloadSize);
    if (!payload_) {
        Close();
        return 0;
    }
    payloadSize_ = payloadSize;

    if (BeginCompression(colourHic_, &biIn_, &biOut_) != ICERR_OK) {
        Close();
        return 0;
    }
    frameNumber_ = 0;
    width_ = width;
    height_ = absHeight;
    sizeAdjustment_ = SizeAdjustment(width_, height_);
    if (BeginCompression(alphaHic_, &biAlphaIn_, &biAlphaOut_) != ICERR_OK) {
        Close();
        return 0;
    }
    alphaPicture_ = AllocateBytes(alphaBytes);
    if (!alphaPicture_) {
        Close();
        return 0;
    }
    if (topDown_) {
        flip_ = AllocateBytes(pictureBytes);
        if (!flip_) {
            Close();
            return 0;
        }
    }
    return 1;
}

int CAVP6Encoder::EncodeVideo(const void *image, int imageSize, int forceKeyFrame, const unsigned char **outData,
                              int *outSize, int *outFrameType) {
    *outData = nullptr;
    *outSize = 0;
    if (!image || !colourHic_) return 0;
    // A picture smaller than it must be would be read past its end.
    if (!PictureFits(imageSize, width_, height_)) return 0;

    // Either way the alpha picture holds the top row first and the colour
    // compressor gets the bottom row first.
    const void *picture = image;
    if (topDown_) {
        ExtractAlphaPlane(image, width_, height_, biAlphaIn_.biWidth, biAlphaIn_.biHeight, alphaPicture_.get(), 0);
        VideoEncoder_SwapImageRowOrder(flip_.get(), image, width_ * 4, height_);
        picture = flip_.get();
    } else {
        ExtractAlphaPlane(image, width_, height_, biAlphaIn_.biWidth, biAlphaIn_.biHeight, alphaPicture_.get(), 1);
    }

    DWORD flags = 0;
    if (forceKeyFrame == 1) {
        flags = ICCOMPRESS_KEYFRAME;
        RestartCompression(colourHic_, &biIn_, &biOut_);
    }
    DWORD dwCkID = 0;
    DWORD dwCompFlags = 0;
    unsigned char *const colourFrame = payload_.get() + kHeaderBytes;
    if (ICCompress(colourHic_, flags, &biOut_, colourFrame, &biIn_, const_cast<void *>(picture), &dwCkID,
                   &dwCompFlags, frameNumber_, 0, kVp6Quality, nullptr, nullptr) != ICERR_OK)
        return 0;
    const DWORD n = biOut_.biSizeImage;
    // The size field holds 3 bytes, and a frame beyond the buffer cannot be
    // handed out.
    if (n == 0 || n > kMaxColourFrame || n > payloadSize_ - kHeaderBytes) return 0;

    const bool bIsKeyFrame = (dwCompFlags & AVIIF_KEYFRAME) != 0;
    payload_[0] = sizeAdjustment_;
    payload_[1] = static_cast<unsigned char>(n >> 16);
    payload_[2] = static_cast<unsigned char>(n >> 8);
    payload_[3] = static_cast<unsigned char>(n);

    if (bIsKeyFrame) {
        flags = ICCOMPRESS_KEYFRAME;
        RestartCompression(alphaHic_, &biAlphaIn_, &biAlphaOut_);
    }
    // An alpha frame that did not come out would leave unwritten bytes in the payload.
    if (ICCompress(alphaHic_, flags, &biAlphaOut_, colourFrame + n, &biAlphaIn_, alphaPicture_.get(), &dwCkID,
                   &dwCompFlags, frameNumber_, 0, kVp6Quality, nullptr, nullptr) != ICERR_OK)
        return 0;
    NV_ASSERT((bIsKeyFrame && dwCompFlags) || !bIsKeyFrame);
    const DWORD m = biAlphaOut_.biSizeImage;
    if (m > payloadSize_ - kHeaderBytes - n) return 0;

    *outFrameType = bIsKeyFrame ? NORVANE_FRAME_KEY : NORVANE_FRAME_INTER;
    *outData = payload_.get();
    *outSize = static_cast<int>(kHeaderBytes + n + m);
    frameNumber_ = static_cast<int32_t>(static_cast<uint32_t>(frameNumber_) + 1);
    return 1;
}

int CAVP6Encoder::EncodeAudio(const void *, int, const unsigned char **, int *, int32_t, int32_t) { return 0; }

void CAVP6Encoder::Close() {
    if (alphaHic_) {
        ICSendMessage(alphaHic_, ICM_COMPRESS_END, 0, 0);
        ICClose(alphaHic_);
        alphaHic_ = nullptr;
    }
    alphaPicture_.reset();
    if (colourHic_) ICSendMessage(colourHic_, ICM_COMPRESS_END, 0, 0);
    if (savedState_) {
        // Only the colour compressor gets its record back; the alpha
        // compressor's own was never read.
        if (colourHic_)
            ICSendMessage(colourHic_, ICM_SETSTATE, reinterpret_cast<DWORD_PTR>(savedState_.get()), savedStateSize_);
        savedState_.reset();
    }
    savedStateSize_ = 0;
    if (colourHic_) {
        ICClose(colourHic_);
        colourHic_ = nullptr;
    }
    payload_.reset();
    payloadSize_ = 0;
    frameNumber_ = 0;
    flip_.reset();
}

const unsigned char *CAVP6Encoder::GetCodecExtraData(int *outSize) {
    *outSize = 0;
    return nullptr;
}

CAVP6Encoder::~CAVP6Encoder() { Close(); }
