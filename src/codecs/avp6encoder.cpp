// SPDX-License-Identifier: LGPL-2.1-or-later
#include "codecs/avp6encoder.h"

#include <cstring>

#include "common/diag.h"
#include "common/picturesize.h"
#include "vp6_codec.h"
#include "vantor.h"

using namespace norvane;

namespace {

// The payload header: the size adjustment and the colour frame's size in
// 3 bytes, the alpha frame's offset behind the header.
constexpr uint32_t kHeaderBytes = 4;
constexpr DWORD kMaxColourFrame = 0xFFFFFF;

// How the bit rate is split between the colour and the alpha stream.
constexpr double kColourShare = 0.85;
constexpr double kAlphaShare = 0.15;
constexpr uint32_t kBitsPerKilobit = 1000;

constexpr uint32_t kAlphaBytesPerPixel = 2;  // YUY2: the alpha value as luma, a zero chroma byte

// The alpha picture is coded in whole macroblocks.
int64_t RaiseToBlock(int64_t n) {
    using vp6codec::kMacroblock;
    return (n + kMacroblock - 1) / kMacroblock * kMacroblock;
}

// A share of the bit rate, in kbit/s.
uint32_t ShareKbps(uint32_t bitRate, double share) {
    return static_cast<uint32_t>(static_cast<double>(bitRate) * share) / kBitsPerKilobit;
}

}  // namespace

void CAVP6Encoder::ExtractAlphaPlane(const void *image, int32_t width, int32_t height, int32_t alphaWidth,
                                     int32_t alphaHeight, unsigned char *alphaPicture, BOOL reverseRows) {
    const auto *source = static_cast<const unsigned char *>(image);
    const size_t nRowBytes = static_cast<size_t>(width) * kBytesPerPixel;
    const size_t nPadBytes = static_cast<size_t>(alphaWidth - width) * kAlphaBytesPerPixel;
    unsigned char *out = alphaPicture;
    for (int32_t row = 0; row < height; ++row) {
        const int32_t stored = reverseRows ? height - 1 - row : row;
        const unsigned char *pixel = source + static_cast<size_t>(stored) * nRowBytes;
        for (int32_t x = 0; x < width; ++x, pixel += kBytesPerPixel) {
            *out++ = pixel[3];
            *out++ = 0;
        }
        std::memset(out, 0, nPadBytes);
        out += nPadBytes;
    }
    // The padding rows go below the picture: decoders crop the bottom rows
    // off, so zero rows on top would push the alpha down against the colour.
    if (alphaHeight > height)
        std::memset(out, 0,
                    static_cast<size_t>(alphaHeight - height) * static_cast<size_t>(alphaWidth) * kAlphaBytesPerPixel);
}

int CAVP6Encoder::Open(const FlvEncoderSettings *settings) {
    Close();
    const int32_t width = settings->width;
    const int32_t height = settings->height;
    int32_t absHeight = 0;
    uint32_t nPictureBytes = 0;
    uint32_t nAlphaBytes = 0;
    if (!AbsoluteHeight(height, &absHeight) || !ByteCount(width, absHeight, kBytesPerPixel, &nPictureBytes)) return 0;
    const int64_t alphaWidth = RaiseToBlock(width);
    const int64_t alphaHeight = RaiseToBlock(absHeight);
    if (!ByteCount(alphaWidth, alphaHeight, kAlphaBytesPerPixel, &nAlphaBytes)) return 0;

    const BITMAPINFOHEADER biIn = ColourFormat(width, absHeight);
    BITMAPINFOHEADER biAlphaIn = biIn;
    biAlphaIn.biWidth = static_cast<LONG>(alphaWidth);
    biAlphaIn.biHeight = static_cast<LONG>(alphaHeight);
    biAlphaIn.biBitCount = 16;
    biAlphaIn.biCompression = vp6codec::kFccYuy2;
    biAlphaIn.biSizeImage = nAlphaBytes;
    topDown_ = height < 0;

    if (!OpenCompressors(biIn, biAlphaIn, settings, nAlphaBytes, topDown_ ? nPictureBytes : 0)) {
        Close();
        return 0;
    }
    return 1;
}

