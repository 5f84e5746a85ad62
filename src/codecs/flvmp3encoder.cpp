// SPDX-License-Identifier: LGPL-2.1-or-later
#include "codecs/flvmp3encoder.h"

namespace {

// FLV's MP3 rates for SoundRate 1, 2 and 3.
constexpr norvane::BridgeAudioStream::SoundRates kMp3Rates = {11025, 22050, 44100};

}  // namespace

int CFLVMP3Encoder::Open(const FlvEncoderSettings *settings) {
    return audio_.Open(settings, NORVANE_AUDIO_MP3, VANTOR_CODEC_MP3, kMp3Rates, VANTOR_AUDIO_FLAG_MP3);
}

int CFLVMP3Encoder::EncodeAudio(const void *samples, int sampleBytes, const unsigned char **outData, int *outSize,
                                int32_t passA, int32_t passB) {
    int nWritten = 0;
    // The blocks are declared at the stream's own rate, not at a fixed one as for AAC, and offset
    // 0 puts the packet at the buffer's start. Success with nothing written returns 1 and a size
    // of 0.
    if (!audio_.Encode(samples, sampleBytes, audio_.sampleRate(), 0, passA, passB, &nWritten)) return 0;
    *outData = audio_.buffer();
    *outSize = nWritten;
    return 1;
}

void CFLVMP3Encoder::Close() { audio_.Cleanup(); }
