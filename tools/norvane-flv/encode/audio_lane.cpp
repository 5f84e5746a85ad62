// SPDX-License-Identifier: LGPL-2.1-or-later
#include "encode/audio_lane.h"

#include <algorithm>
#include <cstring>

#include "common/memory.h"

namespace nflv {

namespace {

// About a second of sound at most waits for the encoder.
constexpr size_t kMaxWaitingBlocks = 48;
// The longest message a failure on the lane's thread keeps.
constexpr size_t kMessageRoom = 256;

}  // namespace

AudioLane::~AudioLane() {
    if (!worker_.joinable()) return;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        quit_ = true;
    }
    changed_.notify_all();
    worker_.join();
}

bool AudioLane::Start(Encode encode, int channels, std::string &error) {
    encode_ = std::move(encode);
    channels_ = channels;
    error_.reserve(kMessageRoom);
    return StartThread(worker_, [this] { Work(); }, error);
}

bool AudioLane::Submit(const int16_t *pcm, int frames, std::string &error) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return failed_ || blocks_.size() < kMaxWaitingBlocks; });
    if (failed_) {
        error = error_;
        return false;
    }
    std::vector<int16_t> block;
    if (!spare_.empty()) {
        block = std::move(spare_.back());
        spare_.pop_back();
    }
    block.assign(pcm, pcm + static_cast<size_t>(frames) * channels_);
    blocks_.push_back(std::move(block));
    changed_.notify_all();
    return true;
}

bool AudioLane::Wait(std::string &error) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return failed_ || (blocks_.empty() && !busy_); });
    if (failed_) error = error_;
    return !failed_;
}

// Nothing may leave the thread: what fails stops the lane with a message.
void AudioLane::Work() {
    try {
        Loop();
    } catch (const std::bad_alloc &) {
        Fail("not enough memory to encode the audio");
    } catch (const std::exception &e) {
        Fail(e.what());
    }
}

// Into the room the message was given at Start: nothing is asked of the heap here.
void AudioLane::Fail(const char *why) {
    std::lock_guard<std::mutex> lock(mutex_);
    busy_ = false;
    failed_ = true;
    error_.assign(why, std::min(std::strlen(why), error_.capacity()));
    changed_.notify_all();
}

void AudioLane::Loop() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        changed_.wait(lock, [this] { return quit_ || !blocks_.empty(); });
        if (quit_) return;
        std::vector<int16_t> block = std::move(blocks_.front());
        blocks_.pop_front();
        busy_ = true;
        lock.unlock();
        std::string error;
        const bool ok = encode_(block.data(), static_cast<int>(block.size() / static_cast<size_t>(channels_)), error);
        lock.lock();
        busy_ = false;
        spare_.push_back(std::move(block));
        if (!ok) {
            failed_ = true;
            error_ = error;
            changed_.notify_all();
            return;
        }
        changed_.notify_all();
    }
}

}  // namespace nflv