bool CAVP6Encoder::OpenCompressors(const BITMAPINFOHEADER &biIn, const BITMAPINFOHEADER &biAlphaIn,
                                   const FlvEncoderSettings *settings, uint32_t nAlphaBytes, uint32_t nFlipBytes) {
    if (!colour_.Locate(biIn) || !alpha_.Locate(biAlphaIn)) return false;
    // The alpha compressor's own record is never read: it gets the colour
    // compressor's, tuned alike, with the alpha share.
    colour_.SaveState();
    if (!colour_.InstallTunedState(settings->keyFrameInterval, ShareKbps(settings->bitRate, kColourShare), &alpha_,
                                   ShareKbps(settings->bitRate, kAlphaShare)))
        return false;
    int64_t nColourLargest = 0;
    int64_t nAlphaLargest = 0;
    if (!colour_.LargestFrame(&nColourLargest) || !alpha_.LargestFrame(&nAlphaLargest) ||
        nColourLargest + nAlphaLargest + kHeaderBytes > INT32_MAX)
        return false;
    if (!colour_.AllocatePayload(static_cast<uint32_t>(nColourLargest + nAlphaLargest + kHeaderBytes))) return false;
    if (!colour_.Begin() || !alpha_.Begin()) return false;
    alphaPicture_ = AllocateBytes(nAlphaBytes);
    return alphaPicture_ && (nFlipBytes == 0 || colour_.AllocateFlip(nFlipBytes));
}

int CAVP6Encoder::EncodeVideo(const void *image, int imageSize, int forceKeyFrame, const unsigned char **outData,
                              int *outSize, int *outFrameType) {
    *outData = nullptr;
    *outSize = 0;
    if (!image || !colour_.isOpen()) return 0;
    // A picture smaller than it must be would be read past its end.
    if (!colour_.PictureFits(imageSize)) return 0;

    // Either way the alpha picture holds the top row first and the colour
    // compressor gets the bottom row first.
    const BITMAPINFOHEADER &biIn = colour_.inputFormat();
    const BITMAPINFOHEADER &biAlphaIn = alpha_.inputFormat();
    ExtractAlphaPlane(image, biIn.biWidth, biIn.biHeight, biAlphaIn.biWidth, biAlphaIn.biHeight, alphaPicture_.get(),
                      topDown_ ? 0 : 1);
    const void *picture = colour_.BottomUp(image);

    DWORD dwFlags = 0;
    if (forceKeyFrame == 1 || colour_.everyFrameKey()) {
        dwFlags = ICCOMPRESS_KEYFRAME;
        colour_.Restart();
    }
    unsigned char *const payload = colour_.payload();
    unsigned char *const colourFrame = payload + kHeaderBytes;
    const DWORD nRoom = colour_.payloadSize() - kHeaderBytes;
    DWORD dwCompFlags = 0;
    DWORD n = 0;
    // The size field holds 3 bytes.
    if (!colour_.Compress(picture, dwFlags, frameNumber_, colourFrame, nRoom, &dwCompFlags, &n) || n == 0 ||
        n > kMaxColourFrame)
        return 0;

    const bool bIsKeyFrame = (dwCompFlags & AVIIF_KEYFRAME) != 0;
    payload[0] = colour_.SizeAdjustment();
    payload[1] = static_cast<unsigned char>(n >> 16);
    payload[2] = static_cast<unsigned char>(n >> 8);
    payload[3] = static_cast<unsigned char>(n);

    if (bIsKeyFrame) {
        dwFlags = ICCOMPRESS_KEYFRAME;
        alpha_.Restart();
    }
    // An alpha frame that did not come out would leave unwritten bytes in the payload.
    DWORD m = 0;
    if (!alpha_.Compress(alphaPicture_.get(), dwFlags, frameNumber_, colourFrame + n, nRoom - n, &dwCompFlags, &m))
        return 0;
    NV_ASSERT((bIsKeyFrame && dwCompFlags) || !bIsKeyFrame);

    *outFrameType = bIsKeyFrame ? NORVANE_FRAME_KEY : NORVANE_FRAME_INTER;
    *outData = payload;
    *outSize = static_cast<int>(kHeaderBytes + n + m);
    frameNumber_ = static_cast<int32_t>(static_cast<uint32_t>(frameNumber_) + 1);
    return 1;
}

void CAVP6Encoder::Close() {
    // Only the colour compressor gets its record back; the alpha
    // compressor's own was never read.
    alpha_.Close();
    alphaPicture_.reset();
    colour_.Close();
    frameNumber_ = 0;
}

CAVP6Encoder::~CAVP6Encoder() { Close(); }
