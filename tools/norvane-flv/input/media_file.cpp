// SPDX-License-Identifier: LGPL-2.1-or-later
// Any file libavformat reads: its first video and first audio stream, decoded,
// scaled to BGRA with libswscale and resampled to s16 with libswresample.
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavdevice/avdevice.h>
#include <libavformat/avformat.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <vector>

#include "common/address.h"
#include "input/input.h"

namespace nflv {

namespace {

std::string AvError(int code) {
    char buf[AV_ERROR_MAX_STRING_SIZE] = {0};
    av_strerror(code, buf, sizeof buf);
    return buf;
}

// libswscale's cached context has no threads; this one has as many as the machine.
SwsContext *ThreadedScaler(int srcW, int srcH, AVPixelFormat srcFormat, int dstW, int dstH, AVPixelFormat dstFormat) {
    SwsContext *c = sws_alloc_context();
    if (!c) return nullptr;
    const bool set = av_opt_set_int(c, "srcw", srcW, 0) >= 0 && av_opt_set_int(c, "srch", srcH, 0) >= 0 &&
                     av_opt_set_int(c, "src_format", srcFormat, 0) >= 0 && av_opt_set_int(c, "dstw", dstW, 0) >= 0 &&
                     av_opt_set_int(c, "dsth", dstH, 0) >= 0 && av_opt_set_int(c, "dst_format", dstFormat, 0) >= 0 &&
                     av_opt_set_int(c, "sws_flags", SWS_BICUBIC, 0) >= 0 && av_opt_set_int(c, "threads", 0, 0) >= 0;
    if (!set || sws_init_context(c, nullptr, nullptr) < 0) {
        sws_freeContext(c);
        return nullptr;
    }
    return c;
}

struct Decoder {
    int index = -1;
    AVStream *stream = nullptr;
    AVCodecContext *ctx = nullptr;
    bool drained = false;
};

class MediaFile final : public Input {
public:
    ~MediaFile() override {
        av_frame_free(&frame_);
        av_frame_free(&bgra_);
        av_packet_free(&packet_);
        avcodec_free_context(&video_.ctx);
        avcodec_free_context(&audio_.ctx);
        sws_freeContext(sws_);
        swr_free(&swr_);
        avformat_close_input(&fmt_);
    }

    bool Open(const std::string &path, const volatile std::sig_atomic_t *stop, const MediaOptions &options,
              std::string &error) {
        static std::once_flag devices;
        std::call_once(devices, [] { avdevice_register_all(); });
        path_ = path;
        stop_ = stop;
        const char *url = IsStandardInput(path) ? "pipe:0" : path.c_str();
        const AVInputFormat *format = nullptr;
        if (!options.format.empty()) {
            format = av_find_input_format(options.format.c_str());
            if (!format) return Fail(error, "-f " + options.format + ": no such input format or device");
        }
        if (options.timeoutSeconds > 0 && IsNetwork(url, format)) {
            timeout_ = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(options.timeoutSeconds));
            timeoutSeconds_ = options.timeoutSeconds;
        }
        fmt_ = avformat_alloc_context();
        if (!fmt_) return Fail(error, "out of memory");
        fmt_->interrupt_callback = {Interrupted, this};
        AVDictionary *settings = nullptr;
        for (const auto &o : options.demuxer) av_dict_set(&settings, o.first.c_str(), o.second.c_str(), 0);
        Arm();
        int ret = avformat_open_input(&fmt_, url, format, &settings);
        // Whatever the demuxer did not take would silently do nothing.
        const AVDictionaryEntry *unused = av_dict_get(settings, "", nullptr, AV_DICT_IGNORE_SUFFIX);
        const std::string unusedName = unused ? unused->key : "";
        av_dict_free(&settings);
        if (ret < 0) return Fail(error, "cannot open input '" + Shown() + "': " + Why(ret));
        if (!unusedName.empty())
            return Fail(error, "-" + unusedName + ": input '" + Shown() + "' (" + fmt_->iformat->name +
                                   ") takes no such option");
        ret = avformat_find_stream_info(fmt_, nullptr);
        if (ret < 0) return Fail(error, "cannot read input '" + Shown() + "': " + Why(ret));
        for (unsigned i = 0; i < fmt_->nb_streams; ++i) {
            AVStream *s = fmt_->streams[i];
            const AVMediaType type = s->codecpar->codec_type;
            if (type == AVMEDIA_TYPE_VIDEO && video_.index < 0 && !(s->disposition & AV_DISPOSITION_ATTACHED_PIC)) {
                video_.index = static_cast<int>(i);
                video_.stream = s;
            } else if (type == AVMEDIA_TYPE_AUDIO && audio_.index < 0) {
                audio_.index = static_cast<int>(i);
                audio_.stream = s;
            }
        }
        if (video_.index < 0 && audio_.index < 0)
            return Fail(error, "input '" + Shown() + "' has neither a video nor an audio stream");
        if (video_.stream) {
            const AVCodecParameters *p = video_.stream->codecpar;
            info_.hasVideo = true;
            info_.width = p->width;
            info_.height = p->height;
            AVRational r = video_.stream->avg_frame_rate;
            if (r.num <= 0 || r.den <= 0) r = video_.stream->r_frame_rate;
            if (r.num > 0 && r.den > 0) info_.frameRate = {r.num, r.den};
            const AVRational sar = av_guess_sample_aspect_ratio(fmt_, video_.stream, nullptr);
            if (sar.num > 0 && sar.den > 0) info_.sampleAspect = {sar.num, sar.den};
        }
        if (audio_.stream) {
            const AVCodecParameters *p = audio_.stream->codecpar;
            info_.hasAudio = true;
            info_.sampleRate = p->sample_rate;
            info_.channels = p->ch_layout.nb_channels;
        }
        info_.live = IsLive(path);
        const AVDictionaryEntry *tag = nullptr;
        while ((tag = av_dict_get(fmt_->metadata, "", tag, AV_DICT_IGNORE_SUFFIX))) {
            std::string key = tag->key;
            for (char &c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            info_.tags.emplace_back(key, tag->value);
        }
        if (fmt_->duration > 0) info_.duration = static_cast<double>(fmt_->duration) / AV_TIME_BASE;
        start_ = fmt_->start_time == AV_NOPTS_VALUE ? 0 : fmt_->start_time;
        return true;
    }

