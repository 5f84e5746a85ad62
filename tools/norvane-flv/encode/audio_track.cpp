// SPDX-License-Identifier: LGPL-2.1-or-later
#include "encode/audio_track.h"

#include <algorithm>

namespace nflv {

namespace {

// An engine's delay and last partial frame come out in a few calls; this bounds a misbehaving one.
constexpr int kMaxFlushCalls = 64;

}  // namespace

// The encoder's start-up delay would put every sound late. Silence in front brings the
// delay to whole packets, and those packets are left out, so that the first packet
// written starts with the first sample of the input.
bool AudioTrack::Open(const AudioPlan &plan, std::string &error) {
    channels_ = plan.setup.channels;
    if (!encoder_.Open(plan.setup, error)) return false;
    const int frame = encoder_.FrameSamples(), delay = encoder_.DelaySamples();
    if (frame <= 0 || delay <= 0) return true;
    skip_ = (delay + frame - 1) / frame;
    const long long pad =
        static_cast<long long>(skip_ * frame - delay) * encoder_.InputRate() / encoder_.StreamRate();
    if (pad == 0) return true;
    const std::vector<int16_t> silence(static_cast<size_t>(pad) * channels_, 0);
    if (!encoder_.Encode(silence.data(), static_cast<int>(pad), packets_, error)) return false;
    Queue();
    return true;
}

bool AudioTrack::StartLane(std::string &error) {
    const auto encode = [this](const int16_t *pcm, int frames, std::string &why) {
        return EncodeBlock(pcm, frames, why);
    };
    return lane_.Start(encode, channels_, error);
}

// Audio packets go out while they start within the input's length: what lies beyond
// is the encoder's start-up delay coming out at the end, and padding.
void AudioTrack::Queue() {
    for (const auto &p : packets_) {
        if (skip_ > 0) {
            --skip_;
            continue;
        }
        if (ended_ && out_ >= want_) break;
        PendingTag tag;
        tag.timestamp = SamplesMs(out_, encoder_.StreamRate());
        tag.payload.assign(p.data, p.data + p.size);
        out_ += p.samples;
        mux_.Push(std::move(tag));
    }
}

bool AudioTrack::Samples(const Event &e, std::string &error) {
    if (lane_.Running() ? !lane_.Submit(e.pcm, e.frames, error) : !EncodeBlock(e.pcm, e.frames, error)) return false;
    in_ += e.frames;
    return true;
}

// On the lane's thread while it runs.
bool AudioTrack::EncodeBlock(const int16_t *pcm, int frames, std::string &error) {
    const int block = encoder_.BlockFrames();
    for (int done = 0; done < frames; done += block) {
        const int n = std::min(block, frames - done);
        if (!encoder_.Encode(pcm + static_cast<size_t>(done) * channels_, n, packets_, error)) return false;
        Queue();
    }
    return true;
}

bool AudioTrack::Wait(std::string &error) { return !lane_.Running() || lane_.Wait(error); }

bool AudioTrack::Finish(std::string &error) {
    ended_ = true;
    want_ = in_ * encoder_.StreamRate() / encoder_.InputRate();
    for (int i = 0; i < kMaxFlushCalls; ++i) {
        if (!encoder_.Flush(packets_, error)) return false;
        if (packets_.empty()) break;
        Queue();
    }
    mux_.EndAudio();
    return true;
}

}  // namespace nflv
