// SPDX-License-Identifier: LGPL-2.1-or-later
#include "encode/plan.h"

#include <algorithm>
#include <cmath>
#include <iterator>

#include "common/address.h"
#include "library/codec_table.h"
#include "library/rates.h"

#ifndef NORVANE_FLV_VERSION
#define NORVANE_FLV_VERSION "0"
#endif

namespace nflv {

namespace {

constexpr Rational kDefaultFrameRate = {25, 1};
// What -g -1 (the codec's own choice) counts as for the index's room: x264's.
constexpr int kDefaultKeyFrameInterval = 250;
// The most FLV's millisecond timestamps carry for players and FFmpeg to tell the rate;
// a source's "rate" above it is a time base, not a rate.
constexpr Rational kMaxFrameRate = {240, 1};

std::string Size(int w, int h) { return std::to_string(w) + "x" + std::to_string(h); }

std::string RateText(Rational r) {
    return r.den == 1 ? std::to_string(r.num) : std::to_string(r.num) + "/" + std::to_string(r.den);
}

// The input as messages name it.
std::string InputName(const EncodeOptions &o) {
    return o.testSource ? "the test source" : "'" + ShownAddress(o.input) + "'";
}

// The picture's size: --size, or the source's in square pixels, as the codec takes it.
// False, with the error in `step`, for a size the codec does not take.
bool ChooseSize(const EncodeOptions &o, const SourceInfo &src, Step &step, int &width, int &height) {
    const VideoRow &row = Row(o.video);
    const auto fits = [&](int x, int y) {
        return x >= row.sizes.least && y >= row.sizes.least && x <= row.sizes.most && y <= row.sizes.most;
    };
    const std::string takes = std::string(row.display) + " takes sizes from " + Size(row.sizes.least, row.sizes.least) +
                              " to " + Size(row.sizes.most, row.sizes.most);
    int w = o.width, h = o.height;
    if (w != 0) {
        if (row.sizes.even && (w % 2 || h % 2)) {
            step.error = std::string(row.display) + " takes only even sizes, not --size " + Size(w, h);
        } else if (!fits(w, h)) {
            step.error = takes + ", not --size " + Size(w, h);
        }
        width = w;
        height = h;
        return !step.Failed();
    }
    w = src.width;
    h = src.height;
    // Pixels that are not square are stretched, so the picture looks as it did.
    const Rational sar = src.sampleAspect;
    const bool stretched = sar.num > 0 && sar.den > 0 && sar.num != sar.den;
    if (stretched) w = static_cast<int>(std::lround(static_cast<double>(src.width) * sar.num / sar.den));
    // A source's odd size loses its last column or row rather than failing.
    const int evenW = row.sizes.even ? w & ~1 : w, evenH = row.sizes.even ? h & ~1 : h;
    if (!fits(evenW, evenH)) {
        step.error = "the video of " + InputName(o) + " is " + Size(src.width, src.height) +
                     (stretched ? " (" + Size(w, h) + " in square pixels)" : "") + "; " + takes +
                     ": choose one with --size";
        return false;
    }
    if (stretched)
        step.Warn(Size(src.width, src.height) + " with pixels " + std::to_string(sar.num) + ":" +
                  std::to_string(sar.den) + " wide is scaled to " + Size(evenW, h) + " square pixels");
    if (evenW != w || evenH != h)
        step.Warn(Size(w, h) + " is rounded to " + Size(evenW, evenH) + ": " + row.display + " takes only even sizes");
    width = evenW;
    height = evenH;
    return true;
}

// -r, or the source's rate where it is one FLV carries.
Rational ChooseFrameRate(const EncodeOptions &o, const SourceInfo &src, Step &step) {
    Rational rate = o.frameRate.den ? o.frameRate : src.frameRate;
    if (o.frameRate.den && rate.Value() > kMaxFrameRate.Value()) {
        step.Warn("-r " + RateText(rate) + " is more than FLV's millisecond clock carries; using " +
                  RateText(kMaxFrameRate));
        return kMaxFrameRate;
    }
    if (!rate.den || rate.Value() > kMaxFrameRate.Value()) {
        if (rate.den && !o.testSource)
            step.Warn(InputName(o) + " gives " + RateText(rate) + " as its frame rate, which is none; using " +
                      RateText(kDefaultFrameRate) + " (-r sets one)");
        return kDefaultFrameRate;
    }
    return rate;
}

// The tags onMetaData carries, as players show them; the others are named in one warning.
void CarryTags(const SourceInfo &src, Plan &plan) {
    static const char *const kCarried[] = {"title", "artist", "comment"};
    // A container's bookkeeping, not the user's: no one misses it.
    static const char *const kBookkeeping[] = {"encoder", "major_brand", "minor_version", "compatible_brands"};
    std::vector<std::string> dropped;
    for (const auto &t : src.tags) {
        const auto is = [&](const char *n) { return t.first == n; };
        if (std::any_of(std::begin(kCarried), std::end(kCarried), is)) {
            plan.info.tags.push_back(t);
        } else if (std::none_of(std::begin(kBookkeeping), std::end(kBookkeeping), is)) {
            dropped.push_back(t.first);
        }
    }
    if (dropped.empty()) return;
    std::sort(dropped.begin(), dropped.end());
    std::string names;
    for (const auto &d : dropped) names += (names.empty() ? "" : ", ") + d;
    plan.streams.Warn("tags not carried into the FLV file: " + names);
}

// From the input's length, for the room the file's index is given in front.
int ExpectedKeyframes(const EncodeOptions &o, double duration, Rational rate) {
    const double frames = duration * rate.Value();
    const int distance = o.keyFrameInterval > 0 ? o.keyFrameInterval : kDefaultKeyFrameInterval;
    return frames > 0 ? static_cast<int>(std::min(frames / distance + 1, 1e6)) : 0;
}

void PlanVideo(const EncodeOptions &o, const SourceInfo &src, Plan &plan) {
    VideoPlan &v = plan.video;
    VideoSetup &s = v.setup;
    const VideoRow &row = Row(o.video);
    s.codec = o.video;
    s.width = plan.target.width;
    s.height = plan.target.height;
    s.frameRate = plan.target.frameRate;
    RateChoice rate;
    if (!ChooseVideoRate(o.video, o.videoBitRate, s.frameRate, rate, v.step.error)) return;
    if (!rate.warning.empty()) v.step.Warn(rate.warning);
    s.bitRate = rate.rate;
    s.keyFrameInterval = o.keyFrameInterval;
    if (row.bridge) {
        s.preset = o.preset;
        s.threads = o.threads;
        s.bufferBits = o.bufferBits;
    } else {
        if (o.preset) v.step.Warn(std::string(row.display) + " takes no -preset; ignored");
        if (o.threads) v.step.Warn(std::string(row.display) + " takes no -threads; ignored");
        if (o.bufferBits) v.step.Warn(std::string(row.display) + " takes no -bufsize; ignored");
    }
    v.constantRate = o.frameRate.den != 0;
    flv::StreamInfo &info = plan.info;
    info.hasVideo = true;
    info.videoCodec = static_cast<uint8_t>(row.flvId);
    info.width = s.width;
    info.height = s.height;
    info.frameRate = s.frameRate.Value();
    info.expectedKeyframes = ExpectedKeyframes(o, src.duration, s.frameRate);
}

void PlanAudio(const EncodeOptions &o, Plan &plan) {
    AudioPlan &a = plan.audio;
    AudioSetup &s = a.setup;
    s.codec = o.audio;
    s.sampleRate = o.sampleRate ? o.sampleRate : HighestSampleRate(o.audio);
    s.channels = plan.target.channels;
    RateChoice rate;
    // A sample rate the codec lacks is the encoder's to refuse, with its own message.
    if (SoundRateCode(o.audio, s.sampleRate) != 0 &&
        !ChooseAudioRate(o.audio, s.sampleRate, s.channels, o.audioBitRate, rate, a.step.error))
        return;
    if (!rate.warning.empty() && o.audioBitRateGiven) a.step.Warn(rate.warning);
    s.bitRate = rate.rate ? rate.rate : o.audioBitRate;
    plan.target.sampleRate = PcmRate(o.audio, s.sampleRate);
    plan.info.hasAudio = true;
    plan.info.audioCodec = static_cast<uint8_t>(Row(o.audio).flvId);
    plan.info.sampleRate = s.sampleRate;
    plan.info.stereo = s.channels == 2;
}

}  // namespace

Opening PlanOpening(const EncodeOptions &o) {
    Opening p;
    p.testSource = o.testSource;
    p.testSeconds = o.testSeconds;
    p.input = o.input;
    p.media.format = o.inputFormat;
    p.media.demuxer = o.inputOptions;
    p.media.timeoutSeconds = o.inputTimeout;
    if (!o.testSource) p.checkedInput = o.input;
    p.start = o.start;
    p.length = o.length;
    p.output = o.output;
    p.overwrite = o.overwrite;
    p.quiet = o.quiet;
    for (const auto &w : o.warnings) p.messages.push_back({true, w});
    return p;
}

Plan MakePlan(const EncodeOptions &o, const SourceInfo &src) {
    Plan plan;
    const std::string name = InputName(o);
    plan.video.on = o.video != VideoCodec::kNone && src.hasVideo;
    plan.audio.on = o.audio != AudioCodec::kNone && src.hasAudio;
    if (!plan.video.on && !plan.audio.on) {
        plan.streams.error =
            name + " has no " + (o.video == VideoCodec::kNone ? "audio" : "video") + " stream to encode";
        return plan;
    }
    if (o.video != VideoCodec::kNone && !plan.video.on)
        plan.streams.Note(name + " has no video stream; writing audio only");
    if (o.audio != AudioCodec::kNone && !plan.audio.on)
        plan.streams.Note(name + " has no audio stream; writing video only");

    Target &t = plan.target;
    t.video = plan.video.on;
    t.audio = plan.audio.on;
    if (t.video) {
        if (!ChooseSize(o, src, plan.streams, t.width, t.height)) return plan;
        t.frameRate = ChooseFrameRate(o, src, plan.streams);
    }
    if (t.audio) t.channels = o.channels ? o.channels : std::clamp(src.channels, 1, 2);
    CarryTags(src, plan);
    plan.info.encoder = "norvane-flv " NORVANE_FLV_VERSION;
    if (t.video) PlanVideo(o, src, plan);
    if (t.audio) PlanAudio(o, plan);

    plan.realTime = o.realTime || src.live;
    // Paced output keeps the sound in step with the pictures instead.
    plan.audioThread = t.video && t.audio && !plan.realTime;
    OutputPlan &out = plan.output;
    out.publish = IsPublishUrl(o.output);
    out.bitRate = (t.video ? o.videoBitRate : 0) + (t.audio ? static_cast<uint64_t>(o.audioBitRate) : 0);
    out.shown = IsStandardOutput(o.output) ? "the stream"
                : out.publish              ? "the stream to " + RedactedUrl(o.output)
                                           : "'" + o.output + "'";
    return plan;
}

}  // namespace nflv
