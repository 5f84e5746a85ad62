// SPDX-License-Identifier: LGPL-2.1-or-later
// Audio encoding on a thread of its own, beside the video encoder: blocks of PCM
// go in, in order, and a function of the caller's encodes each one there.
#ifndef NORVANE_FLV_ENCODE_AUDIO_LANE_H
#define NORVANE_FLV_ENCODE_AUDIO_LANE_H

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace nflv {

class AudioLane {
public:
    // Encodes `frames` frames of interleaved PCM; false with a message stops the lane.
    using Encode = std::function<bool(const int16_t *pcm, int frames, std::string &error)>;

    AudioLane() = default;
    AudioLane(const AudioLane &) = delete;
    AudioLane &operator=(const AudioLane &) = delete;
    ~AudioLane();

    // False, with a message, when the thread cannot start.
    bool Start(Encode encode, int channels, std::string &error);
    bool Running() const { return worker_.joinable(); }
    // Hands over a copy of the block; waits while a few are still to do. False once
    // an earlier block failed, with its message.
    bool Submit(const int16_t *pcm, int frames, std::string &error);
    // Returns once every block handed over is encoded; then the caller's encoder is
    // its own again until the next Submit.
    bool Wait(std::string &error);

private:
    void Work();
    void Loop();
    void Fail(const char *why);

    Encode encode_;
    int channels_ = 0;
    std::thread worker_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::vector<int16_t>> blocks_;
    std::vector<std::vector<int16_t>> spare_;
    bool busy_ = false, quit_ = false, failed_ = false;
    std::string error_;
};

}  // namespace nflv

#endif
