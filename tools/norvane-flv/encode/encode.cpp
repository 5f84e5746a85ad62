// SPDX-License-Identifier: LGPL-2.1-or-later
#include "encode/encode.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "common/address.h"
#include "encode/audio_lane.h"
#include "library/audio_encoder.h"
#include "library/codec_table.h"
#include "library/rates.h"
#include "library/video_encoder.h"
#include "flv/writer.h"
#include "input/input.h"
#include "output/output.h"
#include "common/progress.h"
#include "output/publish.h"
#include "input/read_ahead.h"
#include "input/realtime.h"
#include "encode/timing.h"

#ifndef NORVANE_FLV_VERSION
#define NORVANE_FLV_VERSION "0"
#endif

namespace nflv {

namespace {

// An engine's delay and last partial frame come out in a few calls; this bounds a misbehaving one.
constexpr int kMaxFlushCalls = 64;
constexpr Rational kDefaultFrameRate = {25, 1};
constexpr int kDefaultKeyFrameInterval = 250;
// The most FLV's millisecond timestamps carry for players and FFmpeg to tell the rate;
// a source's "rate" above it is a time base, not a rate.
constexpr Rational kMaxFrameRate = {240, 1};
// Each network wait while publishing: long enough for a far server, short enough that a dead one is noticed.
constexpr double kPublishTimeoutSeconds = 5;
// Sleeps while holding to the wall clock are cut into steps, so that a stop is noticed at once.
constexpr double kSleepStepSeconds = 0.05;

void Note(const EncodeOptions &o, const std::string &text) {
    if (!o.quiet) std::fprintf(stderr, "norvane-flv: %s\n", text.c_str());
}

// What the program changed from what was asked or given: shown even with --quiet.
void Warn(const std::string &text) { std::fprintf(stderr, "norvane-flv: warning: %s\n", text.c_str()); }

std::string Size(int w, int h) { return std::to_string(w) + "x" + std::to_string(h); }

std::string RateText(Rational r) {
    return r.den == 1 ? std::to_string(r.num) : std::to_string(r.num) + "/" + std::to_string(r.den);
}

std::string Seconds(double s) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", s);
    return text;
}

class Job {
public:
    Job(const EncodeOptions &o, const volatile std::sig_atomic_t &stop) : o_(o), stop_(stop) {}