    const SourceInfo &Source() const override { return info_; }

    bool Start(const Target &target, std::string &error) override {
        t_ = target;
        if (t_.video && !OpenDecoder(video_, error)) return false;
        if (t_.audio && !OpenDecoder(audio_, error)) return false;
        for (unsigned i = 0; i < fmt_->nb_streams; ++i) {
            const bool wanted = (t_.video && static_cast<int>(i) == video_.index) ||
                                (t_.audio && static_cast<int>(i) == audio_.index);
            fmt_->streams[i]->discard = wanted ? AVDISCARD_DEFAULT : AVDISCARD_ALL;
        }
        frame_ = av_frame_alloc();
        bgra_ = av_frame_alloc();
        packet_ = av_packet_alloc();
        if (!frame_ || !bgra_ || !packet_) return Fail(error, "out of memory");
        if (t_.video && !ScalerRows()) return Fail(error, "out of memory");
        return true;
    }

    bool Seek(double seconds) override {
        const int64_t ts = start_ + static_cast<int64_t>(seconds * AV_TIME_BASE);
        if (avformat_seek_file(fmt_, -1, INT64_MIN, ts, ts, 0) < 0) return false;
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
                else if (ret != AVERROR(EAGAIN)) return Fail(error, "cannot decode the video of '" + Shown() + "': " + AvError(ret));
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
                else if (ret != AVERROR(EAGAIN)) return Fail(error, "cannot decode the audio of '" + Shown() + "': " + AvError(ret));
            }
            if (ended_) {
                const bool videoDone = !video_.ctx || video_.drained;
                const bool audioDone = !audio_.ctx || audio_.drained;
                if (!videoDone || !audioDone) continue;
                if (swr_ && !swrFlushed_) {
                    swrFlushed_ = true;
                    const int got = Resample(nullptr, 0, e, error);
                    if (got < 0) return false;
                    if (got > 0) return true;
                }
                return false;
            }
            // The time since the last read, however long, is not the input's silence.
            Arm();
            const int ret = av_read_frame(fmt_, packet_);
            if (ret == AVERROR_EOF) {
                ended_ = true;
                if (video_.ctx) avcodec_send_packet(video_.ctx, nullptr);
                if (audio_.ctx) avcodec_send_packet(audio_.ctx, nullptr);
                continue;
            }
            if (ret < 0 && timedOut_) {
                // What arrived is kept, the decoders' last pictures too; the caller learns why it ended.
                early_ = "no data from input '" + Shown() + "' for " + TimeoutText() + " s";
                ended_ = true;
                if (video_.ctx) avcodec_send_packet(video_.ctx, nullptr);
                if (audio_.ctx) avcodec_send_packet(audio_.ctx, nullptr);
                continue;
            }
            if (ret < 0) return Fail(error, "cannot read input '" + Shown() + "': " + AvError(ret));
            Decoder *d = packet_->stream_index == video_.index ? &video_ : packet_->stream_index == audio_.index ? &audio_ : nullptr;
            // A damaged packet costs its frame, as in ffmpeg; the rest of the stream still decodes.
            if (d && d->ctx) avcodec_send_packet(d->ctx, packet_);
            av_packet_unref(packet_);
        }
    }

