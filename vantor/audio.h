// SPDX-License-Identifier: LGPL-2.1-or-later
// The audio encoders: libmp3lame and FFmpeg's own AAC-LC encoder, fed with
// 16-bit PCM through libswresample and a sample queue that cuts the blocks
// into whole encoder frames.
#ifndef VANTOR_AUDIO_H
#define VANTOR_AUDIO_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "encoder.h"

struct AVAudioFifo;
struct AVCodec;
struct AVCodecContext;
struct AVFrame;
struct AVPacket;
struct SwrContext;

namespace vantor {

// Encoded frames waiting to be handed out, oldest first. Packets are
// recycled, so a steady stream allocates nothing here.
class PacketQueue {
public:
    PacketQueue() = default;
    PacketQueue(const PacketQueue &) = delete;
    PacketQueue &operator=(const PacketQueue &) = delete;
    ~PacketQueue();

    bool empty() const { return head_ == queued_.size(); }
    size_t size() const { return queued_.size() - head_; }
    AVPacket *front() const { return queued_[head_]; }
    void PopFront();
    // A packet to receive into; Push it, or Recycle it when nothing came.
    AVPacket *Spare();
    void Push(AVPacket *packet);
    void Recycle(AVPacket *packet);
    void Clear();

private:
    std::vector<AVPacket *> queued_;
    size_t head_ = 0;
    std::vector<AVPacket *> spare_;
};

class AudioEncoder final : public VantorEncoder {
public:
    // Null for values the encoder cannot use.
    static AudioEncoder *Open(int codecId, uint32_t bitRate, int sampleRate, int channels, int flag);
    ~AudioEncoder() override;

    // Takes `bytes` bytes of PCM at `rate` and `channels` and hands out what
    // is ready (see AudioEncoder_Encode). False, with nothing written
    // anywhere, on failure.
    bool Encode(const void *samples, int bytes, int rate, int channels, uint8_t *out, int room, int *written,
                int *samplesOut);

    // The AudioSpecificConfig for AAC; empty for MP3.
    const std::vector<uint8_t> &extraData() const { return extraData_; }

private:
    AudioEncoder(const AVCodec *codec, int codecId, uint32_t bitRate, int sampleRate, int channels);
    bool OpenCodec();
    bool Restart();
    bool UseInput(int rate, int channels);
    bool Resample(const uint8_t *in, int count);
    bool EncodeFrames(bool final);
    bool SendFrame(int count);
    bool ReceivePackets();
    bool Drain();
    bool HandOut(bool several, uint8_t *out, int room, int *written, int *samplesOut);
    int64_t FramesFrom(int count, int rate, int channels) const;
    bool WouldOverfill(int count, int rate, int channels) const;

    const AVCodec *codec_;
    const int codecId_;
    const uint32_t bitRate_;
    const int sampleRate_;
    const int channels_;
    AVCodecContext *context_ = nullptr;
    AVFrame *frame_ = nullptr;
    AVAudioFifo *fifo_ = nullptr;
    SwrContext *resampler_ = nullptr;
    int inRate_ = 0;
    int inChannels_ = 0;
    uint8_t **scratch_ = nullptr;  // resampler output on its way into the fifo
    int scratchSamples_ = 0;
    int64_t nextPts_ = 0;
    bool drained_ = false;
    PacketQueue queue_;
    std::vector<uint8_t> extraData_;
};

}  // namespace vantor

#endif
