/*
 * Encodes one input into one FLV file in a single pass: each event read is encoded, its packets
 * are queued in an interleaver, and the queue is drained to the writer before the next read. Video
 * runs one picture behind, because a picture is encoded only when the next arrival, or the end,
 * tells how many frame slots it fills. Sound is timed by counting samples, with the encoder's
 * delay dropped in front and the tail cut to the input's length. A step that fails returns false,
 * which ends the run.
 */
#include "encode.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "codecs.h"
#include "flv_writer.h"
#include "input.h"
#include "progress.h"
#include "read_ahead.h"
#include "timing.h"

#ifndef NORVANE_FLV_VERSION
// Has to be a string literal, since it is joined to the encoder name at compile time.
#define NORVANE_FLV_VERSION "0"
#endif

namespace nflv {

namespace {

// An engine's delay and last partial frame come out in a few calls; this bounds a misbehaving one.
constexpr int kMaxFlushCalls = 64;
constexpr Rational kDefaultFrameRate = {25, 1};
constexpr double kMaxSourceFrameRate = 240;  // above this a source's "rate" is a time base, not a rate

void Note(const EncodeOptions &o, const std::string &text) {
    if (!o.quiet) std::fprintf(stderr, "norvane-flv: %s\n", text.c_str());
}

// Serves a single run: the counters and flags are never reset. The options and the stop flag are
// held by reference and must outlive it.
class Job {
public:
    Job(const EncodeOptions &o, const volatile std::sig_atomic_t &stop) : o_(o), stop_(stop) {}

    bool Run(std::string &error) {
        input_ = o_.testSource ? OpenTestSource(o_.testSeconds) : OpenMediaFile(o_.input, error);
        if (!input_) return false;
        input_ = ReadAhead(std::move(input_), stop_);
        // The order matters: Choose() fills in the size and channels, OpenEncoders() adds the
        // sample rate the audio encoder wants, and only then is target_ complete for the input.
        // The writer comes later still because it needs info_ and the encoders' sequence headers.
        if (!Choose(error) || !OpenEncoders(error) || !input_->Start(target_, error)) return false;
        if (!writer_.Open(o_.output, info_, error)) return false;
        if (!writer_.WriteHeaders(video_ ? venc_.SequenceHeader() : std::vector<uint8_t>{},
                                  audio_ ? aenc_.SequenceHeader() : std::vector<uint8_t>{}, error))
            return false;

        const SourceInfo &src = input_->Source();
        Progress progress(o_.quiet, o_.testSource ? o_.testSeconds : src.duration);
        Event e;
        while (input_->Read(e, error)) {
            if (stop_) {
                error = "interrupted";
                return false;
            }
            if (e.kind == Event::kPicture ? !Picture(e, error) : !Samples(e, error)) return false;
            if (!Drain(error)) return false;
            progress.Update(videoOut_, Done());
        }
        // Read() returns false at the end as well as on failure; only the message tells them
        // apart.
        if (!error.empty()) return false;
        if (!Finish(error) || !Drain(error)) return false;
        progress.Update(videoOut_, Done());
        progress.Finish();
        return writer_.Close(Done(), error);
    }

private:
    // Seconds encoded so far, taken from the longer stream. 50 frames at 25/1 make 50 * 1 / 25 =
    // 2.0 seconds.
    double Done() const {
        const double v = video_ ? static_cast<double>(videoOut_) * rate_.den / rate_.num : 0.0;
        const double a = audio_ ? static_cast<double>(audioOut_) / aenc_.StreamRate() : 0.0;
        return std::max(v, a);
    }