    bool Run(std::string &error) {
        if (o_.testSource) {
            input_ = OpenTestSource(o_.testSeconds);
        } else {
            MediaOptions how;
            how.format = o_.inputFormat;
            how.demuxer = o_.inputOptions;
            how.timeoutSeconds = o_.inputTimeout;
            input_ = OpenMediaFile(o_.input, error, &stop_, how);
        }
        if (!input_) return false;
        if (!CheckOutput(o_.output, o_.testSource ? std::string() : o_.input, o_.overwrite, error)) return false;
        for (const auto &w : o_.warnings) Warn(w);
        if (o_.start > 0 || o_.length > 0) input_ = Trim(std::move(input_), o_.start, o_.length);
        input_ = ReadAhead(std::move(input_), stop_);
        if (!Choose(error) || !OpenEncoders(error) || !input_->Start(target_, error)) return false;
        realTime_ = o_.realTime || input_->Source().live;
        // Sound is encoded beside the pictures; paced output keeps it in step instead.
        if (audio_ && video_ && !realTime_ &&
            !lane_.Start([this](const int16_t *pcm, int frames, std::string &why) { return EncodeBlock(pcm, frames, why); },
                         target_.channels, error))
            return false;
        const uint64_t bitRate = (video_ ? o_.videoBitRate : 0) + (audio_ ? o_.audioBitRate : 0);
        std::unique_ptr<Sink> sink = IsPublishUrl(o_.output)
                                         ? OpenPublish(o_.output, stop_, kPublishTimeoutSeconds, bitRate, error)
                                         : OpenOutput(o_.output, error, &stop_);
        if (!sink || !writer_.Open(std::move(sink), info_, error)) return false;
        if (!writer_.WriteHeaders(video_ ? venc_.SequenceHeader() : std::vector<uint8_t>{},
                                  audio_ ? aenc_.SequenceHeader() : std::vector<uint8_t>{}, error))
            return false;

        const SourceInfo &src = input_->Source();
        Progress progress(o_.quiet, src.duration);
        Event e;
        // The first signal ends the input here and the file is finished with what is
        // encoded; a second one, at any point after, gives it up.
        while (!stop_ && input_->Read(e, error)) {
            if (realTime_ && !HoldToClock(e)) break;  // a signal came while waiting
            if (e.kind == Event::kPicture ? !Picture(e, error) : !Samples(e, error)) return false;
            if (!Drain(error)) return false;
            progress.Update(videoOut_, Done(), dropped_);
        }
        const bool interrupted = stop_ != 0;
        if (interrupted) error.clear();  // a read cut short by the signal
        if (!error.empty()) return false;
        const std::string early = interrupted ? std::string() : input_->EndedEarly();
        if (interrupted && videoOut_ == 0 && audioIn_ == 0) return Interrupted(error);
        if (!Finish(error) || !Drain(error)) return false;
        progress.Update(videoOut_, Done(), dropped_);
        progress.Finish();
        if (dropped_ > 0)
            Note(o_, std::to_string(dropped_) + " of " + std::to_string(videoOut_ + dropped_) +
                         " frames dropped to keep up with real time");
        if (stop_ > 1) return Interrupted(error);
        if (!writer_.Close(Done(), error)) return false;
        // As ffmpeg, which still succeeds: the file is whole, there is only nothing in it.
        if (!interrupted && videoOut_ == 0 && audioOut_ == 0) {
            Warn(Shown() + " holds no frames: " +
                 (o_.start > 0 ? "the input has nothing after -ss " + Seconds(o_.start) : "nothing came from the input") +
                 " (check -ss and -t)");
        }
        if (!early.empty()) {
            error = early + "; " + Shown() + " holds the first " + Seconds(Done()) + " seconds";
            return false;
        }
        if (!interrupted) return true;
        error = "interrupted; " + Shown() + " holds the first " + Seconds(Done()) + " seconds";
        return false;
    }

private:
    bool Interrupted(std::string &error) {
        const bool aside = writer_.WritesAside();
        writer_.Abort();
        error = aside ? "interrupted; '" + o_.output + "' is left as it was" : "interrupted";
        return false;
    }

    // The output as messages name it; a publishing URL without its stream key.
    std::string Shown() const {
        if (IsStandardOutput(o_.output)) return "the stream";
        if (IsPublishUrl(o_.output)) return "the stream to " + RedactedUrl(o_.output);
        return "'" + o_.output + "'";
    }

    // Waits until the event is due; a picture that comes too late has its frames dropped.
    // False when stopped meanwhile. Each stream keeps its own clock: a decoder's delay
    // (a frame-threaded one holds a picture per thread) puts the first picture after
    // the sound of the same time, and that is not falling behind.
    bool HoldToClock(const Event &e) {
        const bool picture = e.kind == Event::kPicture;
        RealTimeClock &clock = picture ? videoClock_ : audioClock_;
        const double time = picture ? e.time : static_cast<double>(audioIn_) / target_.sampleRate;
        for (;;) {
            const double wait = clock.Wait(time, RealTimeClock::Clock::now());
            if (wait <= 0) break;
            if (stop_) return false;
            std::this_thread::sleep_for(std::chrono::duration<double>(std::min(wait, kSleepStepSeconds)));
        }
        late_ = picture && clock.TooLate(time, RealTimeClock::Clock::now());
        return true;
    }

    double Done() const {
        const double v = video_ ? videoEnd_ : 0.0;
        const double a = audio_ ? static_cast<double>(audioOut_) / aenc_.StreamRate() : 0.0;
        return std::max(v, a);
    }