    std::string EndedEarly() const override { return early_; }

private:
    using Clock = std::chrono::steady_clock;

    // A network input is given up once it sends nothing for the time allowed: any byte
    // that arrives starts the time again.
    static int Interrupted(void *opaque) {
        auto *self = static_cast<MediaFile *>(opaque);
        if (self->stop_ && *self->stop_) return 1;
        if (self->timeout_ == Clock::duration::zero()) return 0;
        const int64_t got = self->fmt_ && self->fmt_->pb ? self->fmt_->pb->bytes_read : 0;
        const Clock::time_point now = Clock::now();
        if (got != self->bytesSeen_) {
            self->bytesSeen_ = got;
            self->deadline_ = now + self->timeout_;
            return 0;
        }
        if (now < self->deadline_) return 0;
        self->timedOut_ = true;
        return 1;
    }

    // A time-out stays: libavformat keeps the error and may hand out packets it held first.
    void Arm() { deadline_ = Clock::now() + timeout_; }

    std::string Why(int code) const {
        if (timedOut_) return "no data for " + TimeoutText() + " s";
        return AvError(code);
    }

    std::string TimeoutText() const {
        char text[32];
        std::snprintf(text, sizeof text, "%g", timeoutSeconds_);
        return text;
    }

    // A stream name can be a secret key.
    std::string Shown() const { return ShownAddress(path_); }

    // What comes over a network, and so can stop coming: not files, pipes or devices.
    static bool IsNetwork(const char *url, const AVInputFormat *format) {
        if (format && ((format->flags & AVFMT_NOFILE) || IsDevice(format))) return false;
        const char *protocol = avio_find_protocol_name(url);
        if (!protocol) return false;
        static const char *const kLocal[] = {"file", "pipe", "fd", "data", "subfile", "concat", "concatf", "cache",
                                             "crypto", "async", "md5"};
        for (const char *p : kLocal) {
            if (std::strcmp(protocol, p) == 0) return false;
        }
        return true;
    }

    static bool IsDevice(const AVInputFormat *f) {
        const AVClass *c = f->priv_class;
        return c && (c->category == AV_CLASS_CATEGORY_DEVICE_VIDEO_INPUT ||
                     c->category == AV_CLASS_CATEGORY_DEVICE_AUDIO_INPUT ||
                     c->category == AV_CLASS_CATEGORY_DEVICE_INPUT);
    }

    bool Fail(std::string &error, const std::string &what) {
        error = what;
        return false;
    }

    bool OpenDecoder(Decoder &d, std::string &error) {
        const AVCodec *codec = avcodec_find_decoder(d.stream->codecpar->codec_id);
        const char *kind = &d == &video_ ? "video" : "audio";
        if (!codec)
            return Fail(error, std::string("no decoder for the ") + kind + " of '" + Shown() + "' (" +
                                   avcodec_get_name(d.stream->codecpar->codec_id) + ")");
        d.ctx = avcodec_alloc_context3(codec);
        if (!d.ctx) return Fail(error, "out of memory");
        int ret = avcodec_parameters_to_context(d.ctx, d.stream->codecpar);
        d.ctx->pkt_timebase = d.stream->time_base;
        // As many decoding threads as libavcodec finds worth it, as ffmpeg runs them.
        d.ctx->thread_count = 0;
        if (ret >= 0) ret = avcodec_open2(d.ctx, codec, nullptr);
        if (ret < 0)
            return Fail(error, std::string("cannot open the ") + kind + " decoder for '" + Shown() + "': " + AvError(ret));
        return true;
    }

    // Capture devices, and streams that arrive over the network as they are sent.
    bool IsLive(const std::string &path) const {
        const AVInputFormat *f = fmt_->iformat;
        if (IsDevice(f)) return true;
        if (std::strcmp(f->name, "rtsp") == 0 || std::strcmp(f->name, "sdp") == 0) return true;
        const char *protocol = avio_find_protocol_name(path.c_str());
        if (!protocol) return false;
        static const char *const kLive[] = {"udp", "udplite", "rtp", "srt", "tcp", "unix", "rtmp", "rtmps", "rtmpt",
                                            "rtmpe", "rtmpte", "rtmpts", "rist", "zmq"};
        for (const char *p : kLive) {
            if (std::strcmp(protocol, p) == 0) return true;
        }
        return false;
    }

