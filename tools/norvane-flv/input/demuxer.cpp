// SPDX-License-Identifier: LGPL-2.1-or-later
#include "input/demuxer.h"

extern "C" {
#include <libavdevice/avdevice.h>
}

#include <cctype>
#include <cstdio>
#include <cstring>
#include <mutex>

namespace nflv {

namespace {

// The result is false in every case, so a caller can set the message and leave with one return
// statement.
bool Fail(std::string &error, const std::string &what) {
    error = what;
    return false;
}

// An input format without private options has no class to ask, so a null `priv_class` counts as
// not a device.
bool IsDevice(const AVInputFormat *f) {
    const AVClass *c = f->priv_class;
    return c && (c->category == AV_CLASS_CATEGORY_DEVICE_VIDEO_INPUT ||
                 c->category == AV_CLASS_CATEGORY_DEVICE_AUDIO_INPUT || c->category == AV_CLASS_CATEGORY_DEVICE_INPUT);
}

// What comes over a network, and so can stop coming: not files, pipes or devices.
bool IsNetwork(const char *url, const AVInputFormat *format) {
    // `format` is null unless -f named one. A forced device, or a format that opens no byte stream
    // of its own, is ruled out before the URL is looked at.
    if (format && ((format->flags & AVFMT_NOFILE) || IsDevice(format))) return false;
    const char *protocol = avio_find_protocol_name(url);
    if (!protocol) return false;
    // Only the outermost protocol is compared, so a wrapper such as "cache" or "concat" counts as
    // local whatever it wraps.
    static const char *const kLocal[] = {"file", "pipe", "fd", "data", "subfile", "concat", "concatf", "cache",
                                         "crypto", "async", "md5"};
    for (const char *p : kLocal) {
        if (std::strcmp(protocol, p) == 0) return false;
    }
    return true;
}

}  // namespace

std::string AvError(int code) {
    char buf[AV_ERROR_MAX_STRING_SIZE] = {0};
    av_strerror(code, buf, sizeof buf);
    return buf;
}

bool Demuxer::Open(const std::string &path, const volatile std::sig_atomic_t *stop, const MediaOptions &options,
                   std::string &error) {
    // Registration has to come before the lookup of -f below, or a capture device's name would not
    // be found. The once flag keeps it to one run per process, even with several inputs opened
    // from different threads.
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
    // For other inputs `timeout_` stays zero, which Interrupted takes as no limit, so a slow pipe
    // or device may wait for ever.
    if (options.timeoutSeconds > 0 && IsNetwork(url, format)) {
        timeout_ = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(options.timeoutSeconds));
        timeoutSeconds_ = options.timeoutSeconds;
    }
    // Allocated here instead of by avformat_open_input, so that the interrupt callback is already
    // in place while the input is being opened and that wait can be ended too.
    fmt_ = avformat_alloc_context();
    if (!fmt_) return Fail(error, "out of memory");
    fmt_->interrupt_callback = {Interrupted, this};
    AVDictionary *settings = nullptr;
    for (const auto &o : options.demuxer) av_dict_set(&settings, o.first.c_str(), o.second.c_str(), 0);
    // The callback compares against `deadline_`, so it must be set before the first call that can
    // block.
    Arm();
    // On failure libavformat frees the context and sets `fmt_` to null. The messages below
    // therefore use `path_` and the code, and the destructor has nothing left to close.
    int ret = avformat_open_input(&fmt_, url, format, &settings);
    // Whatever the demuxer did not take would silently do nothing.
    const AVDictionaryEntry *unused = av_dict_get(settings, "", nullptr, AV_DICT_IGNORE_SUFFIX);
    // The name is copied because freeing the dictionary frees its keys. An open error is reported
    // ahead of a leftover option, as a failed open may leave options untaken.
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
        // Cover art in a music file is a video stream with the attached picture flag; skipping it
        // lets such a file count as audio only.
        if (type == AVMEDIA_TYPE_VIDEO && !video_ && !(s->disposition & AV_DISPOSITION_ATTACHED_PIC)) {
            video_ = s;
        } else if (type == AVMEDIA_TYPE_AUDIO && !audio_) {
            audio_ = s;
        }
    }
    if (!video_ && !audio_) return Fail(error, "input '" + Shown() + "' has neither a video nor an audio stream");
    // In AV_TIME_BASE units, that is microseconds. Seek adds it and Seconds takes it away, so
    // callers count from 0 even when the container's clock starts elsewhere.
    start_ = fmt_->start_time == AV_NOPTS_VALUE ? 0 : fmt_->start_time;
    return true;
}