    bool Choose(std::string &error) {
        const SourceInfo &src = input_->Source();
        const std::string name = o_.testSource ? "the test source" : "'" + ShownAddress(o_.input) + "'";
        video_ = o_.video != VideoCodec::kNone && src.hasVideo;
        audio_ = o_.audio != AudioCodec::kNone && src.hasAudio;
        if (!video_ && !audio_) {
            error = name + " has no " + (o_.video == VideoCodec::kNone ? "audio" : "video") + " stream to encode";
            return false;
        }
        if (o_.video != VideoCodec::kNone && !video_) Note(o_, name + " has no video stream; writing audio only");
        if (o_.audio != AudioCodec::kNone && !audio_) Note(o_, name + " has no audio stream; writing video only");

        target_.video = video_;
        target_.audio = audio_;
        if (video_) {
            int w = o_.width, h = o_.height;
            const VideoRow &row = Row(o_.video);
            const bool even = row.evenSize;
            const auto fits = [&](int x, int y) {
                return x >= row.leastSize && y >= row.leastSize && x <= row.mostSize && y <= row.mostSize;
            };
            const std::string takes = std::string(row.display) + " takes sizes from " +
                                      Size(row.leastSize, row.leastSize) + " to " + Size(row.mostSize, row.mostSize);
            if (w == 0) {
                w = src.width;
                h = src.height;
                // Pixels that are not square are stretched, so the picture looks as it did.
                const Rational sar = src.sampleAspect;
                const bool stretched = sar.num > 0 && sar.den > 0 && sar.num != sar.den;
                if (stretched) w = static_cast<int>(std::lround(static_cast<double>(src.width) * sar.num / sar.den));
                // A source's odd size loses its last column or row rather than failing.
                const int evenW = even ? w & ~1 : w, evenH = even ? h & ~1 : h;
                if (!fits(evenW, evenH)) {
                    error = "the video of " + name + " is " + Size(src.width, src.height) +
                            (stretched ? " (" + Size(w, h) + " in square pixels)" : "") + "; " + takes +
                            ": choose one with --size";
                    return false;
                }
                if (stretched)
                    Warn(Size(src.width, src.height) + " with pixels " + std::to_string(sar.num) + ":" +
                         std::to_string(sar.den) + " wide is scaled to " + Size(evenW, h) + " square pixels");
                if (evenW != w || evenH != h)
                    Warn(Size(w, h) + " is rounded to " + Size(evenW, evenH) + ": " + VideoCodecName(o_.video) +
                         " takes only even sizes");
                w = evenW;
                h = evenH;
            } else if (even && (w % 2 || h % 2)) {
                error = std::string(VideoCodecName(o_.video)) + " takes only even sizes, not --size " + Size(w, h);
                return false;
            } else if (!fits(w, h)) {
                error = takes + ", not --size " + Size(w, h);
                return false;
            }
            rate_ = o_.frameRate.den ? o_.frameRate : src.frameRate;
            if (o_.frameRate.den && rate_.Value() > kMaxFrameRate.Value()) {
                Warn("-r " + RateText(rate_) + " is more than FLV's millisecond clock carries; using " +
                     RateText(kMaxFrameRate));
                rate_ = kMaxFrameRate;
            } else if (!rate_.den || rate_.Value() > kMaxFrameRate.Value()) {
                if (rate_.den && !o_.testSource)
                    Warn(name + " gives " + RateText(rate_) + " as its frame rate, which is none; using " +
                         RateText(kDefaultFrameRate) + " (-r sets one)");
                rate_ = kDefaultFrameRate;
            }
            target_.width = w;
            target_.height = h;
            target_.frameRate = rate_;
        }
        if (audio_) {
            target_.channels = o_.channels ? o_.channels : std::clamp(src.channels, 1, 2);
        }
        return true;
    }

