// SPDX-License-Identifier: LGPL-2.1-or-later
#include "encode/timing.h"

#include <algorithm>
#include <cmath>

namespace nflv {

// Turns times in seconds into frame slots and milliseconds by rounding to the nearest, and merges
// two tag queues by timestamp. Arrive takes picture times and Finish the end time; next_ is the
// slot after the last one filled, so a returned count covers the slots just before it.
long long FramePacer::SlotOf(double time) const {
    return std::max(0LL, std::llround(time * rate_.num / rate_.den));
}

long long FramePacer::Arrive(double time) {
    const long long slot = SlotOf(time);
    if (!started_) {
        // The frames start at the first picture, however late it comes.
        started_ = true;
        held_ = true;
        first_ = next_ = slot;
        return 0;
    }
    long long filled = 0;
    // A slot at or before next_ fills nothing, so the held picture is dropped and next_ never
    // moves back. At 10 frames/s, pictures at 0.0, 0.1 and 0.5 s land in slots 0, 1 and 5, and the
    // second fills 4.
    if (held_ && slot > next_) filled = slot - next_;
    next_ += filled;
    held_ = true;
    return filled;
}

long long FramePacer::Finish(double time) {
    if (!held_) return 0;
    held_ = false;
    // A source of one picture still makes one frame.
    const long long filled = std::max(SlotOf(time) - next_, next_ == first_ ? 1LL : 0LL);
    next_ += filled;
    return filled;
}

bool FrameTimes::Take(double time, uint32_t &ms) {
    // Clamped before the comparison, so two negative times both become 0 and the second is
    // refused.
    const long long t = std::clamp<long long>(std::llround(time * 1000), 0, UINT32_MAX);
    if (any_ && t <= last_) return false;
    any_ = true;
    last_ = t;
    ms = static_cast<uint32_t>(t);
    return true;
}

uint32_t FramePacer::SlotMs(long long slot) const {
    return static_cast<uint32_t>(std::llround(static_cast<double>(slot) * 1000.0 * rate_.den / rate_.num));
}

uint32_t SamplesMs(long long samples, int rate) {
    return static_cast<uint32_t>(std::llround(static_cast<double>(samples) * 1000.0 / rate));
}

void Interleaver::Push(PendingTag tag) { (tag.video ? video_ : audio_).push_back(std::move(tag)); }

bool Interleaver::Pop(PendingTag &tag) {
    std::deque<PendingTag> *from = nullptr;
    if (!video_.empty() && !audio_.empty()) {
        from = video_.front().timestamp <= audio_.front().timestamp ? &video_ : &audio_;
    } else if (!video_.empty() && !audioOpen_) {
        from = &video_;
    } else if (!audio_.empty() && !videoOpen_) {
        from = &audio_;
    }
    if (!from) return false;
    tag = std::move(from->front());
    from->pop_front();
    return true;
}

}  // namespace nflv