    bool Choose(std::string &error) {
        const SourceInfo &src = input_->Source();
        const std::string name = o_.testSource ? "the test source" : "'" + o_.input + "'";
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
            const bool even = NeedsEvenSize(o_.video);
            if (w == 0) {
                // A source's odd size loses its last column or row rather than failing.
                w = even ? src.width & ~1 : src.width;
                h = even ? src.height & ~1 : src.height;
                if (w < 2 || h < 2 || w > kMaxDimension || h > kMaxDimension) {
                    error = "the video of " + name + " is " + std::to_string(src.width) + "x" +
                            std::to_string(src.height) + "; choose a size with --size";
                    return false;
                }
            } else if (even && (w % 2 || h % 2)) {
                error = std::string(VideoCodecName(o_.video)) + " takes only even sizes, not --size " +
                        std::to_string(w) + "x" + std::to_string(h);
                return false;
            }
            rate_ = o_.frameRate.den ? o_.frameRate : src.frameRate;
            // A zero denominator means no rate is known. That, or a source claiming 1000/1, ends
            // up as 25/1.
            if (!rate_.den || rate_.Value() > kMaxSourceFrameRate) rate_ = kDefaultFrameRate;
            target_.width = w;
            target_.height = h;
            target_.frameRate = rate_;
        }
        if (audio_) {
            // Without a chosen count, a six-channel source is taken as stereo and a count of 0 as
            // mono.
            target_.channels = o_.channels ? o_.channels : std::clamp(src.channels, 1, 2);
        }
        return true;
    }

    bool OpenEncoders(std::string &error) {
        info_.encoder = "norvane-flv " NORVANE_FLV_VERSION;
        if (video_) {
            VideoSetup s;
            s.codec = o_.video;
            s.width = target_.width;
            s.height = target_.height;
            s.bitRate = o_.videoBitRate;
            s.frameRate = rate_;
            s.keyFrameInterval = o_.keyFrameInterval;
            if (!venc_.Open(s, error)) return false;
            info_.hasVideo = true;
            info_.videoCodec = FlvVideoCodec(o_.video);
            info_.width = s.width;
            info_.height = s.height;
            info_.frameRate = rate_.Value();
            pacer_ = FramePacer(rate_);
            // Room for one picture at four bytes a pixel. The cast comes first so that the product
            // is computed in size_t, not int.
            held_.resize(static_cast<size_t>(s.width) * s.height * 4);
        }
        if (audio_) {
            AudioSetup s;
            s.codec = o_.audio;
            s.sampleRate = o_.sampleRate ? o_.sampleRate : OfferedSampleRates(o_.audio).back();
            s.channels = target_.channels;
            s.bitRate = o_.audioBitRate;
            if (!aenc_.Open(s, error)) return false;
            // The input must deliver sound at the rate the encoder takes, which may differ from
            // the rate of the stream it writes.
            target_.sampleRate = aenc_.InputRate();
            info_.hasAudio = true;
            info_.audioCodec = FlvAudioCodec(o_.audio);
            info_.sampleRate = aenc_.StreamRate();
            info_.stereo = s.channels == 2;
            if (!SkipDelay(error)) return false;
        }
        mux_ = Interleaver(video_, audio_);
        return true;
    }

    // The encoder's start-up delay would put every sound late. Silence in front brings the
    // delay to whole packets, and those packets are left out, so that the first packet
    // written starts with the first sample of the input.
    bool SkipDelay(std::string &error) {
        const int frame = aenc_.FrameSamples(), delay = aenc_.DelaySamples();
        if (frame <= 0 || delay <= 0) return true;
        // Rounds the delay up to whole packets. With 1000 samples a packet and a delay of 1600,
        // skip_ is 2 and 400 samples of silence are missing; they are counted at the stream's
        // rate, so an input at twice that rate needs 800.
        skip_ = (delay + frame - 1) / frame;
        const long long pad = static_cast<long long>(skip_ * frame - delay) * aenc_.InputRate() / aenc_.StreamRate();
        if (pad == 0) return true;
        const std::vector<int16_t> silence(static_cast<size_t>(pad) * target_.channels, 0);
        if (!aenc_.Encode(silence.data(), static_cast<int>(pad), packets_, error)) return false;
        // The silence must pass through Queue() too, so that a packet it yields counts against
        // skip_.
        Queue();
        return true;
    }

    // Encodes the held picture once for each slot it fills; zero times does nothing.
    bool EncodeHeld(long long times, std::string &error) {
        for (long long i = 0; i < times; ++i) {
            const unsigned char *payload;
            int size;
            bool key;
            if (!venc_.Encode(heldPicture_, payload, size, key, error)) return false;
            // An encoder that holds a picture back hands it out later: output n is slot n.
            if (size == 0) continue;
            PendingTag tag;
            tag.video = true;
            tag.key = key;
            // The slot advances only when a frame comes out. If the first call returns nothing and
            // the second returns a frame, that frame still gets slot 0.
            tag.timestamp = pacer_.SlotMs(videoOut_++);
            tag.payload.assign(payload, payload + size);
            mux_.Push(std::move(tag));
        }
        return true;
    }