    // The tags onMetaData carries, as players show them; the others are named in one warning.
    void Tags() {
        static const char *const kCarried[] = {"title", "artist", "comment"};
        // A container's bookkeeping, not the user's: no one misses it.
        static const char *const kBookkeeping[] = {"encoder", "major_brand", "minor_version", "compatible_brands"};
        std::vector<std::string> dropped;
        for (const auto &t : input_->Source().tags) {
            const auto is = [&](const char *n) { return t.first == n; };
            if (std::any_of(std::begin(kCarried), std::end(kCarried), is)) {
                info_.tags.push_back(t);
            } else if (std::none_of(std::begin(kBookkeeping), std::end(kBookkeeping), is)) {
                dropped.push_back(t.first);
            }
        }
        if (dropped.empty()) return;
        std::sort(dropped.begin(), dropped.end());
        std::string names;
        for (const auto &d : dropped) names += (names.empty() ? "" : ", ") + d;
        Warn("tags not carried into the FLV file: " + names);
    }

    bool OpenEncoders(std::string &error) {
        info_.encoder = "norvane-flv " NORVANE_FLV_VERSION;
        Tags();
        if (video_) {
            VideoSetup s;
            s.codec = o_.video;
            s.width = target_.width;
            s.height = target_.height;
            RateChoice rate;
            if (!ChooseVideoRate(o_.video, o_.videoBitRate, rate_, rate, error)) return false;
            if (!rate.warning.empty()) Warn(rate.warning);
            s.bitRate = rate.rate;
            s.frameRate = rate_;
            s.keyFrameInterval = o_.keyFrameInterval;
            if (Row(o_.video).bridge) {
                s.preset = o_.preset;
                s.threads = o_.threads;
                s.bufferBits = o_.bufferBits;
            } else {
                const char *name = VideoCodecName(o_.video);
                if (o_.preset) Warn(std::string(name) + " takes no -preset; ignored");
                if (o_.threads) Warn(std::string(name) + " takes no -threads; ignored");
                if (o_.bufferBits) Warn(std::string(name) + " takes no -bufsize; ignored");
            }
            if (!venc_.Open(s, error)) return false;
            info_.hasVideo = true;
            info_.videoCodec = static_cast<uint8_t>(Row(o_.video).flvId);
            info_.width = s.width;
            info_.height = s.height;
            info_.frameRate = rate_.Value();
            info_.expectedKeyframes = ExpectedKeyframes();
            pacer_ = FramePacer(rate_);
            constantRate_ = o_.frameRate.den != 0;
        }
        if (audio_) {
            AudioSetup s;
            s.codec = o_.audio;
            s.sampleRate = o_.sampleRate ? o_.sampleRate : HighestSampleRate(o_.audio);
            s.channels = target_.channels;
            RateChoice rate;
            // A sample rate the codec lacks is the encoder's to refuse, with its own message.
            if (SoundRateCode(o_.audio, s.sampleRate) != 0 &&
                !ChooseAudioRate(o_.audio, s.sampleRate, s.channels, o_.audioBitRate, rate, error))
                return false;
            if (!rate.warning.empty() && o_.audioBitRateGiven) Warn(rate.warning);
            s.bitRate = rate.rate ? rate.rate : o_.audioBitRate;
            if (!aenc_.Open(s, error)) return false;
            target_.sampleRate = aenc_.InputRate();
            info_.hasAudio = true;
            info_.audioCodec = static_cast<uint8_t>(Row(o_.audio).flvId);
            info_.sampleRate = aenc_.StreamRate();
            info_.stereo = s.channels == 2;
        }
        mux_ = Interleaver(video_, audio_);
        return !audio_ || SkipDelay(error);
    }

    // From the input's length, for the room the file's index is given in front: a
    // codec's own choice (-g -1) counts as x264's.
    int ExpectedKeyframes() const {
        const double frames = input_->Source().duration * rate_.Value();
        const int distance = o_.keyFrameInterval > 0 ? o_.keyFrameInterval : kDefaultKeyFrameInterval;
        return frames > 0 ? static_cast<int>(std::min(frames / distance + 1, 1e6)) : 0;
    }

