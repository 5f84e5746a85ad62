// SPDX-License-Identifier: LGPL-2.1-or-later
// The six encoders, reached only through the library's public C interface.
#ifndef NORVANE_FLV_CODECS_H
#define NORVANE_FLV_CODECS_H

#include <cstdint>
#include <string>
#include <vector>

#include "library/audio_frames.h"
#include "norvane.h"
#include "common/media.h"

namespace nflv {

struct VideoSetup {
    VideoCodec codec = VideoCodec::kH264;
    int width = 0;
    int height = 0;
    uint32_t bitRate = 0;  // at the stream's frame rate
    Rational frameRate = {25, 1};
    int keyFrameInterval = -1;
    // The encoder bridge's parameters (H.263, H.264); 0 leaves each to the bridge.
    int preset = 0;
    int threads = 0;
    uint32_t bufferBits = 0;
};

// As messages name each codec.
const char *VideoCodecName(VideoCodec c);
const char *AudioCodecName(AudioCodec c);

// Whether the codec goes through the encoder bridge, which alone reads preset, threads and buffer.
bool TakesBridgeParameters(VideoCodec codec);

// The library budgets each frame as 1/25 s of its bit rate; this is the rate to hand
// it so that frames at `frameRate` add up to `bitRate`.
uint32_t LibraryBitRate(uint32_t bitRate, Rational frameRate);

// What a codec makes of a bit rate: `rate` goes into the setup (video: at the
// stream's frame rate), and where the codec gives another rate than the one asked
// (past its least or most, or between the rates it has), `warning` names the one it
// gives. False, with a message, for a rate under 1 kbit/s (at the library's 25 frames
// a second) that no codec here gives: most likely kbit/s were meant.
struct RateChoice {
    uint32_t rate = 0;
    std::string warning;
};
bool ChooseVideoRate(VideoCodec codec, uint32_t asked, Rational frameRate, RateChoice &choice, std::string &error);
bool ChooseAudioRate(AudioCodec codec, int sampleRate, int channels, uint32_t asked, RateChoice &choice,
                     std::string &error);

// Whether this library has a class for the codec (its factory gives an object).
bool HasEncoder(VideoCodec codec);
bool HasEncoder(AudioCodec codec);
bool HasVp6Decoder();

// True when the codec takes only even picture sizes.
bool NeedsEvenSize(VideoCodec codec);
// The width and height a codec takes, each from `least` to `most` (no more than the
// program's own kMaxDimension).
struct SizeRange {
    int least;
    int most;
};
SizeRange PictureSizes(VideoCodec codec);
uint8_t FlvVideoCodec(VideoCodec codec);

class VideoEncoder {
public:
    VideoEncoder() = default;
    VideoEncoder(const VideoEncoder &) = delete;
    VideoEncoder &operator=(const VideoEncoder &) = delete;
    ~VideoEncoder();

    // On a refusal the message names the codec and, where it can be told, the setting.
    bool Open(const VideoSetup &setup, std::string &error);
    // Encodes one top-row-first BGRA picture. `payload` stays valid until the next call;
    // `size` 0 means the codec had nothing to hand out for this picture.
    bool Encode(const uint8_t *bgra, const unsigned char *&payload, int &size, bool &key, std::string &error);
    std::vector<uint8_t> SequenceHeader() const;

private:
    bool TryOpen(const VideoSetup &setup);
    std::string Describe() const;

    FlvEncoderHandle handle_ = nullptr;
    VideoSetup setup_;
    int imageSize_ = 0;
    long long frames_ = 0;
};

struct AudioSetup {
    AudioCodec codec = AudioCodec::kAac;
    int sampleRate = 0;  // of the stream as it plays
    int channels = 2;
    uint32_t bitRate = 0;
};

// The sample rates each codec offers, highest last.
std::vector<int> OfferedSampleRates(AudioCodec codec);
bool SampleRateOffered(AudioCodec codec, int sampleRate);
uint8_t FlvAudioCodec(AudioCodec codec);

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
