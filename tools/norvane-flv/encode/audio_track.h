// SPDX-License-Identifier: LGPL-2.1-or-later
// The audio lane: PCM of the input in, audio tags out, the encoder's start-up
// delay left out so that the first tag starts with the first sample. Beside the
// pictures it encodes on a thread of its own (AudioLane).
#ifndef NORVANE_FLV_ENCODE_AUDIO_TRACK_H
#define NORVANE_FLV_ENCODE_AUDIO_TRACK_H

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "encode/audio_lane.h"
#include "encode/mux.h"
#include "encode/plan.h"
#include "input/input.h"
#include "library/audio_encoder.h"

namespace nflv {

class AudioTrack {
public:
    explicit AudioTrack(Mux &mux) : mux_(mux) {}

    // Opens the encoder and hands it the silence that brings its delay to whole packets.
    bool Open(const AudioPlan &plan, std::string &error);
    // From here on each block is encoded on the lane's thread.
    bool StartLane(std::string &error);
    const std::vector<uint8_t> &SequenceHeader() const { return encoder_.SequenceHeader(); }
    int StreamRate() const { return encoder_.StreamRate(); }

    bool Samples(const Event &e, std::string &error);
    // Once every block handed to the lane is encoded, the encoder is this thread's again.
    bool Wait(std::string &error);
    // The input ended: what the encoder holds goes out, as far as the input's length.
    bool Finish(std::string &error);

    long long SamplesIn() const { return in_; }        // at the input's rate
    long long SamplesOut() const { return out_; }      // at the stream's rate
    double Seconds() const { return static_cast<double>(out_) / encoder_.StreamRate(); }

private:
    bool EncodeBlock(const int16_t *pcm, int frames, std::string &error);
    void Queue();

    Mux &mux_;
    AudioEncoder encoder_;
    int channels_ = 0;
    long long in_ = 0;
    std::atomic<long long> out_{0};  // the lane's thread counts it
    long long want_ = 0;             // at the end: the stream's length
    int skip_ = 0;                   // packets of start-up delay still to leave out
    bool ended_ = false;
    std::vector<AudioPacket> packets_;
    AudioLane lane_;  // last: its thread ends before what it encodes with goes
};

}  // namespace nflv

#endif
