// SPDX-License-Identifier: LGPL-2.1-or-later
// What libavformat reads INPUT with: its first video and first audio stream, what
// it says of them, and every wait bounded: a stop ends one, and a network input
// that sends nothing for the time allowed ends the input.
#ifndef NORVANE_FLV_INPUT_DEMUXER_H
#define NORVANE_FLV_INPUT_DEMUXER_H

extern "C" {
#include <libavformat/avformat.h>
}

#include <chrono>
#include <csignal>
#include <string>

#include "common/address.h"
#include "input/input.h"

namespace nflv {

std::string AvError(int code);

class Demuxer {
public:
    Demuxer() = default;
    Demuxer(const Demuxer &) = delete;
    Demuxer &operator=(const Demuxer &) = delete;
    ~Demuxer() { avformat_close_input(&fmt_); }

    // Reading stops with an error once `stop` is set, even inside a read that waits.
    bool Open(const std::string &path, const volatile std::sig_atomic_t *stop, const MediaOptions &options,
              std::string &error);
    // The streams read: the first video stream that is not an attached picture, the first
    // audio stream; either may be null, not both.
    AVStream *Video() const { return video_; }
    AVStream *Audio() const { return audio_; }
    SourceInfo Describe() const;
    // Only `video` and `audio` are read from here on.
    void Keep(bool video, bool audio);
    bool Seek(double seconds);
    // As av_read_frame; a network input gone quiet fails with TimedOut().
    int Read(AVPacket *packet);
    bool TimedOut() const { return timedOut_; }
    // Seconds from the input's start of `ts` in `timeBase`.
    double Seconds(int64_t ts, AVRational timeBase) const;
    // Why a call failed: libavformat's words, or the input's silence.
    std::string Why(int code) const;
    std::string TimeoutText() const;
    // The input as messages name it: a stream name can be a secret key.
    std::string Shown() const { return ShownAddress(path_); }

private:
    using Clock = std::chrono::steady_clock;

    static int Interrupted(void *opaque);
    // A time-out stays: libavformat keeps the error and may hand out packets it held first.
    void Arm() { deadline_ = Clock::now() + timeout_; }
    bool IsLive() const;

    std::string path_;
    const volatile std::sig_atomic_t *stop_ = nullptr;
    AVFormatContext *fmt_ = nullptr;
    AVStream *video_ = nullptr, *audio_ = nullptr;
    Clock::duration timeout_ = Clock::duration::zero();
    double timeoutSeconds_ = 0;
    Clock::time_point deadline_;
    int64_t bytesSeen_ = 0;
    bool timedOut_ = false;
    int64_t start_ = 0;  // the input's first time, in AV_TIME_BASE
};

}  // namespace nflv

#endif
