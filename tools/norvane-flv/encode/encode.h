// SPDX-License-Identifier: LGPL-2.1-or-later
// The main job: one input (a media file or the test source) through the library's
// encoders into one FLV file.
#ifndef NORVANE_FLV_ENCODE_ENCODE_H
#define NORVANE_FLV_ENCODE_ENCODE_H

#include <csignal>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "common/media.h"
#include "output/output.h"

namespace nflv {

// What the command line asks of an encode, as it asked it: the plan turns it into
// each part's own settings.
struct EncodeOptions {
    std::string input;  // empty with the test source
    std::string output;
    bool testSource = false;
    double testSeconds = 5;
    VideoCodec video = VideoCodec::kH264;
    AudioCodec audio = AudioCodec::kAac;
    uint32_t videoBitRate = 800000;
    uint32_t audioBitRate = 128000;
    bool audioBitRateGiven = false;  // -b:a: a rate the codec lacks is said, a default's is not
    int width = 0;  // 0: the input's size
    int height = 0;
    Rational frameRate;         // unset: the input's rate
    int keyFrameInterval = 250; // -1: the codec's default
    int sampleRate = 0;         // 0: the codec's highest
    int channels = 0;           // 0: the input's, at most 2
    bool quiet = false;
    Overwrite overwrite = Overwrite::kAsk;
    double start = 0;    // -ss: seconds of the input skipped
    double length = 0;   // -t, or -to less -ss: seconds encoded; 0: to the end
    double end = 0;      // -to as given
    // The encoder bridge's parameters (H.263, H.264); 0 leaves each to the bridge.
    int preset = 0;           // 1 fastest .. 9 best (-preset)
    int threads = 0;          // 0..64 (-threads)
    uint32_t bufferBits = 0;  // rate-control buffer (-bufsize)
    std::vector<std::string> warnings;  // what the command line's choices change, one line each
    // Held to the wall clock: the input's own rate, frames dropped when encoding falls behind.
    bool realTime = false;
    // How INPUT is read, as ffmpeg's options before -i: -f names a demuxer or a
    // capture device (v4l2, alsa, x11grab, pulse, lavfi), -video_size and -framerate
    // are handed to it.
    std::string inputFormat;
    std::vector<std::pair<std::string, std::string>> inputOptions;
    double inputTimeout = 10;  // seconds a network input may send nothing; 0: for ever
};

// `stop` counts signals and is polled between frames: at 1 the input ends there and
// OUTPUT is finished with what was encoded (the run still fails, saying so); at 2 the
// run gives up and OUTPUT is left as it was.
bool RunEncode(const EncodeOptions &options, const volatile std::sig_atomic_t &stop, std::string &error);

}  // namespace nflv

#endif
