// SPDX-License-Identifier: LGPL-2.1-or-later
// The tags of both streams on their way to the FLV writer, in timestamp order:
// the audio lane pushes from its own thread while the main loop writes.
#ifndef NORVANE_FLV_ENCODE_MUX_H
#define NORVANE_FLV_ENCODE_MUX_H

#include <mutex>
#include <string>

#include "encode/timing.h"
#include "flv/writer.h"

namespace nflv {

class Mux {
public:
    // Which streams there are: a stream that is not there is not waited for.
    void Start(bool video, bool audio);
    void Push(PendingTag tag);
    void EndVideo();
    void EndAudio();
    // Writes every tag that is due.
    bool Drain(flv::Writer &writer, std::string &error);

private:
    bool Pop(PendingTag &tag);

    std::mutex mutex_;
    Interleaver order_{false, false};
};

}  // namespace nflv

#endif
