// SPDX-License-Identifier: LGPL-2.1-or-later
// The audio encoders, reached only through the library's public C interface.
#ifndef NORVANE_FLV_LIBRARY_AUDIO_ENCODER_H
#define NORVANE_FLV_LIBRARY_AUDIO_ENCODER_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "common/media.h"
#include "library/audio_frames.h"
#include "norvane.h"

namespace nflv {

struct AudioSetup {
    AudioCodec codec = AudioCodec::kAac;
    int sampleRate = 0;  // of the stream as it plays
    int channels = 2;
    uint32_t bitRate = 0;
};

// Whether this library has a class for the codec (its factory gives an object).
bool HasEncoder(AudioCodec codec);

struct AudioPacket {
    const uint8_t *data;
    size_t size;
    int samples;  // per channel, at the stream's rate
};

class AudioEncoder {
public:
    AudioEncoder() = default;
    AudioEncoder(const AudioEncoder &) = delete;
    AudioEncoder &operator=(const AudioEncoder &) = delete;
    ~AudioEncoder();

    bool Open(const AudioSetup &setup, std::string &error);
    // The PCM that Encode takes: its rate, and the most frames one call may carry
    // (an engine that hands out one frame a call must not fall behind).
    int InputRate() const { return inputRate_; }
    int BlockFrames() const { return blockFrames_; }
    // The rate the stream plays at, as the codec's own headers state it.
    int StreamRate() const { return streamRate_; }
    // Samples of one packet, and of the encoder's start-up delay in front of the first
    // input sample, both at the stream's rate.
    int FrameSamples() const { return frameSamples_; }
    int DelaySamples() const { return delaySamples_; }
    // Encodes `frames` (at most BlockFrames()) frames of interleaved PCM; the packets
    // (one per FLV tag) stay valid until the next call.
    bool Encode(const int16_t *pcm, int frames, std::vector<AudioPacket> &packets, std::string &error);
    // Ends the stream: hands out, one call at a time, what the encoder still holds.
    // No packets means nothing is left.
    bool Flush(std::vector<AudioPacket> &packets, std::string &error);
    const std::vector<uint8_t> &SequenceHeader() const { return header_; }

private:
    bool TryOpen(const AudioSetup &setup);
    bool Packets(const unsigned char *data, int size, std::vector<AudioPacket> &packets, std::string &error);

    FlvEncoderHandle handle_ = nullptr;
    AudioSetup setup_;
    int inputRate_ = 0;
    int blockFrames_ = 0;
    int streamRate_ = 0;
    int frameSamples_ = 0;
    int delaySamples_ = 0;
    std::vector<uint8_t> header_;
    std::vector<Mp3Frame> mp3_;
};

}  // namespace nflv

#endif
