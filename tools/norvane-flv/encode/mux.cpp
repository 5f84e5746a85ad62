// SPDX-License-Identifier: LGPL-2.1-or-later
#include "encode/mux.h"

namespace nflv {

// Replaces the whole interleaver, so it has to run before the first Push; AudioTrack::Open may
// already queue tags while it feeds silence in.
void Mux::Start(bool video, bool audio) {
    std::lock_guard<std::mutex> lock(mutex_);
    order_ = Interleaver(video, audio);
}

void Mux::Push(PendingTag tag) {
    std::lock_guard<std::mutex> lock(mutex_);
    order_.Push(std::move(tag));
}

void Mux::EndVideo() {
    std::lock_guard<std::mutex> lock(mutex_);
    order_.EndVideo();
}

void Mux::EndAudio() {
    std::lock_guard<std::mutex> lock(mutex_);
    order_.EndAudio();
}

bool Mux::Pop(PendingTag &tag) {
    std::lock_guard<std::mutex> lock(mutex_);
    return order_.Pop(tag);
}

bool Mux::Drain(flv::Writer &writer, std::string &error) {
    PendingTag tag;
    // Each Pop takes the lock for itself and lets it go before the write, so the audio lane can
    // push while a slow output blocks. A tag whose write fails is already out of the queue.
    while (Pop(tag)) {
        const uint8_t *data = tag.payload.data();
        const size_t size = tag.payload.size();
        const bool ok = tag.video ? writer.WriteVideo(tag.timestamp, tag.key, data, size, error)
                                  : writer.WriteAudio(tag.timestamp, data, size, error);
        if (!ok) return false;
    }
    return true;
}

}  // namespace nflv
