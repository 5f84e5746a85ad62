// SPDX-License-Identifier: LGPL-2.1-or-later
#include "common/bridgeaudio.h"

#include "common/diag.h"

namespace norvane {

namespace {

// Room for whatever the bridge hands out for one block.
constexpr int32_t kCapacity = 819200;

// FLV SoundType: 0 mono, 1 stereo.
constexpr int32_t kSoundTypeMono = 0;
constexpr int32_t kSoundTypeStereo = 1;

}  // namespace

int BridgeAudioStream::Open(const FlvEncoderSettings *settings, int ownCodec, int bridgeCodecId,
                            const SoundRates &rates, int audioFlag) {
    // Starting from a closed stream means every early return below leaves the handle null, so a
    // later Encode is refused.
    Cleanup();
    NV_VALIDATE_OR_RETURN(settings->codec == ownCodec, 0);
    if (settings->soundRate < 1 || settings->soundRate > 3) return 0;
    if (settings->soundType != kSoundTypeMono && settings->soundType != kSoundTypeStereo) return 0;
    // The range check above keeps the index within the table's three entries: code 1 reads
    // rates[0], code 3 reads rates[2].
    sampleRate_ = rates[settings->soundRate - 1];
    channels_ = settings->soundType == kSoundTypeStereo ? 2 : 1;

    handle_ = AudioEncoder_Open(bridgeCodecId, settings->bitRate, sampleRate_, channels_, audioFlag);
    if (!handle_) return 0;
    buffer_ = AllocateBytes(kCapacity);
    if (!buffer_) {
        // The bridge encoder is already open here, so it has to be closed again before failure is
        // returned.
        Cleanup();
        return 0;
    }
    capacity_ = kCapacity;
    return 1;
}

int BridgeAudioStream::Encode(const void *samples, int sampleBytes, int blockSampleRate, int32_t offset,
                              int32_t passA, int32_t passB, int *written) {
    NV_VALIDATE_OR_RETURN(handle_, 0);
    // Goes in as the room behind `offset` and comes back as the bytes written; an offset of 16
    // leaves 819184. The caller must keep `offset` between 0 and the capacity.
    int nSize = capacity_ - offset;
    int nSamples = 0;  // the bridge's to write; nothing reads it
    if (!AudioEncoder_Encode(handle_, samples, sampleBytes, blockSampleRate, channels_, buffer_.get() + offset, &nSize,
                             &nSamples, passA, passB))
        return 0;
    *written = nSize;
    return 1;
}

// Can be called repeatedly: the handle is nulled once closed, so the destructor cannot close it
// twice.
void BridgeAudioStream::Cleanup() {
    if (handle_) {
        AudioEncoder_Close(handle_);
        handle_ = nullptr;
    }
    buffer_.reset();
    capacity_ = 0;
}

}  // namespace norvane
