// SPDX-License-Identifier: LGPL-2.1-or-later
#include "encode/encode.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <new>
#include <vector>

#include "common/messages.h"
#include "common/progress.h"
#include "encode/audio_track.h"
#include "encode/mux.h"
#include "encode/plan.h"
#include "encode/video_track.h"
#include "flv/writer.h"
#include "input/input.h"
#include "input/read_ahead.h"
#include "input/realtime.h"
#include "output/output.h"
#include "output/publish.h"

namespace nflv {

namespace {

// Each network wait while publishing: long enough for a far server, short enough that a dead one is noticed.
constexpr double kPublishTimeoutSeconds = 5;

std::string Seconds(double s) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", s);
    return text;
}

// One input through the plan's encoders into one FLV file or stream.
class EncodeRun {
public:
    EncodeRun(const EncodeOptions &o, const volatile std::sig_atomic_t &stop)
        : options_(o), opening_(PlanOpening(o)), stop_(stop) {}

    bool Run(std::string &error) {
        if (!OpenInput(error) || !Prepare(error)) return false;
        Progress progress(opening_.quiet, input_->Source().duration);
        Event e;
        // The first signal ends the input here and the file is finished with what is
        // encoded; a second one, at any point after, gives it up.
        while (!stop_ && input_->Read(e, error)) {
            if (e.kind == Event::kPicture ? !video_.Picture(e, keepsPictures_, error) : !audio_.Samples(e, error))
                return false;
            if (!mux_.Drain(writer_, error)) return false;
            progress.Update(video_.Written(), Done(), video_.Dropped());
        }
        const bool interrupted = stop_ != 0;
        if (interrupted) error.clear();  // a read cut short by the signal
        if (!error.empty()) return false;
        const std::string early = interrupted ? std::string() : input_->EndedEarly();
        if (interrupted && video_.Written() == 0 && audio_.SamplesIn() == 0) return Interrupted(error);
        if (!Finish(error)) return false;
        progress.Update(video_.Written(), Done(), video_.Dropped());
        progress.Finish();
        return Close(interrupted, early, error);
    }

private:
    // The input, cut to -ss and -t, read ahead on a thread of its own; OUTPUT checked.
    bool OpenInput(std::string &error) {
        const Opening &o = opening_;
        input_ = o.testSource ? OpenTestSource(o.testSeconds) : OpenMediaFile(o.input, error, &stop_, o.media);
        if (!input_) return false;
        if (!CheckOutput(o.output, o.checkedInput, o.overwrite, error)) return false;
        Say(o.messages, o.quiet);
        if (o.start > 0 || o.length > 0) input_ = Trim(std::move(input_), o.start, o.length);
        input_ = ReadAhead(std::move(input_), stop_);
        return true;
    }

    // The plan said step by step, each encoder opened after its step; then the input
    // started and the output opened with the streams' headers.
    bool Prepare(std::string &error) {
        plan_ = MakePlan(options_, input_->Source());
        const Plan &p = plan_;
        mux_.Start(p.video.on, p.audio.on);
        const auto step = [&](const Step &s) {
            Say(s.messages, opening_.quiet);
            error = s.error;
            return !s.Failed();
        };
        if (!step(p.streams)) return false;
        if (p.video.on && (!step(p.video.step) || !video_.Open(p.video, error))) return false;
        if (p.audio.on && (!step(p.audio.step) || !audio_.Open(p.audio, error))) return false;
        flv::StreamInfo info = p.info;
        if (p.audio.on) info.sampleRate = audio_.StreamRate();
        if (p.realTime) input_ = Paced(std::move(input_), stop_);
        if (!input_->Start(p.target, error)) return false;
        keepsPictures_ = input_->KeepsLastPicture();
        if (p.audioThread && !audio_.StartLane(error)) return false;
        std::unique_ptr<Sink> sink = p.output.publish ? OpenPublish(opening_.output, stop_, kPublishTimeoutSeconds,
                                                                    p.output.bitRate, error)
                                                      : OpenOutput(opening_.output, error, &stop_);
        if (!sink || !writer_.Open(std::move(sink), info, error)) return false;
        return writer_.WriteHeaders(p.video.on ? video_.SequenceHeader() : std::vector<uint8_t>{},
                                    p.audio.on ? audio_.SequenceHeader() : std::vector<uint8_t>{}, error);
    }

    bool Finish(std::string &error) {
        if (!audio_.Wait(error)) return false;
        if (plan_.video.on && !video_.Finish(error)) return false;
        if (plan_.audio.on && !audio_.Finish(error)) return false;
        return mux_.Drain(writer_, error);
    }

    bool Close(bool interrupted, const std::string &early, std::string &error) {
        const std::string &shown = plan_.output.shown;
        if (video_.Dropped() > 0)
            Note(opening_.quiet, std::to_string(video_.Dropped()) + " of " +
                                     std::to_string(video_.Written() + video_.Dropped()) +
                                     " frames dropped to keep up with real time");
        if (stop_ > 1) return Interrupted(error);
        if (!writer_.Close(Done(), error)) return false;
        // As ffmpeg, which still succeeds: the file is whole, there is only nothing in it.
        if (!interrupted && video_.Written() == 0 && audio_.SamplesOut() == 0) {
            Warn(shown + " holds no frames: " +
                 (opening_.start > 0 ? "the input has nothing after -ss " + Seconds(opening_.start)
                                     : "nothing came from the input") +
                 " (check -ss and -t)");
        }
        if (!early.empty()) {
            error = early + "; " + shown + " holds the first " + Seconds(Done()) + " seconds";
            return false;
        }
        if (!interrupted) return true;
        error = "interrupted; " + shown + " holds the first " + Seconds(Done()) + " seconds";
        return false;
    }

    bool Interrupted(std::string &error) {
        const bool aside = writer_.WritesAside();
        writer_.Abort();
        error = aside ? "interrupted; '" + opening_.output + "' is left as it was" : "interrupted";
        return false;
    }

    // Seconds of the longer stream written.
    double Done() const {
        const double v = plan_.video.on ? video_.End() : 0.0;
        const double a = plan_.audio.on ? audio_.Seconds() : 0.0;
        return std::max(v, a);
    }

    const EncodeOptions &options_;
    const Opening opening_;
    const volatile std::sig_atomic_t &stop_;
    Plan plan_;
    std::unique_ptr<Input> input_;
    Mux mux_;
    flv::Writer writer_;
    bool keepsPictures_ = false;
    VideoTrack video_{mux_, opening_.quiet};
    AudioTrack audio_{mux_};  // last: its lane's thread ends before the rest goes
};

}  // namespace

bool RunEncode(const EncodeOptions &options, const volatile std::sig_atomic_t &stop, std::string &error) {
    // A run that runs out of memory is gone, with what it wrote aside, before the message.
    try {
        if (EncodeRun(options, stop).Run(error)) return true;
    } catch (const std::bad_alloc &) {
        error = "not enough memory";
    }
    // Whatever a signal cut short says so, rather than how the cut showed.
    if (stop && error.rfind("interrupted", 0) != 0) error = "interrupted";
    return false;
}

}  // namespace nflv