    // The encoder's start-up delay would put every sound late. Silence in front brings the
    // delay to whole packets, and those packets are left out, so that the first packet
    // written starts with the first sample of the input.
    bool SkipDelay(std::string &error) {
        const int frame = aenc_.FrameSamples(), delay = aenc_.DelaySamples();
        if (frame <= 0 || delay <= 0) return true;
        skip_ = (delay + frame - 1) / frame;
        const long long pad = static_cast<long long>(skip_ * frame - delay) * aenc_.InputRate() / aenc_.StreamRate();
        if (pad == 0) return true;
        const std::vector<int16_t> silence(static_cast<size_t>(pad) * target_.channels, 0);
        if (!aenc_.Encode(silence.data(), static_cast<int>(pad), packets_, error)) return false;
        Queue();
        return true;
    }

    // One frame at `ms` that lasts to `end` seconds. Behind the wall clock it is dropped
    // instead, except the first frame, which starts the stream.
    bool EncodeFrame(const uint8_t *picture, uint32_t ms, double end, bool drop, std::string &error) {
        if (drop && (videoOut_ > 0 || !submitted_.empty())) {
            if (dropped_++ == 0) Note(o_, "encoding falls behind real time; dropping frames to keep up");
            return true;
        }
        const unsigned char *payload;
        int size;
        bool key;
        submitted_.push_back({ms, end});
        if (!venc_.Encode(picture, payload, size, key, error)) return false;
        // An encoder that holds a picture back hands it out later: outputs keep the pictures' order.
        if (size == 0) return true;
        const Submitted frame = submitted_.front();
        submitted_.pop_front();
        ++videoOut_;
        videoEnd_ = frame.end;
        PendingTag tag;
        tag.video = true;
        tag.key = key;
        tag.timestamp = frame.ms;
        tag.payload.assign(payload, payload + size);
        std::lock_guard<std::mutex> lock(muxMutex_);
        mux_.Push(std::move(tag));
        return true;
    }

    // At a constant rate, the held picture fills the `times` slots before the pacer's next one.
    bool EncodeHeld(long long times, bool drop, std::string &error) {
        const long long first = pacer_.Slots() - times;
        for (long long slot = first; slot < first + times; ++slot) {
            const double end = static_cast<double>(slot + 1) * rate_.den / rate_.num;
            if (!EncodeFrame(heldPicture_, pacer_.SlotMs(slot), end, drop, error)) return false;
        }
        return true;
    }

    // Each picture is a frame at its own time, as FLV's timestamps carry it (the
    // library's rate budget takes the source's average rate); -r holds a constant
    // rate instead, repeating and dropping pictures for it.
    bool Picture(const Event &e, std::string &error) {
        const double length = e.duration > 0 ? e.duration : 1.0 / rate_.Value();
        if (!constantRate_) {
            uint32_t ms = 0;
            // A picture FLV cannot tell from the frame before it is left out, as ffmpeg's flv output does.
            return !times_.Take(e.time, ms) || EncodeFrame(e.bgra, ms, e.time + length, late_, error);
        }
        if (!EncodeHeld(pacer_.Arrive(e.time), late_, error)) return false;
        // A picture the input keeps is encoded where it lies; another is copied aside.
        if (input_->KeepsLastPicture()) {
            heldPicture_ = e.bgra;
        } else {
            // Sized at the first such picture: an input that keeps its pictures needs no copy.
            held_.resize(static_cast<size_t>(info_.width) * info_.height * 4);
            std::memcpy(held_.data(), e.bgra, held_.size());
            heldPicture_ = held_.data();
        }
        end_ = e.time + length;
        return true;
    }

    // Audio packets go out while they start within the input's length: what lies beyond
    // is the encoder's start-up delay coming out at the end, and padding.
    void Queue() {
        for (const auto &p : packets_) {
            if (skip_ > 0) {
                --skip_;
                continue;
            }
            if (ended_ && audioOut_ >= want_) break;
            PendingTag tag;
            tag.timestamp = SamplesMs(audioOut_, aenc_.StreamRate());
            tag.payload.assign(p.data, p.data + p.size);
            audioOut_ += p.samples;
            std::lock_guard<std::mutex> lock(muxMutex_);
            mux_.Push(std::move(tag));
        }
    }

