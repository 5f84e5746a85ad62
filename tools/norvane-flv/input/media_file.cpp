// SPDX-License-Identifier: LGPL-2.1-or-later
// Any file libavformat reads: its first video and first audio stream, decoded,
// scaled to BGRA with libswscale and resampled to s16 with libswresample.
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include "input/convert.h"
#include "input/demuxer.h"
#include "input/input.h"

namespace nflv {

namespace {

// False, with `what` and libav's words for `code` where there is one.
bool Fail(std::string &error, const std::string &what, int code = 0) {
    error = code ? what + ": " + AvError(code) : what;
    return false;
}

// One stream's decoder: packets in, frames out, until it is drained.
class StreamDecoder {
public:
    StreamDecoder() = default;
    StreamDecoder(const StreamDecoder &) = delete;
    StreamDecoder &operator=(const StreamDecoder &) = delete;
    ~StreamDecoder() { avcodec_free_context(&ctx_); }

    // With as many threads as libavcodec finds worth it, as ffmpeg runs them.
    bool Open(const char *kind, const std::string &shown, std::string &error) {
        const AVCodec *codec = avcodec_find_decoder(stream->codecpar->codec_id);
        if (!codec) {
            error = std::string("no decoder for the ") + kind + " of '" + shown + "' (" +
                    avcodec_get_name(stream->codecpar->codec_id) + ")";
            return false;
        }
        ctx_ = avcodec_alloc_context3(codec);
        if (!ctx_) {
            error = "out of memory";
            return false;
        }
        int ret = avcodec_parameters_to_context(ctx_, stream->codecpar);
        ctx_->pkt_timebase = stream->time_base;
        ctx_->thread_count = 0;
        if (ret >= 0) ret = avcodec_open2(ctx_, codec, nullptr);
        if (ret < 0) error = std::string("cannot open the ") + kind + " decoder for '" + shown + "': " + AvError(ret);
        return ret >= 0;
    }
    // Open, and frames may still come.
    bool Active() const { return ctx_ && !drained_; }
    // Open and drained, or not open.
    bool Done() const { return !ctx_ || drained_; }
    // 0: a frame; AVERROR(EAGAIN): a packet first; AVERROR_EOF: drained; else a failure.
    int Receive(AVFrame *frame) {
        const int ret = avcodec_receive_frame(ctx_, frame);
        if (ret == AVERROR_EOF) drained_ = true;
        return ret;
    }
    // A packet of this stream; null: the input ended, the decoder hands out what it holds.
    void Send(const AVPacket *packet) {
        if (ctx_) avcodec_send_packet(ctx_, packet);
    }
    void Flush() {
        if (ctx_) avcodec_flush_buffers(ctx_);
    }
    bool Takes(const AVPacket *packet) const { return stream && packet->stream_index == stream->index; }

    AVStream *stream = nullptr;

private:
    AVCodecContext *ctx_ = nullptr;
    bool drained_ = false;
};

class MediaFile final : public Input {
public:
    ~MediaFile() override {
        av_frame_free(&frame_);
        av_packet_free(&packet_);
    }

    bool Open(const std::string &path, const volatile std::sig_atomic_t *stop, const MediaOptions &options,
              std::string &error) {
        if (!demux_.Open(path, stop, options, error)) return false;
        video_.stream = demux_.Video();
        audio_.stream = demux_.Audio();
        info_ = demux_.Describe();
        return true;
    }

    const SourceInfo &Source() const override { return info_; }

    bool Start(const Target &target, std::string &error) override {
        t_ = target;
        if (t_.video && !video_.Open("video", demux_.Shown(), error)) return false;
        if (t_.audio && !audio_.Open("audio", demux_.Shown(), error)) return false;
        demux_.Keep(t_.video, t_.audio);
        frame_ = av_frame_alloc();
        packet_ = av_packet_alloc();
        if (!frame_ || !packet_) return Fail(error, "out of memory");
        if (t_.video && !pictures_.Start(t_.width, t_.height)) return Fail(error, "out of memory");
        sound_.Start(t_.sampleRate, t_.channels);
        return true;
    }

    bool Seek(double seconds) override {
        if (!demux_.Seek(seconds)) return false;
        video_.Flush();
        audio_.Flush();
        origin_ = seconds;
        return true;
    }