SourceInfo Demuxer::Describe() const {
    SourceInfo info;
    if (video_) {
        const AVCodecParameters *p = video_->codecpar;
        info.hasVideo = true;
        info.width = p->width;
        info.height = p->height;
        // The measured average is preferred. If either part is not positive, `r_frame_rate` is
        // tried, and if that fails too the rate stays unset.
        AVRational r = video_->avg_frame_rate;
        if (r.num <= 0 || r.den <= 0) r = video_->r_frame_rate;
        if (r.num > 0 && r.den > 0) info.frameRate = {r.num, r.den};
        const AVRational sar = av_guess_sample_aspect_ratio(fmt_, video_, nullptr);
        if (sar.num > 0 && sar.den > 0) info.sampleAspect = {sar.num, sar.den};
    }
    if (audio_) {
        const AVCodecParameters *p = audio_->codecpar;
        info.hasAudio = true;
        info.sampleRate = p->sample_rate;
        info.channels = p->ch_layout.nb_channels;
    }
    info.live = IsLive();
    const AVDictionaryEntry *tag = nullptr;
    while ((tag = av_dict_get(fmt_->metadata, "", tag, AV_DICT_IGNORE_SUFFIX))) {
        std::string key = tag->key;
        // The cast to unsigned char matters: std::tolower is undefined for negative values, which
        // bytes of UTF-8 text are where char is signed.
        for (char &c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        info.tags.emplace_back(key, tag->value);
    }
    // An unknown duration is a negative value in libavformat, so it is left at 0. A known 1500000
    // becomes 1.5 s.
    if (fmt_->duration > 0) info.duration = static_cast<double>(fmt_->duration) / AV_TIME_BASE;
    return info;
}

void Demuxer::Keep(bool video, bool audio) {
    for (unsigned i = 0; i < fmt_->nb_streams; ++i) {
        // A stream that was not found is null and equals no entry, so asking for it does no harm.
        // Discarded streams yield no packets from then on.
        const bool wanted = (video && fmt_->streams[i] == video_) || (audio && fmt_->streams[i] == audio_);
        fmt_->streams[i]->discard = wanted ? AVDISCARD_DEFAULT : AVDISCARD_ALL;
    }
}

bool Demuxer::Seek(double seconds) {
    // With stream index -1 the time is in AV_TIME_BASE units. With `start_` at 10000000, a seek to
    // 3 s asks for 13000000. That is also the upper bound, so the landing point is at or before
    // the target and the caller drops what is early.
    const int64_t ts = start_ + static_cast<int64_t>(seconds * AV_TIME_BASE);
    return avformat_seek_file(fmt_, -1, INT64_MIN, ts, ts, 0) >= 0;
}

int Demuxer::Read(AVPacket *packet) {
    // The time since the last read, however long, is not the input's silence.
    Arm();
    return av_read_frame(fmt_, packet);
}

double Demuxer::Seconds(int64_t ts, AVRational timeBase) const {
    // With `start_` at 10000000, a `ts` of 1080000 in 1/90000 is 12 s less 10 s, so 2 s. The
    // caller must deal with AV_NOPTS_VALUE first.
    return static_cast<double>(ts) * av_q2d(timeBase) - static_cast<double>(start_) / AV_TIME_BASE;
}

// A network input is given up once it sends nothing for the time allowed: any byte
// that arrives starts the time again.
int Demuxer::Interrupted(void *opaque) {
    // `opaque` is the `this` stored by Open, so the object must stay where it is while the context
    // lives. libavformat polls this function while it waits, and a nonzero answer aborts the call.
    auto *self = static_cast<Demuxer *>(opaque);
    if (self->stop_ && *self->stop_) return 1;
    if (self->timeout_ == Clock::duration::zero()) return 0;
    // There is no byte stream yet while the input is being opened, hence the null checks.
    const int64_t got = self->fmt_ && self->fmt_->pb ? self->fmt_->pb->bytes_read : 0;
    const Clock::time_point now = Clock::now();
    // The deadline moves when a poll notices new bytes. With 5 s allowed and data noticed at
    // second 3, it becomes second 8.
    if (got != self->bytesSeen_) {
        self->bytesSeen_ = got;
        self->deadline_ = now + self->timeout_;
        return 0;
    }
    if (now < self->deadline_) return 0;
    // Kept so that Why and the reader can tell silence from a stop, which aborts the same way but
    // leaves this flag alone.
    self->timedOut_ = true;
    return 1;
}

std::string Demuxer::Why(int code) const {
    if (timedOut_) return "no data for " + TimeoutText() + " s";
    return AvError(code);
}

std::string Demuxer::TimeoutText() const {
    char text[32];
    // %g drops trailing zeros: 10 gives "10" and 2.5 gives "2.5".
    std::snprintf(text, sizeof text, "%g", timeoutSeconds_);
    return text;
}

// Capture devices, and streams that arrive over the network as they are sent.
bool Demuxer::IsLive() const {
    const AVInputFormat *f = fmt_->iformat;
    if (IsDevice(f)) return true;
    // These are demuxers that make their own connections, so they are told by format name; the
    // list below covers plain byte protocols.
    if (std::strcmp(f->name, "rtsp") == 0 || std::strcmp(f->name, "sdp") == 0) return true;
    const char *protocol = avio_find_protocol_name(path_.c_str());
    if (!protocol) return false;
    static const char *const kLive[] = {"udp", "udplite", "rtp", "srt", "tcp", "unix", "rtmp", "rtmps", "rtmpt",
                                        "rtmpe", "rtmpte", "rtmpts", "rist", "zmq"};
    for (const char *p : kLive) {
        if (std::strcmp(protocol, p) == 0) return true;
    }
    return false;
}

}  // namespace nflv
