// SPDX-License-Identifier: LGPL-2.1-or-later
// What an encode does, decided before anything is encoded: the one place where
// the command line becomes the settings of the input, the encoders, the FLV
// writer and the output, with what the run is to say of its choices. Nothing here
// opens, reads or writes anything.
#ifndef NORVANE_FLV_ENCODE_PLAN_H
#define NORVANE_FLV_ENCODE_PLAN_H

#include <cstdint>
#include <string>
#include <vector>

#include "common/messages.h"
#include "encode/encode.h"
#include "flv/writer.h"
#include "input/input.h"
#include "library/audio_encoder.h"
#include "library/video_encoder.h"

namespace nflv {

// What is said at one step of the run; an error ends the run there, after the messages.
struct Step {
    std::vector<Message> messages;
    std::string error;
    bool Failed() const { return !error.empty(); }
    void Note(std::string text) { messages.push_back({false, std::move(text)}); }
    void Warn(std::string text) { messages.push_back({true, std::move(text)}); }
};

// How the input is opened, and OUTPUT checked, before the input says what it holds.
struct Opening {
    bool testSource = false;
    double testSeconds = 0;
    std::string input;  // a media file, device or URL
    MediaOptions media;
    std::string checkedInput;  // what OUTPUT must not be: the input, unless the test source
    double start = 0, length = 0;  // -ss and -t; both 0: the whole input
    std::string output;
    Overwrite overwrite = Overwrite::kAsk;
    bool quiet = false;             // no notes, no progress line
    std::vector<Message> messages;  // the command line's own warnings
};
Opening PlanOpening(const EncodeOptions &options);

struct VideoPlan {
    bool on = false;
    VideoSetup setup;
    bool constantRate = false;  // -r: a frame every 1/rate seconds; else each picture at its own time
    Step step;                  // said before the encoder opens
};

struct AudioPlan {
    bool on = false;
    AudioSetup setup;
    Step step;
};

struct OutputPlan {
    bool publish = false;      // to an RTMP server
    uint64_t bitRate = 0;      // what the connection is sized for: the rates asked, bits a second
    std::string shown;         // OUTPUT as messages name it
};

struct Plan {
    Step streams;  // which streams, their size and rate, the tags
    Target target;
    VideoPlan video;
    AudioPlan audio;
    flv::StreamInfo info;  // the stream rate of AAC comes from its encoder
    bool realTime = false;      // held to the wall clock, dropping frames that come too late
    bool audioThread = false;   // sound encoded on a thread of its own beside the pictures
    OutputPlan output;
};
Plan MakePlan(const EncodeOptions &options, const SourceInfo &source);

}  // namespace nflv

#endif