    bool Samples(const Event &e, std::string &error) {
        if (lane_.Running() ? !lane_.Submit(e.pcm, e.frames, error) : !EncodeBlock(e.pcm, e.frames, error))
            return false;
        audioIn_ += e.frames;
        return true;
    }

    // On the audio lane's thread while it runs.
    bool EncodeBlock(const int16_t *pcm, int frames, std::string &error) {
        const int block = aenc_.BlockFrames();
        for (int done = 0; done < frames; done += block) {
            const int n = std::min(block, frames - done);
            if (!aenc_.Encode(pcm + static_cast<size_t>(done) * target_.channels, n, packets_, error)) return false;
            Queue();
        }
        return true;
    }

    bool Finish(std::string &error) {
        if (lane_.Running() && !lane_.Wait(error)) return false;
        if (video_) {
            if (constantRate_ && !EncodeHeld(pacer_.Finish(end_), false, error)) return false;
            std::lock_guard<std::mutex> lock(muxMutex_);
            mux_.EndVideo();
        }
        if (audio_) {
            ended_ = true;
            want_ = audioIn_ * aenc_.StreamRate() / aenc_.InputRate();
            for (int i = 0; i < kMaxFlushCalls; ++i) {
                if (!aenc_.Flush(packets_, error)) return false;
                if (packets_.empty()) break;
                Queue();
            }
            std::lock_guard<std::mutex> lock(muxMutex_);
            mux_.EndAudio();
        }
        return true;
    }

    bool Pop(PendingTag &tag) {
        std::lock_guard<std::mutex> lock(muxMutex_);
        return mux_.Pop(tag);
    }

    bool Drain(std::string &error) {
        PendingTag tag;
        while (Pop(tag)) {
            const bool ok = tag.video ? writer_.WriteVideo(tag.timestamp, tag.key, tag.payload.data(),
                                                           tag.payload.size(), error)
                                      : writer_.WriteAudio(tag.timestamp, tag.payload.data(), tag.payload.size(), error);
            if (!ok) return false;
        }
        return true;
    }

    const EncodeOptions &o_;
    const volatile std::sig_atomic_t &stop_;
    std::unique_ptr<Input> input_;
    Target target_;
    bool video_ = false, audio_ = false;
    Rational rate_ = kDefaultFrameRate;
    VideoEncoder venc_;
    AudioEncoder aenc_;
    flv::StreamInfo info_;
    flv::Writer writer_;
    Interleaver mux_{false, false};
    bool constantRate_ = false;  // -r: a frame every 1/rate seconds
    FrameTimes times_;
    FramePacer pacer_{kDefaultFrameRate};
    std::vector<uint8_t> held_;
    const uint8_t *heldPicture_ = nullptr;
    double end_ = 0;
    long long videoOut_ = 0;   // frames written
    double videoEnd_ = 0;      // seconds: where the last frame written ends
    long long dropped_ = 0;
    struct Submitted {
        uint32_t ms;
        double end;
    };
    std::deque<Submitted> submitted_;  // frames the encoder has not handed back yet
    bool realTime_ = false;
    bool late_ = false;
    RealTimeClock videoClock_, audioClock_;
    long long audioIn_ = 0;                 // at the input's rate
    std::atomic<long long> audioOut_{0};    // at the stream's rate; the audio lane counts it
    long long want_ = 0;
    int skip_ = 0;  // packets of start-up delay still to leave out
    bool ended_ = false;
    std::vector<AudioPacket> packets_;
    std::mutex muxMutex_;  // mux_ takes audio tags from the lane's thread
    AudioLane lane_;       // last: its thread ends before what it encodes with goes
};

}  // namespace

bool RunEncode(const EncodeOptions &options, const volatile std::sig_atomic_t &stop, std::string &error) {
    // A job that runs out of memory is gone, with what it wrote aside, before the message.
    try {
        if (Job(options, stop).Run(error)) return true;
    } catch (const std::bad_alloc &) {
        error = "not enough memory";
    }
    // Whatever a signal cut short says so, rather than how the cut showed.
    if (stop && error.rfind("interrupted", 0) != 0) error = "interrupted";
    return false;
}

}  // namespace nflv
