// SPDX-License-Identifier: LGPL-2.1-or-later
#include "common/vp6session.h"

#include <cstring>

#include "common/diag.h"
#include "common/picturesize.h"
#include "vantor.h"
#include "vp6_codec.h"

namespace norvane {

namespace {

// Drives one VP6 compressor through Video for Windows messages sent to its handle. Open runs the
// steps in a fixed order, because each needs what the earlier ones left: the handle and formats
// from Locate, the saved record, then the tuned copy, the largest frame, the payload and Begin.
// For each frame, BottomUp supplies a picture with its rows in order and Compress writes it into
// the caller's buffer. A failed step leaves the session partly built, so Close tests the handle
// and the record separately.
constexpr int64_t kMaxBytes = INT32_MAX;
// What the colour format declares in biClrUsed and biClrImportant, where a
// 32-bit format would usually say 0: the VP6 codec has always been handed 256.
constexpr DWORD kColourFormatColours = 256;

DWORD_PTR Param(const void *p) { return reinterpret_cast<DWORD_PTR>(p); }

// The compressor's answer is dropped, so a record it refuses does not stop the caller.
void SetState(HIC hic, const unsigned char *record, uint32_t nBytes) {
    ICSendMessage(hic, ICM_SETSTATE, Param(record), nBytes);
}

// Opens the codec in query mode, asking for no particular format, and closes it at once. Only a
// diagnostics build evaluates the check that calls this, hence the attribute against unused
// warnings.
[[maybe_unused]] bool Vp6CodecOpens() {
    HIC hic = ICOpen(vp6codec::kFccVidc, vp6codec::kFccHandler, ICMODE_QUERY);
    if (hic) ICClose(hic);
    return hic != nullptr;
}

[[maybe_unused]] constexpr const char *kNoVp6Codec =
#if defined(_WIN32)
    "no VP6 codec is installed: Video for Windows has no vidc.vp62 codec (FourCC vp62) that opens; install "
    "NorvaneVP6.dll by running install.cmd from the Norvane package as an administrator (see its README.txt)";
#else
    "no VP6 codec is installed: the compressor manager has no vidc.vp62 codec (FourCC vp62) that opens; "
    "libnorvane-vp6.so installs it when it is loaded";
#endif

}  // namespace

void CheckVp6CodecInstalled() { NV_ASSERT_MSG(Vp6CodecOpens(), kNoVp6Codec); }

BITMAPINFOHEADER ColourFormat(int32_t width, int32_t absHeight) {
    BITMAPINFOHEADER bi{};
    bi.biSize = sizeof(BITMAPINFOHEADER);
    bi.biWidth = width;
    bi.biHeight = absHeight;
    bi.biPlanes = 1;
    bi.biBitCount = 32;
    bi.biCompression = BI_RGB;
    // Zero is allowed for uncompressed BI_RGB pictures; the size follows from width, height and
    // depth. A positive biHeight is what marks the rows as bottom first.
    bi.biSizeImage = 0;
    bi.biClrUsed = kColourFormatColours;
    bi.biClrImportant = kColourFormatColours;
    return bi;
}

bool VP6Session::Open(const BITMAPINFOHEADER &biIn, uint32_t kbps, int32_t keyFrameInterval, uint32_t headerBytes,
                      uint32_t flipBytes) {
    if (!Locate(biIn)) return false;
    SaveState();
    if (!InstallTunedState(keyFrameInterval, kbps)) return false;
    int64_t nLargest = 0;
    // The sum is made in 64 bits, so it cannot wrap before the test: a largest frame of 2147483647
    // and one header byte give 2147483648, which is refused.
    if (!LargestFrame(&nLargest) || nLargest + headerBytes > kMaxBytes) return false;
    if (!AllocatePayload(static_cast<uint32_t>(nLargest + headerBytes)) || !Begin()) return false;
    return flipBytes == 0 || AllocateFlip(flipBytes);
}

bool VP6Session::Locate(const BITMAPINFOHEADER &biIn) {
    biIn_ = biIn;
    biOut_ = biIn;
    hic_ = ICLocate(vp6codec::kFccVidc, vp6codec::kFccHandler, &biIn_, nullptr, ICMODE_COMPRESS);
    if (!hic_) CheckVp6CodecInstalled();
    return hic_ != nullptr;
}

void VP6Session::SaveState() {
    // With a null pointer the message only asks for the record's size; the second call below
    // fetches the bytes.
    const LRESULT size = ICSendMessage(hic_, ICM_GETSTATE, 0, 0);
    // An error result is no size.
    if (size <= 0 || size > kMaxBytes) return;
    const auto nBytes = static_cast<uint32_t>(size);
    Bytes record = AllocateBytes(nBytes);
    if (!record) return;
    ICSendMessage(hic_, ICM_GETSTATE, Param(record.get()), nBytes);
    savedState_ = std::move(record);
    savedStateSize_ = nBytes;
}

bool VP6Session::InstallTunedState(int32_t keyFrameInterval, uint32_t kbps, VP6Session *other, uint32_t otherKbps) {
    using namespace vp6codec::state;
    everyFrameKey_ = EveryFrameKey(keyFrameInterval);
    // Success without a tunable record lets the encoder run on the compressor's own settings;
    // everyFrameKey_ is already set by then.
    if (!IsTunable(savedState_.get(), savedStateSize_)) return true;
    // The saved record must stay as it was, to be given back at Close.
    Bytes tuned = AllocateBytes(savedStateSize_);
    if (!tuned) return false;
    std::memcpy(tuned.get(), savedState_.get(), savedStateSize_);
    WriteWord(tuned.get(), kWordKeyDistance, KeyDistanceWord(keyFrameInterval));
    WriteWord(tuned.get(), kWordRateMode, kRateModeTarget);
    WriteWord(tuned.get(), kWordBufferSeconds, kLibraryBufferSeconds);
    WriteWord(tuned.get(), kWordBilinear, kFourTap);
    WriteWord(tuned.get(), kWordBitRate, kbps);
    SetState(hic_, tuned.get(), savedStateSize_);
    if (other) {
        // Only the bit rate word changes between the two installs. The other session gets a copy
        // of this session's record, with this session's size, not one of its own.
        WriteWord(tuned.get(), kWordBitRate, otherKbps);
        SetState(other->hic_, tuned.get(), savedStateSize_);
    }
    return true;
}

bool VP6Session::LargestFrame(int64_t *nBytes) {
    const LRESULT size = ICSendMessage(hic_, ICM_COMPRESS_GET_SIZE, Param(&biIn_), Param(&biOut_));
    if (size < 0 || size > kMaxBytes) return false;
    *nBytes = size;
    return true;
}

bool VP6Session::AllocatePayload(uint32_t nBytes) {
    payload_ = AllocateBytes(nBytes);
    // A failed allocation leaves the size at 0, so it never promises bytes that are not there.
    payloadSize_ = payload_ ? nBytes : 0;
    return payload_ != nullptr;
}

bool VP6Session::AllocateFlip(uint32_t nBytes) {
    flip_ = AllocateBytes(nBytes);
    return flip_ != nullptr;
}

bool VP6Session::Begin() {
    return ICSendMessage(hic_, ICM_COMPRESS_BEGIN, Param(&biIn_), Param(&biOut_)) == ICERR_OK;
}

void VP6Session::Restart() {
    ICSendMessage(hic_, ICM_COMPRESS_END, 0, 0);
    Begin();
}

const void *VP6Session::BottomUp(const void *image) {
    if (!flip_) return image;
    // Needs width times 4 bytes for each row: 320 x 240 takes rows of 1280 bytes and a flip buffer
    // of 307200. The next flipped picture overwrites this one.
    VideoEncoder_SwapImageRowOrder(flip_.get(), image, biIn_.biWidth * kBytesPerPixel, biIn_.biHeight);
    return flip_.get();
}

bool VP6Session::PictureFits(int imageSize) const {
    return norvane::PictureFits(imageSize, biIn_.biWidth, biIn_.biHeight);
}

uint8_t VP6Session::SizeAdjustment() const { return vp6codec::SizeAdjustment(biIn_.biWidth, biIn_.biHeight); }

bool VP6Session::Compress(const void *picture, DWORD dwFlags, int32_t frameNumber, unsigned char *out, DWORD room,
                          DWORD *dwCompFlags, DWORD *nBytes) {
    DWORD dwCkID = 0;  // the compressor's to write; nothing reads it
    // No frame size is requested and no previous picture is handed over. The compressor reports
    // the frame's length through biOut_, and *nBytes is left alone on failure.
    if (ICCompress(hic_, dwFlags, &biOut_, out, &biIn_, const_cast<void *>(picture), &dwCkID, dwCompFlags,
                   frameNumber, 0, vp6codec::kQualityHigh, nullptr, nullptr) != ICERR_OK)
        return false;
    // A frame beyond the room would be read past the buffer's end.
    if (biOut_.biSizeImage > room) return false;
    *nBytes = biOut_.biSizeImage;
    return true;
}

void VP6Session::Close() {
    // Ending compression and restoring the record both need the handle, so they come before
    // ICClose. Handle and record are cleared afterwards, which lets the destructor run Close again
    // without repeating a message.
    if (hic_) ICSendMessage(hic_, ICM_COMPRESS_END, 0, 0);
    if (savedState_) {
        // The compressor gets back the record it had before Open changed it.
        if (hic_) SetState(hic_, savedState_.get(), savedStateSize_);
        savedState_.reset();
    }
    savedStateSize_ = 0;
    if (hic_) {
        ICClose(hic_);
        hic_ = nullptr;
    }
    payload_.reset();
    payloadSize_ = 0;
    flip_.reset();
    everyFrameKey_ = false;
}

}  // namespace norvane