    bool Picture(const Event &e, std::string &error) {
        // This encodes the previous picture, so it must run before heldPicture_ is replaced below.
        if (!EncodeHeld(pacer_.Arrive(e.time), error)) return false;
        // A picture the input keeps is encoded where it lies; another is copied aside.
        if (input_->KeepsLastPicture()) {
            heldPicture_ = e.bgra;
        } else {
            std::memcpy(held_.data(), e.bgra, held_.size());
            heldPicture_ = held_.data();
        }
        // Without a duration the picture lasts one frame: at 25 frames a second, one at 2.0
        // seconds ends at 2.04. Finish() uses this to decide how long the last picture stays.
        end_ = e.time + (e.duration > 0 ? e.duration : 1.0 / rate_.Value());
        return true;
    }

    // Audio packets go out while they start within the input's length: what lies beyond
    // is the encoder's start-up delay coming out at the end, and padding.
    void Queue() {
        // Call this after each Encode() or Flush(), before packets_ is filled again; payloads are
        // copied into the tags.
        for (const auto &p : packets_) {
            if (skip_ > 0) {
                --skip_;
                continue;
            }
            // Only a packet's start is tested. With want_ at 3000 and 1152 samples a packet, those
            // starting at 0, 1152 and 2304 are written and the one at 3456 is not.
            if (ended_ && audioOut_ >= want_) break;
            PendingTag tag;
            tag.timestamp = SamplesMs(audioOut_, aenc_.StreamRate());
            tag.payload.assign(p.data, p.data + p.size);
            audioOut_ += p.samples;
            mux_.Push(std::move(tag));
        }
    }

    bool Samples(const Event &e, std::string &error) {
        const int block = aenc_.BlockFrames();
        // Feeds the encoder at most one block a call: 2500 frames in blocks of 1152 go in as 1152,
        // 1152 and 196. The offset is scaled by the channels because the samples are interleaved.
        for (int done = 0; done < e.frames; done += block) {
            const int n = std::min(block, e.frames - done);
            if (!aenc_.Encode(e.pcm + static_cast<size_t>(done) * target_.channels, n, packets_, error))
                return false;
            Queue();
        }
        // The silence from SkipDelay() is not counted here, so want_ reflects the input's real
        // length.
        audioIn_ += e.frames;
        return true;
    }

    bool Finish(std::string &error) {
        if (video_) {
            if (!EncodeHeld(pacer_.Finish(end_), error)) return false;
            mux_.EndVideo();
        }
        if (audio_) {
            // Both must be set before the first Flush(), or Queue() would let the padding through.
            ended_ = true;
            want_ = audioIn_ * aenc_.StreamRate() / aenc_.InputRate();
            for (int i = 0; i < kMaxFlushCalls; ++i) {
                if (!aenc_.Flush(packets_, error)) return false;
                if (packets_.empty()) break;
                Queue();
            }
            mux_.EndAudio();
        }
        return true;
    }

    // Writes the tags the interleaver is ready to release. Run() calls it once more after
    // Finish(), which queues the last ones.
    bool Drain(std::string &error) {
        PendingTag tag;
        while (mux_.Pop(tag)) {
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
    FramePacer pacer_{kDefaultFrameRate};
    std::vector<uint8_t> held_;
    // Points into held_ or into the input's own memory, and is null until the first picture.
    const uint8_t *heldPicture_ = nullptr;
    double end_ = 0;
    long long videoOut_ = 0;
    long long audioIn_ = 0, audioOut_ = 0;  // at the input's and at the stream's rate
    // Audio length to write, in samples at the stream's rate; meaningful once ended_ is set.
    long long want_ = 0;
    int skip_ = 0;  // packets of start-up delay still to leave out
    bool ended_ = false;
    std::vector<AudioPacket> packets_;
};

}  // namespace

bool RunEncode(const EncodeOptions &options, const volatile std::sig_atomic_t &stop, std::string &error) {
    return Job(options, stop).Run(error);
}

}  // namespace nflv
