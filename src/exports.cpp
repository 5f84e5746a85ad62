// SPDX-License-Identifier: LGPL-2.1-or-later
// The thirteen exported functions: check the handle, forward the rest. Each
// body runs through CatchAll: nothing C++ throws reaches the C caller, who
// gets the function's failure result instead.
#include "c_entry.h"
#include "factory.h"
#include "norvane.h"

using norvane::CatchAll;

namespace {

// A handle is the base-class pointer itself, cast in FlvEncoder_Create, so the cast back has to
// name the same base class and not a derived codec.
CFLVEncoder *Encoder(FlvEncoderHandle handle) { return reinterpret_cast<CFLVEncoder *>(handle); }
CFLVDecoder *Decoder(FlvDecoderHandle handle) { return reinterpret_cast<CFLVDecoder *>(handle); }

// An Open that throws part way still leaves the object closed, as every
// failed Open does.
template <class Codec, class Body>
int OpenedOrClosed(Codec *codec, Body &&open) {
    // The marker has to differ from whatever an Open returns. Were it 0, an ordinary refusal would
    // be taken for a throw.
    constexpr int kThrew = -1;
    const int opened = CatchAll(kThrew, open);
    // A refusal (0) passes straight through without a Close from here; only the throwing path
    // needs one, because the exception may have skipped the codec's own cleanup.
    if (opened != kThrew) return opened;
    // Close runs under its own CatchAll, so a second exception during cleanup is held back too and
    // the caller still gets 0.
    CatchAll([&] { codec->Close(); });
    return 0;
}

}  // namespace

extern "C" {

NORVANE_API FlvEncoderHandle NORVANE_CALL FlvEncoder_Create(int isVideo, int codec) {
    // The fallback is a null handle, so a throw during creation looks to the caller just like a
    // codec number that has no class.
    return CatchAll(FlvEncoderHandle{},
                    [&] { return reinterpret_cast<FlvEncoderHandle>(norvane::CreateEncoder(isVideo, codec)); });
}

NORVANE_API int NORVANE_CALL FlvEncoder_Open(FlvEncoderHandle handle, const FlvEncoderSettings *settings) {
    // Null settings are refused before the object is touched, so an encoder that is already open
    // stays as it was.
    if (!handle || !settings) return 0;
    return OpenedOrClosed(Encoder(handle), [&] { return Encoder(handle)->Open(settings); });
}

NORVANE_API int NORVANE_CALL FlvEncoder_EncodeVideo(FlvEncoderHandle handle, const void *image, int imageSize,
                                                    int forceKeyFrame, const unsigned char **outData,
                                                    int *outSize, int *outFrameType) {
    // This path leaves the three out-parameters unwritten; the caller has only the 0 to go by.
    if (!handle) return 0;
    return CatchAll(0, [&] {
        return Encoder(handle)->EncodeVideo(image, imageSize, forceKeyFrame, outData, outSize, outFrameType);
    });
}

NORVANE_API int NORVANE_CALL FlvEncoder_EncodeAudio(FlvEncoderHandle handle, const void *samples, int sampleBytes,
                                                    const unsigned char **outData, int *outSize, int32_t passA,
                                                    int32_t passB) {
    if (!handle) return 0;
    // On a video encoder this reaches the final override in CFLVVideoEncoder, which returns 0 and
    // writes nothing.
    return CatchAll(0, [&] {
        return Encoder(handle)->EncodeAudio(samples, sampleBytes, outData, outSize, passA, passB);
    });
}

NORVANE_API void NORVANE_CALL FlvEncoder_Close(FlvEncoderHandle handle) {
    // Close keeps the object alive: the handle can still be passed to other functions and must
    // still go to FlvEncoder_Free.
    if (handle) CatchAll([&] { Encoder(handle)->Close(); });
}

NORVANE_API int NORVANE_CALL FlvEncoder_GetCodecExtraData(FlvEncoderHandle handle, const unsigned char **outData,
                                                          int *outSize) {
    if (!handle) return 0;
    return CatchAll(0, [&] {
        // The codec reports its header as a pointer, while the C interface wants a success flag
        // and an out-parameter. *outSize is written by the codec in either case, but *outData only
        // when there is a header, so after a 0 the caller's pointer keeps its old value.
        const unsigned char *data = Encoder(handle)->GetCodecExtraData(outSize);
        if (!data) return 0;
        *outData = data;
        return 1;
    });
}

NORVANE_API void NORVANE_CALL FlvEncoder_Free(FlvEncoderHandle handle) {
    // No null check is needed, since deleting a null pointer does nothing. The virtual destructor
    // lets this base-class pointer release the derived codec, and the handle is dead afterwards.
    CatchAll([&] { delete Encoder(handle); });
}

NORVANE_API FlvDecoderHandle NORVANE_CALL FlvDecoder_Create(int isVideo, int codec) {
    return CatchAll(FlvDecoderHandle{},
                    [&] { return reinterpret_cast<FlvDecoderHandle>(norvane::CreateDecoder(isVideo, codec)); });
}

NORVANE_API int NORVANE_CALL FlvDecoder_Open(FlvDecoderHandle handle, int outputFormat, int width, int height) {
    if (!handle) return 0;
    // The lambda runs inside OpenedOrClosed, so a decoder that throws after acquiring its codec is
    // closed before 0 goes back.
    return OpenedOrClosed(Decoder(handle), [&] { return Decoder(handle)->Open(outputFormat, width, height); });
}

NORVANE_API int NORVANE_CALL FlvDecoder_DecodeVideo(FlvDecoderHandle handle, const void *data, int size,
                                                    const unsigned char **outData, int *outSize, int *outWidth,
                                                    int *outHeight) {
    if (!handle) return 0;
    return CatchAll(0,
                    [&] { return Decoder(handle)->DecodeVideo(data, size, outData, outSize, outWidth, outHeight); });
}

NORVANE_API int NORVANE_CALL FlvDecoder_DecodeAudio(FlvDecoderHandle handle, int32_t a, int32_t b, int32_t c,
                                                    int32_t d) {
    if (!handle) return 0;
    return CatchAll(0, [&] { return Decoder(handle)->DecodeAudio(a, b, c, d); });
}

NORVANE_API void NORVANE_CALL FlvDecoder_Close(FlvDecoderHandle handle) {
    if (handle) CatchAll([&] { Decoder(handle)->Close(); });
}

NORVANE_API void NORVANE_CALL FlvDecoder_Free(FlvDecoderHandle handle) {
    // A decoder may be freed while still open: CVP6Decoder's destructor, for one, calls Close
    // itself.
    CatchAll([&] { delete Decoder(handle); });
}

}  // extern "C"
