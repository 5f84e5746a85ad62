// SPDX-License-Identifier: LGPL-2.1-or-later
// What the MP3 and AAC encoders share: the settings checks, the bridge
// audio encoder and an output buffer of fixed size that the bridge writes
// into directly.
#ifndef NORVANE_SRC_COMMON_BRIDGEAUDIO_H
#define NORVANE_SRC_COMMON_BRIDGEAUDIO_H

#include <cstdint>

#include "common/bytes.h"
#include "norvane.h"
#include "vantor.h"

namespace norvane {

class BridgeAudioStream {
public:
    // Sample rates in Hz that the FLV SoundRate codes 1, 2 and 3 select.
    using SoundRates = int32_t[3];

    BridgeAudioStream() = default;
    BridgeAudioStream(const BridgeAudioStream &) = delete;
    BridgeAudioStream &operator=(const BridgeAudioStream &) = delete;
    ~BridgeAudioStream() { Cleanup(); }

    // Releases what an earlier Open left, checks the record, opens the
    // bridge encoder `bridgeCodecId` and allocates the output buffer.
    int Open(const FlvEncoderSettings *settings, int ownCodec, int bridgeCodecId, const SoundRates &rates,
             int audioFlag);

    // Hands one block to the bridge, which writes behind `offset` bytes of
    // the buffer; on success `*written` holds its byte count.
    int Encode(const void *samples, int sampleBytes, int blockSampleRate, int32_t offset, int32_t passA,
               int32_t passB, int *written);

    void Cleanup();

    VantorHandle handle() const { return handle_; }
    unsigned char *buffer() const { return buffer_.get(); }
    int32_t sampleRate() const { return sampleRate_; }

private:
    VantorHandle handle_ = nullptr;
    Bytes buffer_;
    int32_t capacity_ = 0;
    int32_t sampleRate_ = 0;
    int32_t channels_ = 0;
};

}  // namespace norvane

#endif
