// SPDX-License-Identifier: LGPL-2.1-or-later
#include "input/convert.h"

extern "C" {
#include <libavutil/opt.h>
}

#include <algorithm>
#include <cmath>
#include <cstring>

namespace nflv {

namespace {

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

}  // namespace

PictureConverter::~PictureConverter() {
    av_frame_free(&bgra_);
    sws_freeContext(sws_);
}

// libswscale's fast converters size a row by its stride and work in groups of up
// to 16 pixels: with rows of exactly the picture's width they leave the last
// columns unwritten or write past the row, and the last row past the buffer. So
// they get rows of whole groups, and room after the last; a picture whose rows
// are not already packed is copied out without the gaps.
bool PictureConverter::Start(int width, int height) {
    constexpr int kGroupBytes = 64;
    width_ = width;
    height_ = height;
    bgra_ = av_frame_alloc();
    if (!bgra_) return false;
    const size_t row = static_cast<size_t>(width) * 4;
    const int stride = static_cast<int>((row + kGroupBytes - 1) / kGroupBytes * kGroupBytes);
    bgra_->buf[0] = av_buffer_alloc(static_cast<size_t>(stride) * height + kGroupBytes);
    if (!bgra_->buf[0]) return false;
    bgra_->data[0] = bgra_->buf[0]->data;
    bgra_->linesize[0] = stride;
    bgra_->width = width;
    bgra_->height = height;
    bgra_->format = AV_PIX_FMT_BGRA;
    if (static_cast<size_t>(stride) != row) packed_.resize(row * height);
    return true;
}

void PictureConverter::Rebuild(const AVFrame *frame) {
    const auto format = static_cast<AVPixelFormat>(frame->format);
    if (sws_ && frame->width == from_.width && frame->height == from_.height && format == from_.format) return;
    sws_freeContext(sws_);
    from_.details = false;
    sws_ = ThreadedScaler(frame->width, frame->height, format, width_, height_, AV_PIX_FMT_BGRA);
    from_.width = frame->width;
    from_.height = frame->height;
    from_.format = format;
}

bool PictureConverter::Convert(const AVFrame *frame, const uint8_t *&packed, int &code) {
    code = 0;
    Rebuild(frame);
    if (!sws_) return false;
    // Setting the details rebuilds the scaler's tables: only when they change.
    const bool details = frame->colorspace != AVCOL_SPC_UNSPECIFIED || frame->color_range == AVCOL_RANGE_JPEG;
    if (details && (!from_.details || frame->colorspace != from_.space || frame->color_range != from_.range)) {
        from_.details = true;
        from_.space = frame->colorspace;
        from_.range = frame->color_range;
        const int *coeffs =
            sws_getCoefficients(frame->colorspace == AVCOL_SPC_UNSPECIFIED ? SWS_CS_DEFAULT : frame->colorspace);
        const int *dstCoeffs = sws_getCoefficients(SWS_CS_DEFAULT);
        sws_setColorspaceDetails(sws_, coeffs, frame->color_range == AVCOL_RANGE_JPEG, dstCoeffs, 1, 0, 1 << 16,
                                 1 << 16);
    }
    // Only the frame call spreads the work over the scaler's threads.
    code = sws_scale_frame(sws_, bgra_, frame);
    if (code < 0) return false;
    const size_t row = static_cast<size_t>(width_) * 4;
    packed = bgra_->data[0];
    if (static_cast<size_t>(bgra_->linesize[0]) != row) {
        for (int y = 0; y < height_; ++y)
            std::memcpy(packed_.data() + row * y, bgra_->data[0] + static_cast<size_t>(bgra_->linesize[0]) * y, row);
        packed = packed_.data();
    }
    return true;
}

bool SoundConverter::Make(const AVFrame *frame) {
    AVChannelLayout out;
    av_channel_layout_default(&out, channels_);
    AVChannelLayout in;
    if (frame->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC || av_channel_layout_check(&frame->ch_layout) == 0)
        av_channel_layout_default(&in, frame->ch_layout.nb_channels);
    else
        av_channel_layout_copy(&in, &frame->ch_layout);
    const int ret = swr_alloc_set_opts2(&swr_, &out, AV_SAMPLE_FMT_S16, rate_, &in,
                                        static_cast<AVSampleFormat>(frame->format), frame->sample_rate, 0, nullptr);
    av_channel_layout_uninit(&in);
    av_channel_layout_uninit(&out);
    if (ret < 0 || swr_init(swr_) < 0) return false;
    from_.rate = frame->sample_rate;
    from_.format = frame->format;
    from_.channels = frame->ch_layout.nb_channels;
    return true;
}

int SoundConverter::Convert(const AVFrame *frame, bool timed, double start, Event &e, int &code) {
    code = 0;
    // A stream whose layout changes midway gets a new resampler; the old one's few buffered samples go.
    if (swr_ && (frame->sample_rate != from_.rate || frame->format != from_.format ||
                 frame->ch_layout.nb_channels != from_.channels))
        swr_free(&swr_);
    if (!swr_ && !Make(frame)) return -1;
    if (!started_) {
        started_ = true;
        // Audio that starts after the video gets silence in front, so both keep their times;
        // after a seek, what comes before the point sought is dropped.
        if (timed) {
            if (start > 0) lead_ = static_cast<int>(std::lround(start * rate_));
            if (start < 0) skip_ = std::llround(-start * rate_);
        }
    }
    return Resample(const_cast<const uint8_t **>(frame->extended_data), frame->nb_samples, e, code);
}

int SoundConverter::Flush(Event &e, int &code) {
    code = 0;
    if (!swr_ || flushed_) return 0;
    flushed_ = true;
    return Resample(nullptr, 0, e, code);
}

int SoundConverter::Resample(const uint8_t **in, int frames, Event &e, int &code) {
    const int room = swr_get_out_samples(swr_, frames) + lead_;
    pcm_.assign(static_cast<size_t>(std::max(room, 0)) * channels_, 0);
    uint8_t *out = reinterpret_cast<uint8_t *>(pcm_.data() + static_cast<size_t>(lead_) * channels_);
    const int got = swr_convert(swr_, &out, room - lead_, in, frames);
    if (got < 0) {
        code = got;
        return -1;
    }
    const int total = got + lead_;
    lead_ = 0;
    const int drop = static_cast<int>(std::min<long long>(skip_, total));
    skip_ -= drop;
    e.kind = Event::kSamples;
    e.pcm = pcm_.data() + static_cast<size_t>(drop) * channels_;
    e.frames = total - drop;
    e.time = 0;
    return total - drop;
}

}  // namespace nflv