    double Seconds(int64_t ts, AVRational tb) const {
        return static_cast<double>(ts) * av_q2d(tb) - static_cast<double>(start_) / AV_TIME_BASE;
    }

    // libswscale's fast converters size a row by its stride and work in groups of up
    // to 16 pixels: with rows of exactly the picture's width they leave the last
    // columns unwritten or write past the row, and the last row past the buffer. So
    // they get rows of whole groups, and room after the last; a picture whose rows
    // are not already packed is copied out without the gaps.
    bool ScalerRows() {
        constexpr int kGroupBytes = 64;
        const size_t row = static_cast<size_t>(t_.width) * 4;
        const int stride = static_cast<int>((row + kGroupBytes - 1) / kGroupBytes * kGroupBytes);
        bgra_->buf[0] = av_buffer_alloc(static_cast<size_t>(stride) * t_.height + kGroupBytes);
        if (!bgra_->buf[0]) return false;
        bgra_->data[0] = bgra_->buf[0]->data;
        bgra_->linesize[0] = stride;
        bgra_->width = t_.width;
        bgra_->height = t_.height;
        bgra_->format = AV_PIX_FMT_BGRA;
        if (static_cast<size_t>(stride) != row) picture_.resize(row * t_.height);
        return true;
    }

    bool Picture(Event &e, std::string &error) {
        const auto fmt = static_cast<AVPixelFormat>(frame_->format);
        if (!sws_ || frame_->width != swsWidth_ || frame_->height != swsHeight_ || fmt != swsFormat_) {
            sws_freeContext(sws_);
            detailsSet_ = false;
            sws_ = ThreadedScaler(frame_->width, frame_->height, fmt, t_.width, t_.height, AV_PIX_FMT_BGRA);
            swsWidth_ = frame_->width;
            swsHeight_ = frame_->height;
            swsFormat_ = fmt;
        }
        if (!sws_) return Fail(error, "cannot convert the pictures of '" + Shown() + "'");
        // Setting the details rebuilds the scaler's tables: only when they change.
        const bool details = frame_->colorspace != AVCOL_SPC_UNSPECIFIED || frame_->color_range == AVCOL_RANGE_JPEG;
        if (details && (!detailsSet_ || frame_->colorspace != swsSpace_ || frame_->color_range != swsRange_)) {
            detailsSet_ = true;
            swsSpace_ = frame_->colorspace;
            swsRange_ = frame_->color_range;
            const int *coeffs = sws_getCoefficients(frame_->colorspace == AVCOL_SPC_UNSPECIFIED ? SWS_CS_DEFAULT
                                                                                                 : frame_->colorspace);
            const int *dstCoeffs = sws_getCoefficients(SWS_CS_DEFAULT);
            sws_setColorspaceDetails(sws_, coeffs, frame_->color_range == AVCOL_RANGE_JPEG, dstCoeffs, 1, 0,
                                     1 << 16, 1 << 16);
        }
        // Only the frame call spreads the work over the scaler's threads.
        const int scaled = sws_scale_frame(sws_, bgra_, frame_);
        if (scaled < 0) return Fail(error, "cannot convert the pictures of '" + Shown() + "': " + AvError(scaled));
        const size_t row = static_cast<size_t>(t_.width) * 4;
        const uint8_t *packed = bgra_->data[0];
        if (static_cast<size_t>(bgra_->linesize[0]) != row) {
            for (int y = 0; y < t_.height; ++y)
                std::memcpy(picture_.data() + row * y, bgra_->data[0] + static_cast<size_t>(bgra_->linesize[0]) * y, row);
            packed = picture_.data();
        }

        const AVRational tb = video_.stream->time_base;
        int64_t pts = frame_->best_effort_timestamp;
        double time = pts == AV_NOPTS_VALUE ? lastVideoEnd_ : Seconds(pts, tb);
        double duration = frame_->pkt_duration > 0 ? static_cast<double>(frame_->pkt_duration) * av_q2d(tb) : 0.0;
        if (duration <= 0 && info_.frameRate.den) duration = 1.0 / info_.frameRate.Value();
        lastVideoEnd_ = time + duration;
        e.kind = Event::kPicture;
        e.bgra = packed;
        e.time = time;
        e.duration = duration;
        return true;
    }

