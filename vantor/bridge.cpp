// SPDX-License-Identifier: LGPL-2.1-or-later
// The nine C functions: argument checks, then the encoders. Nothing may
// escape into the C caller: every body runs through CatchAll, which turns
// whatever C++ throws into the function's failure result.
#include <cstdint>
#include <cstring>

#include "c_entry.h"

#include "audio.h"
#include "video.h"
#include "vantor.h"

namespace {

// The handle as an encoder of one kind, or null for a handle of the other.
template <class Encoder, VantorEncoder::Kind kKind>
Encoder *As(VantorHandle handle) {
    if (!handle || handle->kind != kKind) return nullptr;
    return static_cast<Encoder *>(handle);
}

vantor::VideoEncoder *AsVideo(VantorHandle handle) {
    return As<vantor::VideoEncoder, VantorEncoder::Kind::Video>(handle);
}

vantor::AudioEncoder *AsAudio(VantorHandle handle) {
    return As<vantor::AudioEncoder, VantorEncoder::Kind::Audio>(handle);
}

// The encoder's stream headers or configuration bytes, their count in *size;
// null when there are none.
template <class Encoder>
const void *ExtraData(Encoder *encoder, int *size) {
    return norvane::CatchAll(static_cast<const void *>(nullptr), [&]() -> const void * {
        if (!encoder || !size || encoder->extraData().empty()) return nullptr;
        *size = static_cast<int>(encoder->extraData().size());
        return encoder->extraData().data();
    });
}

// Rows are copied within one buffer: a temporary row in pieces, so that the
// routine needs no memory of its own.
void ReverseRowsInPlace(unsigned char *rows, size_t rowBytes, size_t count) {
    unsigned char piece[4096];
    for (size_t top = 0, bottom = count - 1; top < bottom; ++top, --bottom) {
        unsigned char *a = rows + top * rowBytes;
        unsigned char *b = rows + bottom * rowBytes;
        for (size_t at = 0; at < rowBytes; at += sizeof piece) {
            const size_t n = rowBytes - at < sizeof piece ? rowBytes - at : sizeof piece;
            std::memcpy(piece, a + at, n);
            std::memcpy(a + at, b + at, n);
            std::memcpy(b + at, piece, n);
        }
    }
}

}  // namespace

using norvane::CatchAll;

extern "C" {

VANTOR_API VantorHandle VANTOR_CALL VideoEncoder_Open(int codecId, int width, int height, double frameRate,
                                                      uint32_t bitRate, int32_t bridgeParam1,
                                                      int keyFrameInterval, int32_t bridgeParam2,
                                                      int32_t bridgeParam3) {
    return CatchAll(VantorHandle{}, [&]() -> VantorHandle {
        vantor::VideoConfig config;
        if (!vantor::MakeVideoConfig(codecId, width, height, frameRate, bitRate, bridgeParam1, keyFrameInterval,
                                     bridgeParam2, bridgeParam3, &config))
            return nullptr;
        return vantor::VideoEncoder::Open(config);
    });
}

VANTOR_API int VANTOR_CALL VideoEncoder_Encode(VantorHandle handle, const void *picture, int pixelFormat,
                                               void *out, int *nSize, int *bIsKey) {
    vantor::VideoEncoder *encoder = AsVideo(handle);
    if (!encoder || pixelFormat != VANTOR_PIX_BGRA32 || !out || !nSize || !bIsKey || *nSize < 0) return 0;
    return CatchAll(0, [&] {
        int written = 0;
        int isKey = 0;
        if (!encoder->Encode(picture, static_cast<uint8_t *>(out), *nSize, &written, &isKey)) return 0;
        *nSize = written;
        *bIsKey = isKey;
        return 1;
    });
}

VANTOR_API const void *VANTOR_CALL VideoEncoder_GetCodecExtraData(VantorHandle handle, int *size) {
    return ExtraData(AsVideo(handle), size);
}

VANTOR_API void VANTOR_CALL VideoEncoder_Close(VantorHandle handle) {
    CatchAll([&] { delete AsVideo(handle); });
}

VANTOR_API void VANTOR_CALL VideoEncoder_SwapImageRowOrder(void *dst, const void *src, int bytesPerRow, int rows) {
    if (!dst || !src || bytesPerRow <= 0 || rows <= 0) return;
    CatchAll([&] {
        const auto rowBytes = static_cast<size_t>(bytesPerRow);
        const auto count = static_cast<size_t>(rows);
        auto *d = static_cast<unsigned char *>(dst);
        const auto *s = static_cast<const unsigned char *>(src);
        if (d == s) {
            ReverseRowsInPlace(d, rowBytes, count);
            return;
        }
        // memmove: buffers that overlap otherwise get garbled rows, but no
        // undefined copy and no byte outside `dst`.
        for (size_t r = 0; r < count; ++r)
            std::memmove(d + r * rowBytes, s + (count - 1 - r) * rowBytes, rowBytes);
    });
}

VANTOR_API VantorHandle VANTOR_CALL AudioEncoder_Open(int codecId, uint32_t bitRate, int sampleRate, int channels,
                                                      int flag) {
    return CatchAll(VantorHandle{}, [&]() -> VantorHandle {
        return vantor::AudioEncoder::Open(codecId, bitRate, sampleRate, channels, flag);
    });
}

VANTOR_API int VANTOR_CALL AudioEncoder_Encode(VantorHandle handle, const void *samples, int sampleBytes,
                                               int sampleRate, int channels, void *out, int *size, int *duration,
                                               int32_t /*passA*/, int32_t /*passB*/) {
    vantor::AudioEncoder *encoder = AsAudio(handle);
    if (!encoder || !out || !size) return 0;
    return CatchAll(0, [&] {
        int written = 0;
        int samplesOut = 0;
        if (!encoder->Encode(samples, sampleBytes, sampleRate, channels, static_cast<uint8_t *>(out), *size,
                             &written, &samplesOut))
            return 0;
        *size = written;
        if (duration) *duration = samplesOut;
        return 1;
    });
}

VANTOR_API const void *VANTOR_CALL AudioEncoder_GetCodecExtraData(VantorHandle handle, int *size) {
    return ExtraData(AsAudio(handle), size);
}

VANTOR_API void VANTOR_CALL AudioEncoder_Close(VantorHandle handle) {
    CatchAll([&] { delete AsAudio(handle); });
}

}  // extern "C"
