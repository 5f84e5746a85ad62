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

struct Decoder {
    AVStream *stream = nullptr;
    AVCodecContext *ctx = nullptr;
    bool drained = false;
};

class MediaFile final : public Input {
public:
    ~MediaFile() override {
        av_frame_free(&frame_);
        av_packet_free(&packet_);
        avcodec_free_context(&video_.ctx);
        avcodec_free_context(&audio_.ctx);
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
        if (t_.video && !OpenDecoder(video_, "video", error)) return false;
        if (t_.audio && !OpenDecoder(audio_, "audio", error)) return false;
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
        if (video_.ctx) avcodec_flush_buffers(video_.ctx);
        if (audio_.ctx) avcodec_flush_buffers(audio_.ctx);
        origin_ = seconds;
        return true;
    }

    bool Read(Event &e, std::string &error) override {
        for (;;) {
            if (video_.ctx && !video_.drained) {
                const int ret = avcodec_receive_frame(video_.ctx, frame_);
                if (ret == 0) {
                    const bool ok = Picture(e, error);
                    av_frame_unref(frame_);
                    return ok;
                }
                if (ret == AVERROR_EOF) video_.drained = true;
                else if (ret != AVERROR(EAGAIN)) return Fail(error, "cannot decode the video of '" + demux_.Shown() + "': " + AvError(ret));
            }
            if (audio_.ctx && !audio_.drained) {
                const int ret = avcodec_receive_frame(audio_.ctx, frame_);
                if (ret == 0) {
                    const int got = Samples(e, error);
                    av_frame_unref(frame_);
                    if (got < 0) return false;
                    if (got > 0) return true;
                    continue;
                }
                if (ret == AVERROR_EOF) audio_.drained = true;
                else if (ret != AVERROR(EAGAIN)) return Fail(error, "cannot decode the audio of '" + demux_.Shown() + "': " + AvError(ret));
            }
            if (ended_) {
                const bool videoDone = !video_.ctx || video_.drained;
                const bool audioDone = !audio_.ctx || audio_.drained;
                if (!videoDone || !audioDone) continue;
                const int16_t *pcm = nullptr;
                int code = 0;
                const int got = sound_.Flush(pcm, code);
                return got < 0 ? ResampleFailed(code, error) : got > 0 && Sound(e, pcm, got);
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
            if (ret < 0) return Fail(error, "cannot read input '" + demux_.Shown() + "': " + AvError(ret));
            Decoder *d = packet_->stream_index == Index(video_) ? &video_
                         : packet_->stream_index == Index(audio_) ? &audio_
                                                                  : nullptr;
            // A damaged packet costs its frame, as in ffmpeg; the rest of the stream still decodes.
            if (d && d->ctx) avcodec_send_packet(d->ctx, packet_);
            av_packet_unref(packet_);
        }
    }

    std::string EndedEarly() const override { return early_; }

private:
    static int Index(const Decoder &d) { return d.stream ? d.stream->index : -1; }

    bool Fail(std::string &error, const std::string &what) {
        error = what;
        return false;
    }

    // The decoders are told the input ended, so they hand out what they hold.
    void End() {
        ended_ = true;
        if (video_.ctx) avcodec_send_packet(video_.ctx, nullptr);
        if (audio_.ctx) avcodec_send_packet(audio_.ctx, nullptr);
    }

    bool OpenDecoder(Decoder &d, const char *kind, std::string &error) {
        const AVCodec *codec = avcodec_find_decoder(d.stream->codecpar->codec_id);
        if (!codec)
            return Fail(error, std::string("no decoder for the ") + kind + " of '" + demux_.Shown() + "' (" +
                                   avcodec_get_name(d.stream->codecpar->codec_id) + ")");
        d.ctx = avcodec_alloc_context3(codec);
        if (!d.ctx) return Fail(error, "out of memory");
        int ret = avcodec_parameters_to_context(d.ctx, d.stream->codecpar);
        d.ctx->pkt_timebase = d.stream->time_base;
        // As many decoding threads as libavcodec finds worth it, as ffmpeg runs them.
        d.ctx->thread_count = 0;
        if (ret >= 0) ret = avcodec_open2(d.ctx, codec, nullptr);
        if (ret < 0)
            return Fail(error, std::string("cannot open the ") + kind + " decoder for '" + demux_.Shown() + "': " +
                                   AvError(ret));
        return true;
    }

    bool Picture(Event &e, std::string &error) {
        const uint8_t *packed = nullptr;
        int code = 0;
        if (!pictures_.Convert(frame_, packed, code))
            return Fail(error, "cannot convert the pictures of '" + demux_.Shown() + "'" +
                                   (code ? ": " + AvError(code) : std::string()));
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
        const int16_t *pcm = nullptr;
        int code = 0;
        const int got = sound_.Convert(frame_, timed, start, pcm, code);
        if (got < 0) {
            ResampleFailed(code, error);
            return -1;
        }
        Sound(e, pcm, got);
        return got;
    }

    bool Sound(Event &e, const int16_t *pcm, int frames) {
        e.kind = Event::kSamples;
        e.pcm = pcm;
        e.frames = frames;
        e.time = 0;
        return true;
    }

    bool ResampleFailed(int code, std::string &error) {
        return Fail(error, "cannot resample the audio of '" + demux_.Shown() + "'" +
                               (code ? ": " + AvError(code) : std::string()));
    }

    Demuxer demux_;
    SourceInfo info_;
    Target t_;
    Decoder video_, audio_;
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
