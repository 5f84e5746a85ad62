// SPDX-License-Identifier: LGPL-2.1-or-later
#include "codecs/flvaacencoder.h"

namespace {

// FLV's AAC rates for SoundRate 1, 2 and 3: code 3 stands for 32000 Hz here.
constexpr norvane::BridgeAudioStream::SoundRates kAacRates = {11025, 22050, 32000};

// The rate that every block is declared to have, whatever rate the
// encoder was opened with; the bridge brings it to the encoder's rate.
constexpr int kBlockSampleRate = 44100;

// FLV's AACPacketType, the first byte of every AAC audio tag body.
constexpr unsigned char kAacSequenceHeader = 0;
constexpr unsigned char kAacRaw = 1;
constexpr int32_t kPacketTypeBytes = 1;

}  // namespace

int CFLVAACEncoder::Open(const FlvEncoderSettings *settings) {
    Cleanup();
    if (!audio_.Open(settings, NORVANE_AUDIO_AAC, VANTOR_CODEC_AAC, kAacRates, VANTOR_AUDIO_FLAG_AAC)) return 0;

    // Copied now: the bridge's bytes are not looked at again.
    int nConfigBytes = 0;
    const void *config = AudioEncoder_GetCodecExtraData(audio_.handle(), &nConfigBytes);
    if (config && nConfigBytes > 0) {
        sequenceHeader_.AppendByte(kAacSequenceHeader);
        sequenceHeader_.Append(config, static_cast<size_t>(nConfigBytes));
        // A stream whose configuration could not be kept cannot be decoded.
        if (!sequenceHeader_.ok()) {
            Cleanup();
            return 0;
        }
    }
    return 1;
}

int CFLVAACEncoder::EncodeAudio(const void *samples, int sampleBytes, const unsigned char **outData, int *outSize,
                                int32_t passA, int32_t passB) {
    int nWritten = 0;
    // The bridge writes behind the packet-type byte, so nothing is moved.
    if (!audio_.Encode(samples, sampleBytes, kBlockSampleRate, kPacketTypeBytes, passA, passB, &nWritten)) return 0;
    unsigned char *buffer = audio_.buffer();
    *outData = buffer;
    if (nWritten == 0) {
        *outSize = 0;
        return 1;
    }
    buffer[0] = kAacRaw;
    *outSize = nWritten + kPacketTypeBytes;
    return 1;
}

void CFLVAACEncoder::Close() { Cleanup(); }

const unsigned char *CFLVAACEncoder::GetCodecExtraData(int *outSize) {
    *outSize = 0;
    if (sequenceHeader_.empty()) return nullptr;
    *outSize = static_cast<int>(sequenceHeader_.size());
    return sequenceHeader_.data();
}

void CFLVAACEncoder::Cleanup() {
    sequenceHeader_.Clear();
    audio_.Cleanup();
}
