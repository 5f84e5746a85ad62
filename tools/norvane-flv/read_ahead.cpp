// SPDX-License-Identifier: LGPL-2.1-or-later
#include "read_ahead.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace nflv {

namespace {

// Enough to keep the encoders fed across a slow picture; a few 1080p pictures.
constexpr size_t kAheadBytes = 32u << 20;
// How often a waiting Read looks at the stop flag.
constexpr auto kStopPoll = std::chrono::milliseconds(20);

// One event with its own copy of the data. Slots circulate: Work fills one, ready_ queues it, Read
// holds it as current_ (a picture then as lastPicture_), and spare_ keeps it for Work to fill
// again.
struct Slot {
    Event::Kind kind = Event::kPicture;
    double time = 0, duration = 0;
    int frames = 0;
    std::vector<uint8_t> bgra;
    std::vector<int16_t> pcm;
    size_t Bytes() const { return bgra.size() + pcm.size() * sizeof(int16_t); }
};

// Calls the inner input's Read on a thread of its own and hands the events out in the same order.
// The mutex guards the queue, the spare slots and the end flags, but is not held while the inner
// input reads. Start must succeed before Read: without the thread nothing fills the queue or sets
// ended_, and Read would wait until `stop`.
class Ahead final : public Input {
public:
    Ahead(std::unique_ptr<Input> inner, const volatile std::sig_atomic_t &stop)
        : inner_(std::move(inner)), stop_(stop) {}

    ~Ahead() override {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            // Set under the lock, so the thread cannot miss it between testing its condition and
            // going to sleep. An inner Read already running is waited for by the join.
            quit_ = true;
        }
        changed_.notify_all();
        if (worker_.joinable()) worker_.join();
    }

    const SourceInfo &Source() const override { return inner_->Source(); }

    bool Start(const Target &target, std::string &error) override {
        if (!inner_->Start(target, error)) return false;
        // Set before the thread starts, because Copy reads it without the lock. 1920x1080 gives
        // 8,294,400 bytes.
        pictureBytes_ = static_cast<size_t>(target.width) * target.height * 4;
        channels_ = target.channels;
        worker_ = std::thread([this] { Work(); });
        return true;
    }

    bool KeepsLastPicture() const override { return true; }

    // Asked once Read has returned false: the reading thread has finished by then.
    std::string EndedEarly() const override {
        std::lock_guard<std::mutex> lock(mutex_);
        // After an interrupted Read the thread may still be inside the inner input, so that is
        // asked only once ended_ is set.
        return ended_ ? inner_->EndedEarly() : std::string();
    }

    bool Read(Event &e, std::string &error) override {
        std::unique_lock<std::mutex> lock(mutex_);
        // The picture before the last one goes back once a newer one was handed out.
        if (current_ && current_->kind == Event::kPicture) {
            // If Reads give picture A, samples, then picture B, A stays valid beside B and is
            // recycled by the Read after B. Samples last only until the next Read.
            if (lastPicture_) Recycle(std::move(lastPicture_));
            lastPicture_ = std::move(current_);
        } else if (current_) {
            Recycle(std::move(current_));
        }
        current_.reset();
        // Events queued before the end or an error are still handed out first, and `stop` is
        // looked at only when the queue is empty.
        while (ready_.empty() && !ended_) {
            if (stop_) {
                error = "interrupted";
                return false;
            }
            changed_.wait_for(lock, kStopPoll);
        }
        if (ready_.empty()) {
            error = error_;
            return false;
        }
        current_ = std::move(ready_.front());
        ready_.pop_front();
        queued_ -= current_->Bytes();
        changed_.notify_all();
        e.kind = current_->kind;
        e.time = current_->time;
        e.duration = current_->duration;
        // These point into the slot, which current_ keeps alive; moving the slot's pointer later
        // does not move the data.
        e.bgra = current_->kind == Event::kPicture ? current_->bgra.data() : nullptr;
        e.pcm = current_->kind == Event::kSamples ? current_->pcm.data() : nullptr;
        e.frames = current_->frames;
        return true;
    }

private:
    void Recycle(std::unique_ptr<Slot> slot) {
        spare_.push_back(std::move(slot));
        changed_.notify_all();
    }

    void Work() {
        for (;;) {
            std::unique_ptr<Slot> slot;
            {
                std::unique_lock<std::mutex> lock(mutex_);
                // One event always fits, however large, so a big picture cannot stall both sides.
                changed_.wait(lock, [this] { return quit_ || ready_.empty() || queued_ < kAheadBytes; });
                if (quit_) return;
                if (!spare_.empty()) {
                    slot = std::move(spare_.back());
                    spare_.pop_back();
                }
            }
            if (!slot) slot = std::make_unique<Slot>();
            Event e;
            std::string error;
            const bool ok = inner_->Read(e, error);
            // Done outside the lock: the slot is in no queue yet, and only this thread calls the
            // inner Read that could replace the event's data.
            if (ok) Copy(e, *slot);
            std::lock_guard<std::mutex> lock(mutex_);
            if (!ok) {
                ended_ = true;
                error_ = error;
                changed_.notify_all();
                return;
            }
            // The limit is tested before reading, so it can be passed by one event: four 1080p
            // pictures are 33,177,600 bytes, under the 33,554,432 allowed, and a fifth is still
            // read.
            queued_ += slot->Bytes();
            ready_.push_back(std::move(slot));
            changed_.notify_all();
        }
    }

    void Copy(const Event &e, Slot &s) const {
        s.kind = e.kind;
        s.time = e.time;
        s.duration = e.duration;
        s.frames = e.frames;
        if (e.kind == Event::kPicture) {
            s.bgra.assign(e.bgra, e.bgra + pictureBytes_);
            // Emptied so that Bytes counts only this event's data in a reused slot.
            s.pcm.clear();
        } else {
            // `frames` counts samples per channel: 1024 frames of 2 channels copy 2048 values.
            s.pcm.assign(e.pcm, e.pcm + static_cast<size_t>(e.frames) * channels_);
            s.bgra.clear();
        }
    }

    std::unique_ptr<Input> inner_;
    const volatile std::sig_atomic_t &stop_;
    size_t pictureBytes_ = 0;
    int channels_ = 0;
    std::thread worker_;

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::unique_ptr<Slot>> ready_;
    std::vector<std::unique_ptr<Slot>> spare_;
    std::unique_ptr<Slot> current_, lastPicture_;
    size_t queued_ = 0;
    bool ended_ = false, quit_ = false;
    std::string error_;
};

}  // namespace

std::unique_ptr<Input> ReadAhead(std::unique_ptr<Input> inner, const volatile std::sig_atomic_t &stop) {
    return std::make_unique<Ahead>(std::move(inner), stop);
}

}  // namespace nflv
