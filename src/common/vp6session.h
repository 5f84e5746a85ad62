// SPDX-License-Identifier: LGPL-2.1-or-later
// One Video for Windows VP6 compressor for the time between an encoder's Open
// and Close: its handle, the formats it was begun with, the state record it
// had before Open tuned it (given back at Close), the payload buffer it
// compresses into and the flip buffer for top-down pictures. The VP6 encoder
// runs one session; the VP6 alpha encoder runs two, colour and alpha, whose
// steps it interleaves in the order the compressors are driven.
#ifndef NORVANE_SRC_COMMON_VP6SESSION_H
#define NORVANE_SRC_COMMON_VP6SESSION_H

#include <cstdint>

#include "common/bytes.h"
#include "vfw_calls.h"

namespace norvane {

// 32-bit pictures, bottom row first: what every VP6 compressor is handed.
BITMAPINFOHEADER ColourFormat(int32_t width, int32_t absHeight);

// After an ICLocate for VP6 found nothing: a diagnostics build reports it
// when no VP6 codec opens at all (none installed, or its DLL not found),
// naming the codec and how to install it; a codec that only refused the
// format is no news.
void CheckVp6CodecInstalled();

class VP6Session {
public:
    VP6Session() = default;
    VP6Session(const VP6Session &) = delete;
    VP6Session &operator=(const VP6Session &) = delete;
    ~VP6Session() { Close(); }

    // A lone compressor from start to finish: Locate, SaveState,
    // InstallTunedState, a payload of `headerBytes` before the largest frame,
    // Begin, and a flip buffer of `flipBytes` when that is not 0. After a
    // failure of this or any step the caller closes the session.
    bool Open(const BITMAPINFOHEADER &biIn, uint32_t kbps, int32_t keyFrameInterval, uint32_t headerBytes,
              uint32_t flipBytes);

    // The steps of Open. Locate finds a compressor for biIn (the output
    // format is a copy of it).
    bool Locate(const BITMAPINFOHEADER &biIn);
    // Keeps the compressor's record; one that cannot be held stays the
    // compressor's own.
    void SaveState();
    // Installs a copy of the saved record with the key-frame interval, the
    // library's fixed words and `kbps`; `other`, if given, gets the same copy
    // with `otherKbps`. Without a tunable record nothing is installed. False
    // only when the copy cannot be made. Either way the interval decides
    // everyFrameKey().
    bool InstallTunedState(int32_t keyFrameInterval, uint32_t kbps, VP6Session *other = nullptr,
                           uint32_t otherKbps = 0);
    // The largest frame for the formats; false for an error result or one
    // beyond what a payload size can hold.
    bool LargestFrame(int64_t *nBytes);
    bool AllocatePayload(uint32_t nBytes);
    bool AllocateFlip(uint32_t nBytes);
    bool Begin();

    // Ends and begins compression again, so that the next frame may be a key
    // frame; the results do not matter.
    void Restart();

    // The picture with its rows bottom first: `image` itself, or its copy in
    // the flip buffer when the caller's rows run top first.
    const void *BottomUp(const void *image);

    // Compresses `picture` into `out`, which has room for `room` bytes. False
    // when the compressor fails or reports more than the room; otherwise
    // *nBytes is the frame's size. *dwCompFlags is the compressor's to write.
    bool Compress(const void *picture, DWORD dwFlags, int32_t frameNumber, unsigned char *out, DWORD room,
                  DWORD *dwCompFlags, DWORD *nBytes);

    // Ends compression, gives the compressor back its saved record, closes
    // it and frees the buffers. Harmless when nothing is open.
    void Close();

    bool isOpen() const { return hic_ != nullptr; }
    // Every frame is to be forced to a key frame: the interval was 0 or 1,
    // which the record cannot say.
    bool everyFrameKey() const { return everyFrameKey_; }
    const BITMAPINFOHEADER &inputFormat() const { return biIn_; }
    // Whether the host's picture of `imageSize` bytes holds the input format's pixels.
    bool PictureFits(int imageSize) const;
    // The first byte of every payload, for the input format's size.
    uint8_t SizeAdjustment() const;
    unsigned char *payload() const { return payload_.get(); }
    uint32_t payloadSize() const { return payloadSize_; }

private:
    HIC hic_ = nullptr;
    BITMAPINFOHEADER biIn_{};
    BITMAPINFOHEADER biOut_{};  // the compressor writes each frame's size into biSizeImage
    Bytes savedState_;
    uint32_t savedStateSize_ = 0;
    Bytes payload_;
    uint32_t payloadSize_ = 0;
    Bytes flip_;  // bottom-up copy of a top-down picture
    bool everyFrameKey_ = false;
};

}  // namespace norvane

#endif
