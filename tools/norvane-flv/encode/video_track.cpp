// SPDX-License-Identifier: LGPL-2.1-or-later
#include "encode/video_track.h"

#include <cstring>

#include "common/messages.h"

namespace nflv {

bool VideoTrack::Open(const VideoPlan &plan, std::string &error) {
    setup_ = plan.setup;
    constantRate_ = plan.constantRate;
    pacer_ = FramePacer(setup_.frameRate);
    return encoder_.Open(setup_, error);
}

// One frame at `ms` that lasts to `end` seconds. Behind the wall clock it is dropped
// instead, except the first frame, which starts the stream.
bool VideoTrack::EncodeFrame(const uint8_t *picture, uint32_t ms, double end, bool drop, std::string &error) {
    if (drop && (written_ > 0 || !submitted_.empty())) {
        if (dropped_++ == 0) Note(quiet_, "encoding falls behind real time; dropping frames to keep up");
        return true;
    }
    const unsigned char *payload;
    int size;
    bool key;
    submitted_.push_back({ms, end});
    if (!encoder_.Encode(picture, payload, size, key, error)) return false;
    // An encoder that holds a picture back hands it out later: outputs keep the pictures' order.
    if (size == 0) return true;
    const Submitted frame = submitted_.front();
    submitted_.pop_front();
    ++written_;
    end_ = frame.end;
    PendingTag tag;
    tag.video = true;
    tag.key = key;
    tag.timestamp = frame.ms;
    tag.payload.assign(payload, payload + size);
    mux_.Push(std::move(tag));
    return true;
}

// At a constant rate, the held picture fills the `times` slots before the pacer's next one.
bool VideoTrack::EncodeHeld(long long times, bool drop, std::string &error) {
    const Rational rate = setup_.frameRate;
    const long long first = pacer_.Slots() - times;
    for (long long slot = first; slot < first + times; ++slot) {
        const double end = static_cast<double>(slot + 1) * rate.den / rate.num;
        if (!EncodeFrame(held_.picture, pacer_.SlotMs(slot), end, drop, error)) return false;
    }
    return true;
}

// The library's rate budget takes the source's average rate.
bool VideoTrack::Picture(const Event &e, bool kept, std::string &error) {
    const double length = e.duration > 0 ? e.duration : 1.0 / setup_.frameRate.Value();
    if (!constantRate_) {
        uint32_t ms = 0;
        // A picture FLV cannot tell from the frame before it is left out, as ffmpeg's flv output does.
        return !times_.Take(e.time, ms) || EncodeFrame(e.bgra, ms, e.time + length, e.late, error);
    }
    if (!EncodeHeld(pacer_.Arrive(e.time), e.late, error)) return false;
    // A picture the input keeps is encoded where it lies; another is copied aside.
    if (kept) {
        held_.picture = e.bgra;
    } else {
        // Sized at the first such picture: an input that keeps its pictures needs no copy.
        held_.copy.resize(static_cast<size_t>(setup_.width) * setup_.height * 4);
        std::memcpy(held_.copy.data(), e.bgra, held_.copy.size());
        held_.picture = held_.copy.data();
    }
    held_.end = e.time + length;
    return true;
}

bool VideoTrack::Finish(std::string &error) {
    if (constantRate_ && !EncodeHeld(pacer_.Finish(held_.end), false, error)) return false;
    mux_.EndVideo();
    return true;
}

}  // namespace nflv