    bool MakeResampler(std::string &error) {
        AVChannelLayout out;
        av_channel_layout_default(&out, t_.channels);
        AVChannelLayout in;
        if (frame_->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC || av_channel_layout_check(&frame_->ch_layout) == 0)
            av_channel_layout_default(&in, frame_->ch_layout.nb_channels);
        else
            av_channel_layout_copy(&in, &frame_->ch_layout);
        const int ret = swr_alloc_set_opts2(&swr_, &out, AV_SAMPLE_FMT_S16, t_.sampleRate, &in,
                                            static_cast<AVSampleFormat>(frame_->format), frame_->sample_rate, 0,
                                            nullptr);
        av_channel_layout_uninit(&in);
        av_channel_layout_uninit(&out);
        if (ret < 0 || swr_init(swr_) < 0) return Fail(error, "cannot resample the audio of '" + Shown() + "'");
        inRate_ = frame_->sample_rate;
        inFormat_ = frame_->format;
        inChannels_ = frame_->ch_layout.nb_channels;
        return true;
    }

    // Returns the frames handed out through `e`, 0 for none yet, -1 on failure.
    int Samples(Event &e, std::string &error) {
        // A stream whose layout changes midway gets a new resampler; the old one's few buffered samples go.
        if (swr_ && (frame_->sample_rate != inRate_ || frame_->format != inFormat_ ||
                     frame_->ch_layout.nb_channels != inChannels_))
            swr_free(&swr_);
        if (!swr_ && !MakeResampler(error)) return -1;
        if (!started_) {
            started_ = true;
            // Audio that starts after the video gets silence in front, so both keep their times;
            // after a seek, what comes before the point sought is dropped.
            if (frame_->best_effort_timestamp != AV_NOPTS_VALUE) {
                const double start = Seconds(frame_->best_effort_timestamp, audio_.stream->time_base) - origin_;
                if (start > 0) lead_ = static_cast<int>(std::lround(start * t_.sampleRate));
                if (start < 0) skip_ = std::llround(-start * t_.sampleRate);
            }
        }
        return Resample(const_cast<const uint8_t **>(frame_->extended_data), frame_->nb_samples, e, error);
    }

    int Resample(const uint8_t **in, int frames, Event &e, std::string &error) {
        const int room = swr_get_out_samples(swr_, frames) + lead_;
        pcm_.assign(static_cast<size_t>(std::max(room, 0)) * t_.channels, 0);
        uint8_t *out = reinterpret_cast<uint8_t *>(pcm_.data() + static_cast<size_t>(lead_) * t_.channels);
        const int got = swr_convert(swr_, &out, room - lead_, in, frames);
        if (got < 0) {
            Fail(error, "cannot resample the audio of '" + Shown() + "': " + AvError(got));
            return -1;
        }
        const int total = got + lead_;
        lead_ = 0;
        const int drop = static_cast<int>(std::min<long long>(skip_, total));
        skip_ -= drop;
        e.kind = Event::kSamples;
        e.pcm = pcm_.data() + static_cast<size_t>(drop) * t_.channels;
        e.frames = total - drop;
        e.time = 0;
        return total - drop;
    }

    std::string path_;
    const volatile std::sig_atomic_t *stop_ = nullptr;
    Clock::duration timeout_ = Clock::duration::zero();
    double timeoutSeconds_ = 0;
    Clock::time_point deadline_;
    int64_t bytesSeen_ = 0;
    bool timedOut_ = false;
    std::string early_;
    SourceInfo info_;
    Target t_;
    AVFormatContext *fmt_ = nullptr;
    Decoder video_, audio_;
    AVFrame *frame_ = nullptr;
    AVPacket *packet_ = nullptr;
    SwsContext *sws_ = nullptr;
    int swsWidth_ = 0, swsHeight_ = 0;
    AVPixelFormat swsFormat_ = AV_PIX_FMT_NONE;
    bool detailsSet_ = false;
    AVColorSpace swsSpace_ = AVCOL_SPC_UNSPECIFIED;
    AVColorRange swsRange_ = AVCOL_RANGE_UNSPECIFIED;
    AVFrame *bgra_ = nullptr;
    SwrContext *swr_ = nullptr;
    int inRate_ = 0;
    int inFormat_ = -1;
    int inChannels_ = 0;
    bool started_ = false;
    int lead_ = 0;
    long long skip_ = 0;
    double origin_ = 0;  // where a seek went, in seconds of the source
    int64_t start_ = 0;
    double lastVideoEnd_ = 0;
    bool ended_ = false;
    bool swrFlushed_ = false;
    std::vector<uint8_t> picture_;
    std::vector<int16_t> pcm_;
};

}  // namespace

std::unique_ptr<Input> OpenMediaFile(const std::string &path, std::string &error,
                                     const volatile std::sig_atomic_t *stop, const MediaOptions &options) {
    auto f = std::make_unique<MediaFile>();
    if (!f->Open(path, stop, options, error)) return nullptr;
    return f;
}

}  // namespace nflv
