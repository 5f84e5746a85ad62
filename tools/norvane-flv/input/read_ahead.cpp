// SPDX-License-Identifier: LGPL-2.1-or-later
#include "input/read_ahead.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/memory.h"

namespace nflv {

namespace {

// Enough to keep the encoders fed across a slow picture; a few 1080p pictures.
constexpr size_t kAheadBytes = 32u << 20;
// How often a waiting Read looks at the stop flag.
constexpr auto kStopPoll = std::chrono::milliseconds(20);
// How long the end waits for a read in progress. A pipe whose writer went quiet
// may never answer; the thread is then left to the end of the process.
constexpr auto kEndWait = std::chrono::seconds(1);
// The longest message a failure on the reading thread keeps.
constexpr size_t kMessageRoom = 1024;

struct Slot {
    Event::Kind kind = Event::kPicture;
    double time = 0, duration = 0;
    int frames = 0;
    std::vector<uint8_t> bgra;
    std::vector<int16_t> pcm;
    size_t Bytes() const { return bgra.size() + pcm.size() * sizeof(int16_t); }
};

// What the reading thread shares with the reader. The thread holds it too, so
// that a thread left behind still has what it works on.
struct Shared {
    std::unique_ptr<Input> inner;
    size_t pictureBytes = 0;
    int channels = 0;

    std::mutex mutex;
    std::condition_variable changed;
    std::deque<std::unique_ptr<Slot>> ready;
    std::vector<std::unique_ptr<Slot>> spare;
    size_t queued = 0;
    bool ended = false, quit = false, finished = false;
    std::string error;

    void Work() {
        // Nothing may leave the thread: what fails ends the input with a message.
        try {
            Loop();
        } catch (const std::bad_alloc &) {
            End("not enough memory to read the input");
        } catch (const std::exception &e) {
            End(e.what());
        }
        std::lock_guard<std::mutex> lock(mutex);
        finished = true;
        changed.notify_all();
    }

    // Into the room the message was given at Start: nothing is asked of the heap here.
    void End(const char *why) {
        std::lock_guard<std::mutex> lock(mutex);
        ended = true;
        error.assign(why, std::min(std::strlen(why), error.capacity()));
    }

    void Loop() {
        for (;;) {
            std::unique_ptr<Slot> slot;
            {
                std::unique_lock<std::mutex> lock(mutex);
                // One event always fits, however large, so a big picture cannot stall both sides.
                changed.wait(lock, [this] { return quit || ready.empty() || queued < kAheadBytes; });
                if (quit) break;
                if (!spare.empty()) {
                    slot = std::move(spare.back());
                    spare.pop_back();
                }
            }
            if (!slot) slot = std::make_unique<Slot>();
            Event e;
            std::string why;
            const bool ok = inner->Read(e, why);
            if (ok) Copy(e, *slot);
            if (!ok) return End(why.c_str());
            std::lock_guard<std::mutex> lock(mutex);
            const size_t bytes = slot->Bytes();
            ready.push_back(std::move(slot));
            queued += bytes;
            changed.notify_all();
        }
    }

    void Copy(const Event &e, Slot &s) const {
        s.kind = e.kind;
        s.time = e.time;
        s.duration = e.duration;
        s.frames = e.frames;
        if (e.kind == Event::kPicture) {
            s.bgra.assign(e.bgra, e.bgra + pictureBytes);
            s.pcm.clear();
        } else {
            s.pcm.assign(e.pcm, e.pcm + static_cast<size_t>(e.frames) * channels);
            s.bgra.clear();
        }
    }
};

class Ahead final : public Input {
public:
    Ahead(std::unique_ptr<Input> inner, const volatile std::sig_atomic_t &stop)
        : s_(std::make_shared<Shared>()), stop_(stop) {
        s_->inner = std::move(inner);
    }

    ~Ahead() override {
        if (!worker_.joinable()) return;
        std::unique_lock<std::mutex> lock(s_->mutex);
        s_->quit = true;
        s_->changed.notify_all();
        if (s_->changed.wait_for(lock, kEndWait, [this] { return s_->finished; })) {
            lock.unlock();
            worker_.join();
        } else {
            worker_.detach();
        }
    }

    const SourceInfo &Source() const override { return s_->inner->Source(); }

    bool Start(const Target &target, std::string &error) override {
        if (!s_->inner->Start(target, error)) return false;
        s_->pictureBytes = static_cast<size_t>(target.width) * target.height * 4;
        s_->channels = target.channels;
        s_->error.reserve(kMessageRoom);
        return StartThread(worker_, [s = s_] { s->Work(); }, error);
    }

    bool KeepsLastPicture() const override { return true; }

    // Asked once Read has returned false: the reading thread no longer reads by then.
    std::string EndedEarly() const override {
        std::lock_guard<std::mutex> lock(s_->mutex);
        return s_->ended ? s_->inner->EndedEarly() : std::string();
    }

    bool Read(Event &e, std::string &error) override {
        Shared &s = *s_;
        std::unique_lock<std::mutex> lock(s.mutex);
        // The picture before the last one goes back once a newer one was handed out.
        if (current_ && current_->kind == Event::kPicture) {
            if (lastPicture_) Recycle(std::move(lastPicture_));
            lastPicture_ = std::move(current_);
        } else if (current_) {
            Recycle(std::move(current_));
        }
        current_.reset();
        while (s.ready.empty() && !s.ended) {
            if (stop_) {
                error = "interrupted";
                return false;
            }
            s.changed.wait_for(lock, kStopPoll);
        }
        if (s.ready.empty()) {
            error = s.error;
            return false;
        }
        current_ = std::move(s.ready.front());
        s.ready.pop_front();
        s.queued -= current_->Bytes();
        s.changed.notify_all();
        e.kind = current_->kind;
        e.time = current_->time;
        e.duration = current_->duration;
        e.bgra = current_->kind == Event::kPicture ? current_->bgra.data() : nullptr;
        e.pcm = current_->kind == Event::kSamples ? current_->pcm.data() : nullptr;
        e.frames = current_->frames;
        return true;
    }

private:
    void Recycle(std::unique_ptr<Slot> slot) {
        s_->spare.push_back(std::move(slot));
        s_->changed.notify_all();
    }

    std::shared_ptr<Shared> s_;
    const volatile std::sig_atomic_t &stop_;
    std::thread worker_;
    std::unique_ptr<Slot> current_, lastPicture_;  // handed out, still in use
};

}  // namespace

std::unique_ptr<Input> ReadAhead(std::unique_ptr<Input> inner, const volatile std::sig_atomic_t &stop) {
    return std::make_unique<Ahead>(std::move(inner), stop);
}

}  // namespace nflv