    bool Read(Event &e, std::string &error) override {
        for (;;) {
            if (video_.Active()) {
                const int ret = video_.Receive(frame_);
                if (ret == 0) {
                    const bool ok = Picture(e, error);
                    av_frame_unref(frame_);
                    return ok;
                }
                if (Failed(ret, "video", error)) return false;
            }
            if (audio_.Active()) {
                const int ret = audio_.Receive(frame_);
                if (ret == 0) {
                    const int got = Samples(e, error);
                    av_frame_unref(frame_);
                    if (got < 0) return false;
                    if (got > 0) return true;
                    continue;
                }
                if (Failed(ret, "audio", error)) return false;
            }
            if (ended_) {
                if (!video_.Done() || !audio_.Done()) continue;
                int code = 0;
                const int got = sound_.Flush(e, code);
                return got < 0 ? Fail(error, "cannot resample the audio of '" + demux_.Shown() + "'", code) : got > 0;
            }
            const int ret = demux_.Read(packet_);
            if (ret == AVERROR_EOF) {
                End();
                continue;
            }
            if (ret < 0 && demux_.TimedOut()) {
                // What arrived is kept, the decoders' last pictures too; the caller learns why it ended.
                early_ = "no data from input '" + demux_.Shown() + "' for " + demux_.TimeoutText() + " s";
                End();
                continue;
            }
            if (ret < 0) return Fail(error, "cannot read input '" + demux_.Shown() + "'", ret);
            // A damaged packet costs its frame, as in ffmpeg; the rest of the stream still decodes.
            if (video_.Takes(packet_)) video_.Send(packet_);
            else if (audio_.Takes(packet_)) audio_.Send(packet_);
            av_packet_unref(packet_);
        }
    }

    std::string EndedEarly() const override { return early_; }

private:
    // The decoders are told the input ended, so they hand out what they hold.
    void End() {
        ended_ = true;
        video_.Send(nullptr);
        audio_.Send(nullptr);
    }

    // What the decoder answered, other than a frame: a failure, or none yet.
    bool Failed(int ret, const char *kind, std::string &error) {
        if (ret == AVERROR_EOF || ret == AVERROR(EAGAIN)) return false;
        Fail(error, std::string("cannot decode the ") + kind + " of '" + demux_.Shown() + "'", ret);
        return true;
    }

    bool Picture(Event &e, std::string &error) {
        const uint8_t *packed = nullptr;
        int code = 0;
        if (!pictures_.Convert(frame_, packed, code))
            return Fail(error, "cannot convert the pictures of '" + demux_.Shown() + "'", code);
        const AVRational tb = video_.stream->time_base;
        int64_t pts = frame_->best_effort_timestamp;
        double time = pts == AV_NOPTS_VALUE ? lastVideoEnd_ : demux_.Seconds(pts, tb);
        double duration = frame_->pkt_duration > 0 ? static_cast<double>(frame_->pkt_duration) * av_q2d(tb) : 0.0;
        if (duration <= 0 && info_.frameRate.den) duration = 1.0 / info_.frameRate.Value();
        lastVideoEnd_ = time + duration;
        e.kind = Event::kPicture;
        e.bgra = packed;
        e.time = time;
        e.duration = duration;
        return true;
    }

    // Returns the frames handed out through `e`, 0 for none yet, -1 on failure.
    int Samples(Event &e, std::string &error) {
        const int64_t pts = frame_->best_effort_timestamp;
        const bool timed = pts != AV_NOPTS_VALUE;
        const double start = timed ? demux_.Seconds(pts, audio_.stream->time_base) - origin_ : 0;
        int code = 0;
        const int got = sound_.Convert(frame_, timed, start, e, code);
        if (got < 0) Fail(error, "cannot resample the audio of '" + demux_.Shown() + "'", code);
        return got;
    }

    Demuxer demux_;
    SourceInfo info_;
    Target t_;
    StreamDecoder video_, audio_;
    AVFrame *frame_ = nullptr;
    AVPacket *packet_ = nullptr;
    PictureConverter pictures_;
    SoundConverter sound_;
    double origin_ = 0;  // where a seek went, in seconds of the source
    double lastVideoEnd_ = 0;
    bool ended_ = false;
    std::string early_;
};

}  // namespace

std::unique_ptr<Input> OpenMediaFile(const std::string &path, std::string &error,
                                     const volatile std::sig_atomic_t *stop, const MediaOptions &options) {
    auto f = std::make_unique<MediaFile>();
    if (!f->Open(path, stop, options, error)) return nullptr;
    return f;
}

}  // namespace nflv
